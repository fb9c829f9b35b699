/*
 * Runs the general commands of the edb tool, such as create, put, cat, ls, mv, rm, info and check,
 * inside the test process and compares exit code, output and error text. The tests write a
 * container with one command and read it back with later ones, so what a command left in the file
 * is what the next one sees. They cover passwords from an option, a file or the environment, a
 * password on a single stored file, refused options and damaged data. kExitError marks a command
 * that was refused or failed, kExitProblems a check that found damage.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "container/KSingleFileSystem.h"
#include "platform/File.h"
#include "tests/container/TempDir.h"
#include "tools/edb/Edb.h"

namespace {

struct Result {
  int code;
  std::string out, err;
};

// input stands for standard input, which put stores when no source path is given.
Result Edb(std::vector<std::string> args, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out, err;
  const int code = edb::Run(args, in, out, err);
  return {code, out.str(), err.str()};
}

std::vector<nlohmann::json> Lines(const std::string& text) {
  std::vector<nlohmann::json> v;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) v.push_back(nlohmann::json::parse(line));
  return v;
}

class EdbTest : public ::testing::Test {
 protected:
  ksfs::testing::TempDir dir;
  std::string file = dir.File("base.edb");
};

TEST_F(EdbTest, EncryptedRoundTrip) {
  const std::string pw = "--password";
  ASSERT_EQ(Edb({"create", file, pw, "geheim", "--mode", "compact"}).code, edb::kExitOk);
  std::string big(70000, '\0');
  // Within an aligned 256-byte stretch i * 31 runs through each byte value once, and i / 512
  // shifts the pattern by one for every 512 bytes: offset 0 holds 0, offset 256 again 0, offset
  // 512 holds 1. A 512-byte block read back from the wrong place would therefore differ.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31 + i / 512);
  ASSERT_EQ(Edb({"put", file, "Tables/cheat.dat", pw, "geheim"}, big).code, edb::kExitOk);
  const std::string src = dir.File("src.txt");
  {
    auto f = platform::File::Open(src, platform::FileAccess::Write, platform::FileShare::DenyNone,
                                  platform::FileDisposition::CreateAlways);
    f->Write("Grüße", 7);  // UTF-8 bytes stay bytes
  }
  const std::string pwFile = dir.File("pw");
  {
    auto f = platform::File::Open(pwFile, platform::FileAccess::Write, platform::FileShare::DenyNone,
                                  platform::FileDisposition::CreateAlways);
    // The seventh byte is the newline; it must be dropped, because the container was created with
    // plain geheim.
    f->Write("geheim\n", 7);
  }
  ASSERT_EQ(Edb({"put", file, "Grüße.txt", src, "--password-file", pwFile}).code, edb::kExitOk);

  const Result ls = Edb({"ls", file, pw, "geheim"});
  ASSERT_EQ(ls.code, edb::kExitOk) << ls.err;
  const auto items = Lines(ls.out);
  // Two files were stored, but put also made the folder Tables, which was not created beforehand.
  ASSERT_EQ(items.size(), 3u);
  // Keyed by path so that the test does not depend on the order of ls.
  std::map<std::string, nlohmann::json> byPath;
  for (const auto& j : items) byPath[j["path"]] = j;
  ASSERT_TRUE(byPath.count("Tables"));
  EXPECT_TRUE(byPath["Tables"]["folder"].get<bool>());
  EXPECT_EQ(byPath["Tables/cheat.dat"]["size"], 70000);
  EXPECT_EQ(byPath["Grüße.txt"]["size"], 7);  // the name went through Windows-1252 and back
  EXPECT_EQ(byPath["Grüße.txt"]["modified"].get<std::string>().back(), 'Z');

  // Paths are matched without regard to letter case, and a backslash works as a separator like a
  // slash.
  const Result cat = Edb({"cat", file, "tables\\CHEAT.DAT", pw, "geheim"});
  ASSERT_EQ(cat.code, edb::kExitOk) << cat.err;
  EXPECT_EQ(cat.out, big);
  EXPECT_EQ(Edb({"check", file, pw, "geheim"}).out, "ok\n");

  // info gets no password: the geometry, item count and encryption flag can be read without one.
  const Result info = Edb({"info", file});
  ASSERT_EQ(info.code, edb::kExitOk);
  const auto j = nlohmann::json::parse(info.out);
  EXPECT_EQ(j["page_size"], 544);
  EXPECT_EQ(j["extent_pages"], 2);
  EXPECT_EQ(j["dir_items"], 3);
  EXPECT_TRUE(j["encrypted"].get<bool>());
  EXPECT_EQ(info.out.find("geheim"), std::string::npos);  // never printed

  // Without the right password nothing opens.
  const Result wrong = Edb({"ls", file, pw, "falsch"});
  EXPECT_EQ(wrong.code, edb::kExitError);
  EXPECT_NE(wrong.err.find("invalid password"), std::string::npos);
  EXPECT_EQ(wrong.err.find("falsch"), std::string::npos);
  EXPECT_EQ(Edb({"cat", file, "Tables/cheat.dat"}).code, edb::kExitError);
}

// Each command up to unsetenv takes its password from the environment, create included, which the
// failing ls at the end proves. The variable has to be removed because later tests in this process
// would otherwise see it.
TEST_F(EdbTest, EditingCommandsAndEnvironmentPassword) {
  ::setenv("EDB_PASSWORD", "envpw", 1);
  ASSERT_EQ(Edb({"create", file}).code, edb::kExitOk);
  ASSERT_EQ(Edb({"mkdir", file, "a/b/c"}).code, edb::kExitOk);
  ASSERT_EQ(Edb({"put", file, "a/x"}, "one").code, edb::kExitOk);
  ASSERT_EQ(Edb({"put", file, "a/x"}, "two!").code, edb::kExitOk);  // replaces
  EXPECT_EQ(Edb({"cat", file, "a/x"}).out, "two!");
  ASSERT_EQ(Edb({"mv", file, "a/x", "a/b/y"}).code, edb::kExitOk);
  EXPECT_EQ(Edb({"cat", file, "a/b/y"}).out, "two!");
  EXPECT_EQ(Edb({"cat", file, "a/x"}).code, edb::kExitError);
  EXPECT_EQ(Lines(Edb({"ls", file, "a/b"}).out).size(), 2u);  // c and y
  ASSERT_EQ(Edb({"rm", file, "a/b/y"}).code, edb::kExitOk);
  EXPECT_EQ(Edb({"rm", file, "a/b/y"}).code, edb::kExitError);
  EXPECT_EQ(Edb({"check", file}).code, edb::kExitOk);
  ::unsetenv("EDB_PASSWORD");
  EXPECT_EQ(Edb({"ls", file}).code, edb::kExitError);  // encrypted, and no password now
}

TEST_F(EdbTest, FileWithItsOwnPasswordOpensWithTheGivenPassword) {
  {
    // The engine is used directly to give one stored file a password of its own while the
    // container stays plain. The block ends the object's life before a command opens the same
    // path.
    ksfs::TKSingleFileSystem fs(file, -1, 8, 4096, false, "", ksfs::kOpenCreate);
    const std::int32_t h = fs.FileOpen("own", ksfs::kOpenCreate, "mine");
    ASSERT_GE(h, 0);
    ASSERT_EQ(fs.FileWrite(h, "private", 7), 7);
    fs.FileClose(h);
  }
  EXPECT_EQ(Edb({"cat", file, "own", "--password", "mine"}).out, "private");
  EXPECT_EQ(Edb({"cat", file, "own", "--password", "other"}).code, edb::kExitError);
  EXPECT_EQ(Edb({"cat", file, "own"}).code, edb::kExitError);
  // Listing works without the file's password, and own_password tells that reading needs one.
  const auto items = Lines(Edb({"ls", file}).out);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0]["own_password"].get<bool>());
  EXPECT_EQ(Edb({"check", file}).out, "ok\n");
}

TEST_F(EdbTest, UsageErrors) {
  // In order: no command, an unknown one, a missing container path, a missing name inside it, a
  // bad mode, an option without its value, an unknown option and a container that does not exist.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"frobnicate", file}, {"ls"}, {"cat", file}, {"create", file, "--mode", "huge"},
           {"ls", file, "--password"}, {"ls", file, "--bogus"}, {"ls", dir.File("missing.edb")}}) {
    const Result r = Edb(args);
    EXPECT_EQ(r.code, edb::kExitError) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(r.err.empty());
  }
  // An option the command does not use is refused, not silently dropped.
  ASSERT_EQ(Edb({"create", file, "--mode", "compact"}).code, edb::kExitOk);
  // The container exists by now, so the refusal can come from the option alone.
  for (const char* command : {"ls", "info", "check"}) {
    const Result r = Edb({command, file, "--mode", "large"});
    EXPECT_EQ(r.code, edb::kExitError) << command;
    EXPECT_EQ(r.err.rfind("edb: --mode applies to create only\n", 0), 0u) << command << r.err;
    EXPECT_EQ(r.out, "") << command;
  }
  // The same for the options of single commands.
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"ls", file, "--index", "byname"}, "--index applies to dump only"},
           {{"check", file, "--schema", "s.json"}, "--schema applies to create-table only"},
           {{"check", file, "--dry-run"}, "--dry-run applies to repair only"},
           {{"ls", file, "--table-password", "x"}, "--table-password applies to the table commands and check only"}}) {
    const Result r = Edb(args);
    EXPECT_EQ(r.code, edb::kExitError) << message;
    EXPECT_EQ(r.err.rfind("edb: " + message + "\n", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "") << message;
  }
  // An option given twice is refused, not half ignored.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"ls", file, "--password", "a", "--password", "b"},
           {"ls", file, "--password-file", "x", "--password-file", "y"},
           {"create", dir.File("two.edb"), "--mode", "compact", "--mode", "large"}}) {
    const Result r = Edb(args);
    EXPECT_EQ(r.code, edb::kExitError) << args[2];
    // args[2] has to be the repeated option in each case above, since the expected message is
    // built from it. The test creates no files x or y, yet the complaint is about the repetition,
    // so it comes before a password file is read.
    EXPECT_EQ(r.err.rfind("edb: " + args[2] + " given twice\n", 0), 0u) << r.err;
  }
  // The refusal comes before create touches the disk.
  EXPECT_FALSE(platform::FileExists(dir.File("two.edb")));
}

// An encrypted container opened without any password says how to give one; a wrong
// password keeps the engine's own message.
TEST_F(EdbTest, EncryptedContainerWithoutPasswordSaysHowToGiveIt) {
  ::unsetenv("EDB_PASSWORD");
  ASSERT_EQ(Edb({"create", file, "--password", "geheim"}).code, edb::kExitOk);
  ASSERT_EQ(Edb({"put", file, "f", "--password", "geheim"}, "data").code, edb::kExitOk);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"ls", file}, {"cat", file, "f"}, {"put", file, "g"}, {"rm", file, "f"}, {"mv", file, "f", "g"},
           {"mkdir", file, "d"}, {"check", file}}) {
    const Result r = Edb(args);
    EXPECT_EQ(r.code, edb::kExitError) << args[0];
    EXPECT_EQ(r.err, "edb: " + file + " is encrypted: give its password with --password, --password-file or EDB_PASSWORD\n")
        << args[0];
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"ls", file, "--password", "falsch"}, {"check", file, "--password", "falsch"}}) {
    const Result r = Edb(args);
    EXPECT_EQ(r.code, edb::kExitError) << args[0];
    EXPECT_NE(r.err.find("invalid password"), std::string::npos) << r.err;
    // The hint about the option belongs to a missing password; here one was given.
    EXPECT_EQ(r.err.find("--password-file"), std::string::npos) << r.err;
  }
  // Nothing was changed by the refused commands.
  EXPECT_EQ(Edb({"cat", file, "f", "--password", "geheim"}).out, "data");
  // A plain container needs no password.
  const std::string plain = dir.File("plain.edb");
  ASSERT_EQ(Edb({"create", plain}).code, edb::kExitOk);
  EXPECT_EQ(Edb({"ls", plain}).code, edb::kExitOk);
  EXPECT_EQ(Edb({"check", plain}).out, "ok\n");
}

TEST_F(EdbTest, CheckReportsDamage) {
  ASSERT_EQ(Edb({"create", file}).code, edb::kExitOk);
  ASSERT_EQ(Edb({"put", file, "f"}, std::string(10000, 'x')).code, edb::kExitOk);
  // Corrupt the last data page's payload in place (the part header is 280 bytes).
  auto f = platform::File::Open(file, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                platform::FileDisposition::OpenExisting);
  const std::int64_t size = f->Size();
  const char junk[4] = {1, 2, 3, 4};
  // The write bypasses the engine, so the stored checksum still describes the old bytes.
  f->WriteAt(std::uint64_t(size - 100), junk, 4);
  f.reset();
  const Result r = Edb({"check", file});
  EXPECT_EQ(r.code, edb::kExitProblems);
  EXPECT_NE(r.out.find("checksum mismatch"), std::string::npos) << r.out;
}

}  // namespace
