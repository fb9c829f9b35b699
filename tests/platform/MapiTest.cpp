// The mail client standing in for Simple MAPI: present only when found, the message handed
// over as arguments, one by one, whatever they hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/Mapi.h"

using namespace platform;

namespace {

namespace fs = std::filesystem;

// Each test gets a scratch folder that holds a shell script as the mail client. Test and client
// talk through two files in it: the script writes what it was called with to "args" and takes its
// exit code from "status".
class MapiTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mapi_test_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    client_ = (dir_ / "mailer").string();
    // Writes each argument NUL-terminated and ends with the status the test chose.
    std::ofstream(client_) << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (dir_ / "args").string()
                           << "'\nexit \"$(cat '" << (dir_ / "status").string() << "' 2>/dev/null || echo 0)\"\n";
    // A file made by std::ofstream has no execute permission, so without this the script could not
    // be started. The temporary stream has already closed the file at the end of its statement.
    fs::permissions(client_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Splitting at NUL instead of at line ends keeps an argument with a newline, such as the
  // two-line body, in one piece. The list is empty if the client never ran.
  std::vector<std::string> Args() {
    std::ifstream in(dir_ / "args", std::ios::binary);
    std::vector<std::string> out;
    std::string a;
    while (std::getline(in, a, '\0')) out.push_back(a);
    return out;
  }

  // The values would change if a shell parsed them: "$(id)" and the backquotes would run a
  // command, ";" would end one, and the spaces in the path would split it.
  static TMapiMessage Message() {
    TMapiMessage m;
    m.lpszSubject = "New Cheat; $(id) `id`";
    m.lpszNoteText = "Hi\nline two";
    TMapiRecipDesc r;
    r.ulRecipClass = MAPI_TO;
    r.lpszName = "friend@x.example";
    r.lpszAddress = "SMTP:friend@x.example";
    m.lpRecips.push_back(r);
    m.nRecipCount = 1;
    TMapiFileDesc f;
    f.lpszPathName = "/tmp/some dir/Jedi Knight 2.txt";
    f.lpszFileName = "Jedi Knight 2.txt";
    m.lpFiles.push_back(f);
    m.nFileCount = 1;
    return m;
  }

  fs::path dir_;
  std::string client_;
};

TEST_F(MapiTest, MessageReachesTheClientAsArguments) {
  SimpleMapi mapi(client_);
  ASSERT_TRUE(mapi.Present());
  LHANDLE session = 0;
  ASSERT_EQ(mapi.MAPILogon(0, std::string(), std::string(), MAPI_LOGON_UI | MAPI_NEW_SESSION, 0, &session),
            SUCCESS_SUCCESS);
  EXPECT_NE(session, 0u);
  EXPECT_EQ(mapi.MAPISendMail(session, 0, Message(), MAPI_DIALOG, 0), SUCCESS_SUCCESS);
  // The SMTP: prefix turns into mailto:, and the attachment travels as its full path. Neither
  // lpszName nor lpszFileName shows up as an argument of its own.
  const std::vector<std::string> expected{"--utf8",   "--subject", "New Cheat; $(id) `id`",
                                          "--body",   "Hi\nline two", "--attach",
                                          "/tmp/some dir/Jedi Knight 2.txt", "mailto:friend@x.example"};
  EXPECT_EQ(Args(), expected);
  EXPECT_EQ(mapi.MAPILogoff(session, 0, 0, 0), SUCCESS_SUCCESS);
  // A session ends once.
  EXPECT_EQ(mapi.MAPILogoff(session, 0, 0, 0), MAPI_E_INVALID_SESSION);
  // The ended session is refused although the client is still there and would accept the message.
  EXPECT_EQ(mapi.MAPISendMail(session, 0, Message(), MAPI_DIALOG, 0), MAPI_E_INVALID_SESSION);
}

TEST_F(MapiTest, ClientFailureIsASendFailure) {
  // The file must exist before the send, as the script reads it when it exits. Without it the
  // script falls back to 0, which is how the test above gets its success.
  std::ofstream(dir_ / "status") << "4\n";
  SimpleMapi mapi(client_);
  LHANDLE session = 0;
  ASSERT_EQ(mapi.MAPILogon(0, {}, {}, MAPI_LOGON_UI | MAPI_NEW_SESSION, 0, &session), SUCCESS_SUCCESS);
  EXPECT_EQ(mapi.MAPISendMail(session, 0, Message(), MAPI_DIALOG, 0), MAPI_E_FAILURE);
}

TEST_F(MapiTest, WithoutAClientEveryCallFails) {
  for (const std::string& missing : {(dir_ / "nothing-here").string(), std::string("no-such-mail-client-xyz"),
                                     std::string()}) {
    SimpleMapi mapi(missing);
    EXPECT_FALSE(mapi.Present()) << missing;
    // Starting from a nonzero value proves that a failed logon writes 0 to the session itself, and
    // does not just leave the variable alone.
    LHANDLE session = 77;
    EXPECT_NE(mapi.MAPILogon(0, {}, {}, MAPI_LOGON_UI | MAPI_NEW_SESSION, 0, &session), SUCCESS_SUCCESS);
    EXPECT_EQ(session, 0u);
    EXPECT_NE(mapi.MAPISendMail(session, 0, Message(), MAPI_DIALOG, 0), SUCCESS_SUCCESS);
  }
}

// A typed address cannot become an option of the client, a second recipient or a header.
TEST(MapiArguments, AddressStaysOneRecipient) {
  struct Case {
    const char* address;
    const char* argument;
  } cases[] = {
      {"SMTP:a@b.example", "mailto:a@b.example"},
      {"smtp:a@b.example", "mailto:a@b.example"},
      {"SMTP:--help", "mailto:--help"},
      {"SMTP:a@b.example?bcc=c@d.example", "mailto:a@b.example%3Fbcc%3Dc@d.example"},
      {"SMTP:a@b.example,c@d.example", "mailto:a@b.example%2Cc@d.example"},
      {"SMTP:a@b.example&attach=/etc/passwd", "mailto:a@b.example%26attach%3D%2Fetc%2Fpasswd"},
      {"SMTP:a b@x", "mailto:a%20b@x"},
  };
  for (const Case& c : cases) {
    TMapiMessage m;
    TMapiRecipDesc r;
    r.ulRecipClass = MAPI_TO;
    r.lpszAddress = c.address;
    m.lpRecips.push_back(r);
    m.nRecipCount = 1;
    // The recipient comes last, so back() is the address. The size check catches an address that
    // was split in two or added an option.
    const auto args = SimpleMapi::MailClientArguments(m);
    ASSERT_EQ(args.size(), 2u) << c.address;
    const std::string& a = args.back();
    EXPECT_EQ(a, c.argument);
    EXPECT_EQ(a.find_first_of("?&,# "), std::string::npos) << a;
  }
}

TEST(MapiArguments, PercentEncodingKeepsOnlyTheSafeCharacters) {
  EXPECT_EQ(PercentEncode("Proposol for..."), "Proposol%20for...");
  // Encoding goes byte by byte, without decoding UTF-8: the lone byte FC becomes %FC, and the
  // percent sign itself becomes %25, so the result can be decoded without doubt.
  EXPECT_EQ(PercentEncode("a&b=c\r\n%\xFC"), "a%26b%3Dc%0D%0A%25%FC");
  EXPECT_EQ(PercentEncode("A-z_0.9~"), "A-z_0.9~");
}

}  // namespace
