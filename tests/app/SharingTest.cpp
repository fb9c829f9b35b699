// Passing a record on without the windows: footers, the mailed file's name and lines, and the
// send routine's message as the mail client gets it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "app/core/SendMail.h"
#include "app/core/Sharing.h"
#include "platform/FileStream.h"

using namespace app;

namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that line ends can be compared byte for byte. A missing file gives an
// empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of its own for each test, removed with the object. Program() stands for the program's
// folder; Root() lies outside it, which the link test needs.
class TempFolder {
 public:
  TempFolder() {
    static int serial = 0;
    dir_ = fs::temp_directory_path() / ("sharing_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    fs::create_directories(dir_ / "program");
    // canonical() needs an existing path, so the folders are made first. Without this step, a
    // temporary directory reached through a link would make the comparison of resolved paths with
    // Program() fail.
    dir_ = fs::canonical(dir_);
  }
  ~TempFolder() { fs::remove_all(dir_); }
  fs::path Program() const { return dir_ / "program"; }
  const fs::path& Root() const { return dir_; }

 private:
  fs::path dir_;
};

// The two footers differ in text and in the width of their rules: 27 underscores for a saved file
// and 34 for a mailed one, the latter as long as its line "Taken from Marnivale-DataBase 2007".
TEST(Sharing, Footers) {
  const std::vector<std::string> save = SaveFooterLines("www.site.example");
  const std::vector<std::string> mail = MailFooterLines("www.site.example");
  const std::vector<std::string> expectSave{" ", std::string(27, '_'), " ", "Taken from Marnivale", "www.site.example",
                                            std::string(27, '_')};
  const std::vector<std::string> expectMail{" ", std::string(34, '_'), " ", "Taken from Marnivale-DataBase 2007",
                                            "www.site.example", std::string(34, '_')};
  EXPECT_EQ(save, expectSave);
  EXPECT_EQ(mail, expectMail);
  EXPECT_EQ(MailBody("www.site.example"),
            "Hi i found this Cheat\non Marnivale-DataBase 2007\nwww.site.example\n   \n   ");
}

// The title loses everything from its last dot, then separators, other characters unfit for file
// names and control characters, and gains ".txt". So "../../x" is cut to "../.", becomes "..."
// without the slash and ends as "....txt".
TEST(Sharing, AttachmentNames) {
  TempFolder t;
  struct Case {
    const char* title;
    const char* name;
  } cases[] = {
      {"Jedi Knight 2.5", "Jedi Knight 2.txt"},
      {"Half-Life", "Half-Life.txt"},
      {"a.b.c", "a.b.txt"},
      {"../../x", "....txt"},                  // separators go: it stays in the folder
      {"..\\..\\x", "....txt"},
      {"/etc/passwd", "etcpasswd.txt"},
      {"C:\\Windows\\win.ini", "CWindowswin.txt"},
      {"What? <Why> \"Who\" | *", "What Why Who  .txt"},
      {"", ".txt"},
      {"..", "..txt"},
      {"tab\there\nnew", "tabherenew.txt"},
  };
  for (const Case& c : cases) {
    const fs::path p = AttachmentPath(t.Program(), c.title);
    EXPECT_EQ(p.filename().string(), c.name) << c.title;
    // The file does not exist yet, so only weakly_canonical can resolve its path.
    EXPECT_EQ(fs::weakly_canonical(p).parent_path(), t.Program()) << c.title;
  }
}

TEST(Sharing, AttachmentThroughALinkOutsideIsRefused) {
  TempFolder t;
  // A link in the program's folder named like a title's file must not lead the write out.
  fs::create_symlink(t.Root() / "victim.txt", t.Program() / "Doom.txt");
  // "Doom.2" is cut to "Doom" and so meets the link Doom.txt. The link's target does not exist, so
  // the refusal must come from where the link points, and it comes before anything is written.
  EXPECT_THROW(AttachmentPath(t.Program(), "Doom.2"), platform::EFCreateError);
  EXPECT_FALSE(fs::exists(t.Root() / "victim.txt"));
  // A link that stays inside is the folder's own business.
  std::ofstream(t.Program() / "inside.txt") << "x";
  fs::create_symlink(t.Program() / "inside.txt", t.Program() / "Quake.txt");
  EXPECT_NO_THROW(AttachmentPath(t.Program(), "Quake.3"));
}

// The memo's lines come first, then the mail footer. A final line end adds no empty line, but a
// blank line in the middle stays. For rich text, \par and \line end a line, the font table and
// formatting vanish, and \'fc becomes the single byte FC.
TEST(Sharing, MailedFileLines) {
  struct Case {
    const char* memo;
    std::vector<std::string> text;
  } cases[] = {
      {"line 1\r\nline 2\r\n", {"line 1", "line 2"}},
      {"line 1\r\n\r\nline 3", {"line 1", "", "line 3"}},
      {"", {}},
      {"{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Erste \\b Zeile\\b0\\par M\\'fcnze\\line zwei\\par}",
       {"Erste Zeile", "M\xFCnze", "zwei"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = c.text;
    // The footer is taken from the function itself, as the Footers test already pins its text.
    for (const std::string& l : MailFooterLines("www.site.example")) expected.push_back(l);
    EXPECT_EQ(MailFileLines(c.memo, "www.site.example"), expected) << c.memo;
  }
}

TEST(Sharing, WriteLinesEndsEachWithCrLfAndReportsFailure) {
  TempFolder t;
  const fs::path p = t.Program() / "x.txt";
  // The old content is longer than the 12 bytes written next, so any failure to truncate would
  // leave a visible tail.
  std::ofstream(p) << "older and longer content that must go";
  WriteLines(p.string(), {"a", "", "M\xFCnze"});
  EXPECT_EQ(ReadAll(p), "a\r\n\r\nM\xFCnze\r\n");
  // A missing folder is not created; the caller gets the exception.
  EXPECT_THROW(WriteLines((t.Program() / "no-such-dir" / "x.txt").string(), {"a"}), platform::EFCreateError);
}

// Records what the routine hands over and lets the base class run the mail client.
class RecordingMapi : public platform::SimpleMapi {
 public:
  using SimpleMapi::SimpleMapi;
  // The arguments are kept before the base class runs, so they can be checked even when the logon
  // fails.
  std::uint32_t MAPILogon(std::uintptr_t ui, const std::optional<std::string>& profile,
                          const std::optional<std::string>& password, std::uint32_t flags, std::uint32_t reserved,
                          platform::LHANDLE* session) override {
    logonFlags = flags;
    logonProfile = profile;
    logonPassword = password;
    return SimpleMapi::MAPILogon(ui, profile, password, flags, reserved, session);
  }
  std::uint32_t MAPISendMail(platform::LHANDLE session, std::uintptr_t ui, const platform::TMapiMessage& m,
                             std::uint32_t flags, std::uint32_t reserved) override {
    ++sends;
    sent = m;
    sendFlags = flags;
    // Thrown after the message is recorded but before the base class is called, so the mail client
    // never starts.
    if (throwOnSend) throw std::runtime_error("client crashed");
    return SimpleMapi::MAPISendMail(session, ui, m, flags, reserved);
  }
  std::uint32_t MAPILogoff(platform::LHANDLE session, std::uintptr_t ui, std::uint32_t flags,
                           std::uint32_t reserved) override {
    ++logoffs;
    return SimpleMapi::MAPILogoff(session, ui, flags, reserved);
  }
  std::uint32_t logonFlags = 0, sendFlags = 0;
  std::optional<std::string> logonProfile, logonPassword;
  int sends = 0, logoffs = 0;
  bool throwOnSend = false;
  platform::TMapiMessage sent;
};

// Keeps the order of the enable and disable calls, not just their number, so a test can tell that
// the windows were switched off first and on again afterwards.
class Windows : public MailWindows {
 public:
  void ShowError(const std::string& text, const std::string& caption) override { errors.push_back(caption + ": " + text); }
  void EnableWindows(bool enable) override { switches.push_back(enable); }
  std::vector<std::string> errors;
  std::vector<bool> switches;
};

// Runs the send routine against a small shell script in place of a mail program. The script writes
// its arguments to a file, which ClientArgs reads back; this relies on the script having finished
// when SendMail returns.
class SendMailTest : public testing::Test {
 protected:
  void SetUp() override {
    client_ = t_.Root() / "mailer";
    // Each argument ends in a zero byte, since the mail body contains line breaks and file names
    // contain spaces. The temporary stream closes at the end of the statement, so the script is
    // complete before anything runs it.
    std::ofstream(client_) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (t_.Root() / "args").string() << "'\n";
    fs::permissions(client_, fs::perms::owner_all);
  }
  // The zero byte after the last argument ends it without adding an empty entry. If the client
  // never ran, the file is missing and the list is empty.
  std::vector<std::string> ClientArgs() {
    std::ifstream in(t_.Root() / "args", std::ios::binary);
    std::vector<std::string> out;
    std::string a;
    while (std::getline(in, a, '\0')) out.push_back(a);
    return out;
  }
  TempFolder t_;
  fs::path client_;
};

TEST_F(SendMailTest, MessageRecordAndWhatTheClientGets) {
  RecordingMapi mapi(client_.string());
  Windows w;
  const NameValueList pairs{{"to", "friend@x.example"},
                            {"subject", "New Cheat from Marnivale"},
                            {"body", MailBody("www.site.example")},
                            {"attachment0", "/p/Jedi Knight 2.txt"},
                            {"attachment1", "/p/second.txt"},
                            {"attachment3", "/p/after-a-gap.txt"}};
  EXPECT_EQ(SendMail(42, pairs, mapi, w), platform::SUCCESS_SUCCESS);
  EXPECT_EQ(mapi.logonFlags, 3u);
  // Profile and password are passed as empty strings, not left out: an unset optional would not
  // equal std::string().
  EXPECT_EQ(mapi.logonProfile, std::string());
  EXPECT_EQ(mapi.logonPassword, std::string());
  EXPECT_EQ(mapi.sendFlags, 8u);
  EXPECT_EQ(mapi.logoffs, 1);
  EXPECT_TRUE(w.errors.empty());
  EXPECT_EQ(w.switches, (std::vector<bool>{false, true}));

  const platform::TMapiMessage& m = mapi.sent;
  EXPECT_EQ(m.ulReserved, 0u);
  EXPECT_EQ(m.lpszSubject, "New Cheat from Marnivale");
  EXPECT_EQ(m.lpszNoteText, MailBody("www.site.example"));
  // Fields the routine has no value for stay unset rather than empty.
  EXPECT_FALSE(m.lpszMessageType || m.lpszDateReceived || m.lpszConversationID || m.lpOriginator);
  EXPECT_EQ(m.flFlags, 0u);
  ASSERT_EQ(m.nRecipCount, 1u);
  ASSERT_EQ(m.lpRecips.size(), 1u);
  EXPECT_EQ(m.lpRecips[0].ulReserved, 0u);
  EXPECT_EQ(m.lpRecips[0].ulRecipClass, 1u);
  EXPECT_EQ(m.lpRecips[0].lpszName, "friend@x.example");
  // The address carries the "SMTP:" prefix and the name does not; on the client's command line the
  // recipient appears as a "mailto:" link.
  EXPECT_EQ(m.lpRecips[0].lpszAddress, "SMTP:friend@x.example");
  EXPECT_EQ(m.lpRecips[0].ulEIDSize, 0u);
  EXPECT_EQ(m.lpRecips[0].lpEntryID, nullptr);
  // The attachments run up to the first missing number.
  ASSERT_EQ(m.nFileCount, 2u);
  ASSERT_EQ(m.lpFiles.size(), 2u);
  EXPECT_EQ(m.lpFiles[0].ulReserved, 0u);
  EXPECT_EQ(m.lpFiles[0].flFlags, 0u);
  EXPECT_EQ(m.lpFiles[0].nPosition, 0xFFFFFFFFu);
  EXPECT_EQ(m.lpFiles[0].lpszPathName, "/p/Jedi Knight 2.txt");
  // The display name is the part of the path after the last slash.
  EXPECT_EQ(m.lpFiles[0].lpszFileName, "Jedi Knight 2.txt");
  EXPECT_EQ(m.lpFiles[0].lpFileType, nullptr);
  EXPECT_EQ(m.lpFiles[1].lpszFileName, "second.txt");

  // The order counts as well: options first, one "--attach" per file, and the recipient last.
  const std::vector<std::string> args{"--utf8",   "--subject", "New Cheat from Marnivale", "--body",
                                      MailBody("www.site.example"), "--attach", "/p/Jedi Knight 2.txt", "--attach",
                                      "/p/second.txt", "mailto:friend@x.example"};
  EXPECT_EQ(ClientArgs(), args);
}

// An empty value counts as missing. The empty attachment0 therefore ends the list at once, and
// attachment1 is not sent although it names a file. With no recipient either, "--utf8" is all that
// the client gets.
TEST_F(SendMailTest, EmptyFieldsLeaveThemOut) {
  RecordingMapi mapi(client_.string());
  Windows w;
  EXPECT_EQ(SendMail(0, {{"to", ""}, {"subject", ""}, {"attachment0", ""}, {"attachment1", "/p/x.txt"}}, mapi, w),
            platform::SUCCESS_SUCCESS);
  EXPECT_EQ(mapi.sent.nRecipCount, 0u);
  EXPECT_TRUE(mapi.sent.lpRecips.empty());
  EXPECT_EQ(mapi.sent.nFileCount, 0u);
  EXPECT_FALSE(mapi.sent.lpszSubject);
  EXPECT_FALSE(mapi.sent.lpszNoteText);
  EXPECT_EQ(ClientArgs(), std::vector<std::string>{"--utf8"});
}

// The client's path does not exist, so the logon fails. The failure reaches the user through
// ShowError, and the windows are not switched at all because that happens only after a logon.
TEST_F(SendMailTest, LogonFailureShowsTheErrorAndSendsNothing) {
  RecordingMapi mapi((t_.Root() / "no-mail-client").string());
  Windows w;
  EXPECT_EQ(SendMail(0, {{"to", "a@b.example"}}, mapi, w), 0u);
  EXPECT_EQ(w.errors, std::vector<std::string>{"Error: Error while trying to send email"});
  EXPECT_EQ(mapi.sends, 0);
  EXPECT_TRUE(w.switches.empty());
}

// The exception passes on to the caller, but only after the windows are enabled again and the
// session is logged off; otherwise the program would stay locked with an open session.
TEST_F(SendMailTest, WindowsComeBackWhenTheSendThrows) {
  RecordingMapi mapi(client_.string());
  mapi.throwOnSend = true;
  Windows w;
  EXPECT_THROW(SendMail(0, {{"to", "a@b.example"}}, mapi, w), std::runtime_error);
  EXPECT_EQ(w.switches, (std::vector<bool>{false, true}));
  EXPECT_EQ(mapi.logoffs, 1);
}

}  // namespace
