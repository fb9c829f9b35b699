/*
 * Checks how registry text files become keys and values, how these are read, changed and deleted,
 * and how Windows paths map into a Wine prefix. Sample files are built as strings and go through
 * Registry::Parse, with Utf16File supplying the two-byte form and ErrorOf turning a rejected file
 * into its message. The store is also run against a simple model with pseudo-random operations.
 * The RegistryEnvTest cases work on real files and change environment variables of the whole
 * process, so they must not run at the same time as other tests in one process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>

#include "platform/Registry.h"
#include "platform/Text.h"
#include "platform/WindowsPath.h"

using namespace platform;

namespace {

// UTF-8 text as a UTF-16LE file with byte-order mark (BMP characters only, enough here).
std::string Utf16File(std::string_view utf8) {
  // The input must be well-formed, since the bytes after a lead byte are read without a check. For
  // example E2 82 AC gives 2000 + 80 + 2C = 20AC hex, the euro sign.
  std::string out = "\xFF\xFE";
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    if (c < 0x80)
      cp = c, i += 1;
    else if ((c >> 5) == 6)
      cp = char32_t((c & 0x1F) << 6 | (utf8[i + 1] & 0x3F)), i += 2;
    else
      cp = char32_t((c & 0x0F) << 12 | (utf8[i + 1] & 0x3F) << 6 | (utf8[i + 2] & 0x3F)), i += 3;
    // Low byte first, as the mark FF FE announces: 20AC is written as AC 20.
    out += char(cp & 0xFF);
    out += char(cp >> 8);
  }
  return out;
}

// A file that parses gives a text no error message equals, so a damaged file accepted by mistake
// fails the comparison. The name passed to Parse is what the expected messages start with.
std::string ErrorOf(std::string_view bytes) {
  try {
    Registry::Parse(bytes, "bad.reg");
  } catch (const ERegistryError& e) {
    return e.Message();
  }
  return "(parsed)";
}

// Has no root key: the parser drops HKEY_LOCAL_MACHINE, and lookups start below it.
constexpr const char* kKey = "SOFTWARE\\marnivale\\Base2001";

TEST(RegistryFile, UnicodeExportWithEveryValueForm) {
  const std::string text =
      "Windows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; exported\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\marnivale\\Base2001]\r\n"
      "@=\"default\"\r\n"
      "\"Cheat\"=\"C:\\\\Programme\\\\Marnivale \\\"2001\\\"\\\\\"\r\n"
      "\"Zahl\"=dword:0000002a\r\n"
      "\"Tabelle\"=\"Spiele für alle – € \"\r\n"
      "\"Pfad\"=hex(2):25,00,57,00,49,00,4e,00,44,00,49,00,52,00,25,00,5c,00,\\\r\n"
      "  78,00,00,00\r\n"
      "\"Bin\"=hex:01,ff,\\\r\n"
      "  00\r\n"
      "\"Gone\"=\"x\"\r\n"
      "\"Gone\"=-\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\marnivale]\r\n"
      "\"User\"=\"ignored\"\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Removed\\Sub]\r\n"
      "\"x\"=dword:1\r\n"
      "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Removed]\r\n";
  const Registry r = Registry::Parse(Utf16File(text), "u.reg");
  EXPECT_EQ(r.ReadString(kKey, ""), "default");
  // Inside quotes the file writes a backslash as two and a quote as backslash and quote, so the
  // value ends in a single backslash.
  EXPECT_EQ(r.ReadString(kKey, "cheat"), "C:\\Programme\\Marnivale \"2001\"\\");
  EXPECT_EQ(r.ReadInteger("software\\MARNIVALE\\base2001", "Zahl"), 42);
  EXPECT_EQ(r.ReadString(kKey, "Tabelle"), "Spiele für alle – € ");
  EXPECT_EQ(r.FindValue(kKey, "Pfad")->type, REG_EXPAND_SZ);
  // The hex bytes are UTF-16 here: 25,00 is "%" and, on the continued line, 78,00 is "x". The
  // closing 00,00 ends the string and is not part of what is read.
  EXPECT_EQ(r.ReadString(kKey, "Pfad"), "%WINDIR%\\x");
  // FindValue gives the raw bytes, so the zero at the end counts and the expected string needs its
  // explicit length 3.
  EXPECT_EQ(r.FindValue(kKey, "Bin")->data, std::string("\x01\xFF\x00", 3));
  EXPECT_EQ(r.FindValue(kKey, "Gone"), nullptr);
  // No line names this key alone. It exists as the parent of Base2001.
  EXPECT_TRUE(r.KeyExists("SOFTWARE\\marnivale"));
  EXPECT_FALSE(r.KeyExists("Software\\marnivale\\User"));
  // The key is there, because the local machine section made it and case is ignored, but the
  // contents of HKEY_CURRENT_USER are left out.
  EXPECT_EQ(r.FindValue("Software\\marnivale", "User"), nullptr);
  EXPECT_FALSE(r.KeyExists("SOFTWARE\\Removed\\Sub"));
  // Names come back in the order in which the file first set them, and the value deleted by "=-"
  // leaves no gap.
  EXPECT_EQ(r.ValueNames(kKey), (std::vector<std::string>{"", "Cheat", "Zahl", "Tabelle", "Pfad", "Bin"}));
}

TEST(RegistryFile, AnsiExport) {
  const std::string text =
      "REGEDIT4\n\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\marnivale\\Base2001]\n"
      "\"Cheat\"=\"C:\\\\M\xE4rz\\\\\"\n"  // Windows-1252 a-umlaut
      "\"Pfad\"=hex(2):25,41,25,00\n"      // ANSI bytes in ANSI exports
      "\"Zahl\"=dword:FFFFFFFF\n";
  const Registry r = Registry::Parse(text, "a.reg");
  // The single byte E4 is converted to UTF-8, where the letter takes the two bytes C3 A4.
  EXPECT_EQ(r.ReadString(kKey, "Cheat"), "C:\\M\xC3\xA4rz\\");
  // In this format hex(2) has one byte per character, so 25,41,25,00 is "%A%" and its end. Read as
  // UTF-16, the same bytes would give two other characters.
  EXPECT_EQ(r.ReadString(kKey, "Pfad"), "%A%");
  // The 32 bits are read as a signed number, so all bits set means -1.
  EXPECT_EQ(r.ReadInteger(kKey, "Zahl"), -1);
}

TEST(RegistryFile, WineSystemRegSyntax) {
  const std::string text =
      "WINE REGISTRY Version 2\n"
      ";; All keys relative to \\\\Machine\n"
      "\n"
      "#arch=win64\n"
      "\n"
      "[Software\\\\Wow6432Node\\\\marnivale\\\\Base2003] 1700000000\n"
      "#time=1da0f5a3c2b1e00\n"
      "\"Cheat\"=\"C:\\\\Program Files (x86)\\\\M\\x00e4rz\\\\\"\n"
      "\"Zahl\"=dword:00000001\n"
      "\"Tabelle\"=str(2):\"%ProgramFiles%\\\\x\\ty\"\n"
      "\"Multi\"=str(7):\"a\\0b\\0\"\n"
      "\"Pfad\"=hex(1):41,00,\\\n"
      "  42,00,00,00\n"
      "@=\"\\1\\101\"\n"
      "\"Pair\"=\"\\xd83d\\xde00|\\xd800x|\\xdc00\"\n"
      "\n"
      "[Software\\\\marnivale\\\\Base2003] 1700000000\n"
      "\"Zahl\"=\"1\"\n"
      "[Software\\\\marnivale\\\\Base2004] 1700000000\n"
      "\"Zahl\"=dword:00000002\n";
  // The samples cover this format's escapes: \x00e4 is one character by its hex code, \t a tab and
  // \101 an octal code, 65 or "A". In the pair, D83D and DE00 combine to 10000 + (3D << 10) + 200
  // = 1F600 hex. The number after a key's bracket and the lines starting with "#" are no values.
  const Registry r = Registry::Parse(text, "system.reg");
  const std::string wow = "Software\\Wow6432Node\\marnivale\\Base2003";
  EXPECT_EQ(r.ReadString(wow, "Cheat"), "C:\\Program Files (x86)\\M\xC3\xA4rz\\");
  // The plain Base2003 key holds a string under the same name, so reading 1 as an integer also
  // shows that the two keys were kept apart.
  EXPECT_EQ(r.ReadInteger(wow, "Zahl"), 1);
  EXPECT_EQ(r.FindValue(wow, "Tabelle")->type, REG_EXPAND_SZ);
  EXPECT_EQ(r.ReadString(wow, "Tabelle"), "%ProgramFiles%\\x\ty");
  // The str(7) data keeps its inner and final zero bytes, four bytes in all.
  EXPECT_EQ(r.FindValue(wow, "Multi")->data, std::string("a\0b\0", 4));
  EXPECT_EQ(r.ReadString(wow, "Pfad"), "AB");
  // The literal is split because a hex escape in C++ takes as many digits as follow: "\x01A" would
  // be a single character.
  EXPECT_EQ(r.ReadString(wow, ""),
            "\x01"
            "A");
  // Characters beyond 16 bits come as a surrogate pair of escapes; a lone half is replaced.
  EXPECT_EQ(r.ReadString(wow, "Pair"), "\xF0\x9F\x98\x80|\xEF\xBF\xBDx|\xEF\xBF\xBD");
  // A 32-bit program sees the redirected key where one exists, else the plain one.
  EXPECT_TRUE(SameTextAscii(r.KeyFor32BitProgram("SOFTWARE\\marnivale\\Base2003"), wow));
  EXPECT_EQ(r.KeyFor32BitProgram("SOFTWARE\\marnivale\\Base2004"), "SOFTWARE\\marnivale\\Base2004");
  // A path that is already redirected is returned as it is, not redirected a second time.
  EXPECT_EQ(r.KeyFor32BitProgram(wow), wow);
}

TEST(RegistryFile, TypedReadsFollowThePlatform) {
  Registry r;
  r.SetValue(kKey, "S", {REG_SZ, "text"});
  // A dword is kept as four bytes, lowest first, so these read as 7.
  r.SetValue(kKey, "D", {REG_DWORD, std::string("\x07\0\0\0", 4)});
  r.SetValue(kKey, "Short", {REG_DWORD, std::string("\x07", 1)});
  r.SetValue(kKey, "B", {REG_BINARY, std::string("\x07\0\0\0", 4)});
  // A missing value or key reads as an empty string, while ReadInteger throws for a missing value.
  // A caller with an optional number has to look for it first.
  EXPECT_EQ(r.ReadString(kKey, "missing"), "");
  EXPECT_EQ(r.ReadString("no\\such\\key", "S"), "");
  EXPECT_THROW(r.ReadString(kKey, "D"), ERegistryError);
  EXPECT_EQ(r.ReadInteger(kKey, "d"), 7);
  // One case for each reason to refuse: no such value, a string, a dword of one byte, and binary
  // data. The last has the same four bytes as "D", so the type decides and not the length.
  for (const char* bad : {"missing", "S", "Short", "B"})
    EXPECT_THROW(r.ReadInteger(kKey, bad), ERegistryError) << bad;
  // Names ignore case, so this replaces "S" and adds no second value.
  r.SetValue(kKey, "s", {REG_SZ, "again"});
  EXPECT_EQ(r.ReadString(kKey, "S"), "again");
  r.DeleteValue(kKey, "S");
  EXPECT_EQ(r.ValueNames(kKey), (std::vector<std::string>{"D", "Short", "B"}));
  EXPECT_EQ(r.ReadInteger(kKey, "D"), 7);

  // A key with many values: lookups, replacement and deletion stay right past the point where
  // the key gets a lookup table.
  const std::string big = "SOFTWARE\\Big";
  // Forty values, then one replaced under another case and one deleted, leaves 39.
  for (int i = 0; i < 40; ++i) r.SetValue(big, "v" + std::to_string(i), {REG_SZ, std::to_string(i)});
  r.SetValue(big, "V7", {REG_SZ, "seven"});
  r.DeleteValue(big, "v3");
  EXPECT_EQ(r.ValueNames(big).size(), 39u);
  EXPECT_EQ(r.ReadString(big, "v7"), "seven");
  // Deleting v3 moves the later values up by one place, so finding V39 shows that lookups follow
  // the shift.
  EXPECT_EQ(r.ReadString(big, "V39"), "39");
  EXPECT_EQ(r.FindValue(big, "v3"), nullptr);
  // The order survives too: v4 takes the place of v3.
  EXPECT_EQ(r.ValueNames(big)[3], "v4");
}

// Keys and values against a plain model through a long run of creations, replacements and
// deletions in mixed case: parents appear with their children, deleted keys take their
// subkeys along and may come back, keys with many values stay searchable.
TEST(RegistryStore, FollowsAModelThroughCreationAndDeletion) {
  struct ModelValue {
    std::string name;  // as first set
    std::string data;
  };
  // Keys are folded to upper case, so two spellings of a path share one entry. The values sit in a
  // vector, not a map, because ValueNames must return them in the order they were first set.
  std::map<std::string, std::vector<std::pair<std::string, ModelValue>>> model;  // folded path -> values
  // For "A\B\C" this touches "A", "A\B" and then the path itself. Indexing the map creates an
  // entry if it is absent and leaves an existing one with its values.
  auto addWithParents = [&](const std::string& folded) {
    for (std::size_t sep = folded.find('\\'); sep != std::string::npos; sep = folded.find('\\', sep + 1))
      model[folded.substr(0, sep)];
    model[folded];
  };
  // A fixed seed repeats the same sequence in each run, so a failure at a given step can be
  // reproduced.
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    // Unsigned arithmetic wraps around by definition. The upper half is used because the low bits
    // of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* parts[] = {"Software", "wine", "Classes", "x"};
  // One to four parts out of just four names, so operations often hit the same keys, their parents
  // or their children. About a third of the letters are turned to upper case.
  auto randomPath = [&] {
    std::string path;
    for (std::uint32_t depth = 1 + next(4), i = 0; i < depth; ++i) {
      std::string part = parts[next(4)];
      for (char& c : part)
        if (next(3) == 0) c = char(std::toupper(static_cast<unsigned char>(c)));
      path += (i ? "\\" : "") + part;
    }
    return path;
  };
  Registry r;
  for (int op = 0; op < 3000; ++op) {
    const std::string path = randomPath();
    const std::string folded = AsciiUpper(path);
    // Of twenty outcomes, 0 to 11 set a value, 12 to 14 create a key, 15 and 16 delete a key and
    // 17 to 19 delete a value. Setting prevails, so the store grows in spite of the deletions.
    const std::uint32_t kind = next(20);
    if (kind < 12) {
      // For kinds 0 to 2 the number is drawn from 30, which lets some keys collect many values.
      // The others draw from 4 and so mostly replace existing ones.
      const std::string name = (next(2) ? "v" : "V") + std::to_string(next(kind < 3 ? 30 : 4));
      // The step number makes each value different, so an outdated one is noticed. The dots vary
      // the length by up to 39.
      const std::string data = std::to_string(op) + std::string(next(40), '.');
      r.SetValue(path, name, {REG_SZ, data});
      addWithParents(folded);
      auto& values = model[folded];
      // On a replacement just the data changes: the spelling and position of the first set stay,
      // and the store is expected to do the same.
      auto it = std::find_if(values.begin(), values.end(), [&](auto& v) { return v.first == AsciiUpper(name); });
      if (it == values.end())
        values.push_back({AsciiUpper(name), {name, data}});
      else
        it->second.data = data;
    } else if (kind < 15) {
      r.CreateKey(path);
      addWithParents(folded);
    } else if (kind < 17) {
      r.DeleteKey(path);
      // The added backslash limits the prefix test to real subkeys: deleting "WINE" must not take
      // a key named "WINEX" with it.
      std::erase_if(model, [&](const auto& k) { return k.first == folded || k.first.rfind(folded + "\\", 0) == 0; });
    } else {
      const std::string name = "v" + std::to_string(next(30));
      r.DeleteValue(path, name);
      // Uses find and not indexing, because deleting a value from an absent key must not create
      // that key.
      if (auto k = model.find(folded); k != model.end())
        std::erase_if(k->second, [&](const auto& v) { return v.first == AsciiUpper(name); });
    }
    // The full comparison is costly, so it runs at steps 99, 199 and so on up to 2999, thirty
    // times in all.
    if (op % 100 != 99) continue;
    // Comparing the counts finds keys the store kept too long. The loop below goes through the
    // model's keys and would miss them.
    ASSERT_EQ(r.KeyCount(), model.size()) << op;
    for (const auto& [key, values] : model) {
      std::vector<std::string> names;
      for (const auto& [folded, v] : values) {
        names.push_back(v.name);
        const RegistryValue* found = r.FindValue(key, folded);
        ASSERT_NE(found, nullptr) << key << " " << folded;
        EXPECT_EQ(found->data, v.data);
      }
      EXPECT_EQ(r.ValueNames(key), names) << key;
    }
    // Random paths also ask for keys that are absent, and in mixed case, where the loop above uses
    // folded names of existing ones.
    for (int probe = 0; probe < 20; ++probe) {
      const std::string p = randomPath();
      EXPECT_EQ(r.KeyExists(p), model.count(AsciiUpper(p)) == 1) << p;
    }
  }
}

TEST(RegistryFile, DamagedFilesNameFileAndLine) {
  const std::string head = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\x]\n";
  // bytes is a std::string because one sample contains a zero byte, which would end a plain
  // literal early. Its length 12 is nine for the first line, two for the quote and letter, and one
  // for the zero.
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      {"", "bad.reg:0: not a registry file (unknown first line)"},
      {"hello\n", "bad.reg:1: not a registry file (unknown first line)"},
      {std::string("REGEDIT4\n\"a\x00", 12), "bad.reg:2: not a text file (zero byte)"},
      {Utf16File("Windows Registry Editor Version 5.00\r\n") + "x", "bad.reg:2: truncated UTF-16 text"},
      {"REGEDIT4\n\"a\"=\"b\"\n", "bad.reg:2: value outside a key"},
      {head + "\"a\"=dword:xyz\n", "bad.reg:3: invalid dword value"},
      {head + "\"a\"=dword:123456789\n", "bad.reg:3: invalid dword value"},
      {head + "\"a\"=dword:\n", "bad.reg:3: invalid dword value"},
      {head + "\"a\"=hex:01,zz\n", "bad.reg:3: invalid hex value"},
      {head + "\"a\"=hex:01,\\\n", "bad.reg:3: hex value continues past the end of the file"},
      {head + "\"a\"=hex(q):01\n", "bad.reg:3: invalid value type"},
      {head + "\"a\"=\"open\n", "bad.reg:3: unterminated string"},
      {head + "\"a\"=\"b\" c\n", "bad.reg:3: unexpected text after the string"},
      {head + "\"a\"=word:1\n", "bad.reg:3: unknown value type"},
      {head + "\"a\" \"b\"\n", "bad.reg:3: '=' expected after the value name"},
      {head + "\"a=1\n", "bad.reg:3: unterminated value name"},
      {head + "[HKEY_LOCAL_MACHINE\\x\n", "bad.reg:3: key line without closing ']'"},
      {head + "[HKEY_NOWHERE\\x]\n", "bad.reg:3: unknown root key 'HKEY_NOWHERE'"},
      {head + "[HKEY_LOCAL_MACHINE\\a\\\\b]\n", "bad.reg:3: empty key name"},
      {head + "garbage\n", "bad.reg:3: unexpected line"},
      {"WINE REGISTRY Version 2\n[Software\\\\x\n", "bad.reg:2: key line without closing ']'"},
      {"WINE REGISTRY Version 2\n[a] 1\n\"v\"=str(2)\"x\"\n", "bad.reg:3: invalid str() value"},
      {"WINE REGISTRY Version 2\n[a] 1\n\"v\"=\"\\x\"\n", "bad.reg:3: invalid \\x escape"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.bytes), c.message) << c.bytes;
}

// Gives each test a private folder that also serves as HOME, so a Wine prefix of the user running
// the tests cannot influence the result.
class RegistryEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests in parallel processes out of each other's
    // folders.
    dir_ = std::filesystem::temp_directory_path() /
           ("mv-reg-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a folder of the same name, and its files would count
    // as sources.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (const char* v : {"WINEPREFIX", "MARNIVALE_REGISTRY", "HOME"}) {
      const char* old = std::getenv(v);
      // Saved before anything is changed. An unset variable is kept as nullopt, so TearDown can
      // unset it again instead of leaving it set but empty.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", dir_.c_str(), 1);
    ::unsetenv("WINEPREFIX");
    ::unsetenv("MARNIVALE_REGISTRY");
  }
  void TearDown() override {
    for (auto& [name, value] : saved_)
      value ? (void)::setenv(name.c_str(), value->c_str(), 1) : (void)::unsetenv(name.c_str());
    std::filesystem::remove_all(dir_);
  }
  // Creates the folders on the way, and returns the full path so that a call can go straight into
  // setenv or LoadRegistry.
  std::string Write(const std::string& name, const std::string& text) {
    const auto p = dir_ / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // The value goes into the file unescaped, so it must contain no quote or backslash.
  std::string Reg(const char* value) {
    return std::string("REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\m]\n\"v\"=\"") + value + "\"\n";
  }
  std::filesystem::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The sources are added from the weakest to the strongest, and the earlier ones stay in place.
// Each stores its own name under the same value, so the text read back tells which one won: HOME,
// then WINEPREFIX, then MARNIVALE_REGISTRY, then the argument.
TEST_F(RegistryEnvTest, SourcesInOrder) {
  EXPECT_TRUE(LoadRegistry(std::nullopt).registry.Empty());  // no prefix, nothing named
  Write(".wine/system.reg", "WINE REGISTRY Version 2\n[Software\\\\m] 1\n\"v\"=\"home prefix\"\n");
  EXPECT_EQ(LoadRegistry(std::nullopt).registry.ReadString("SOFTWARE\\m", "v"), "home prefix");
  const std::string prefix = (dir_ / "prefix").string();
  Write("prefix/system.reg", "WINE REGISTRY Version 2\n[Software\\\\m] 1\n\"v\"=\"WINEPREFIX\"\n");
  ::setenv("WINEPREFIX", prefix.c_str(), 1);
  EXPECT_EQ(LoadRegistry(std::nullopt).registry.ReadString("SOFTWARE\\m", "v"), "WINEPREFIX");
  EXPECT_EQ(WinePrefix(), prefix);
  ::setenv("MARNIVALE_REGISTRY", Write("env.reg", Reg("environment")).c_str(), 1);
  EXPECT_EQ(LoadRegistry(std::nullopt).registry.ReadString("SOFTWARE\\m", "v"), "environment");
  const RegistrySource s = LoadRegistry(Write("opt.reg", Reg("option")));
  EXPECT_EQ(s.registry.ReadString("SOFTWARE\\m", "v"), "option");
  EXPECT_EQ(s.path, (dir_ / "opt.reg").string());
  // The other sources are still set up here, so the exception proves that a missing file named by
  // the caller is reported and not replaced by the next source.
  try {
    LoadRegistry((dir_ / "missing.reg").string());
    FAIL();
  } catch (const ERegistryError& e) {
    EXPECT_EQ(e.Message(), (dir_ / "missing.reg").string() + ": cannot be read");
  }
}

TEST_F(RegistryEnvTest, WindowsPathsMapThroughThePrefix) {
  const std::string prefix = (dir_ / "pfx").string();
  std::filesystem::create_directories(dir_ / "pfx/drive_c/Program Files/Marnivale/Base 2001");
  std::filesystem::create_directories(dir_ / "pfx/dosdevices");
  std::filesystem::create_directories(dir_ / "elsewhere/Data");
  // A relative link target counts from the folder of the link, so this leads to pfx/drive_c.
  std::filesystem::create_directory_symlink("../drive_c", dir_ / "pfx/dosdevices/c:");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", dir_ / "pfx/dosdevices/e:");
  const PathMapper map(prefix);
  // Mapped paths go through the drive link and are not resolved to its target, so the expected
  // values contain "dosdevices/c:".
  const std::string c = prefix + "/dosdevices/c:";
  // Parts that exist take their spelling from the disk, missing ones stay as typed with the
  // slashes turned. A path without a usable drive comes back unchanged, backslashes included.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\PROGRAM FILES\\marnivale\\base 2001\\", c + "/Program Files/Marnivale/Base 2001/"},
      {"c:/program files/Marnivale/Base 2001/new.nwt", c + "/Program Files/Marnivale/Base 2001/new.nwt"},
      {"C:\\Program Files\\Missing\\Sub\\", c + "/Program Files/Missing/Sub/"},
      {"e:\\DATA", prefix + "/dosdevices/e:/Data"},
      {"C:\\", c + "/"},
      {"D:\\nothing\\", "D:\\nothing\\"},  // no such drive in the prefix
      {"/usr/share/Marnivale\\x", "/usr/share/Marnivale\\x"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"", ""},
  };
  for (const Case& k : cases) EXPECT_EQ(map.Map(k.in), k.out) << k.in;
  // Without dosdevices, drive c: still reaches drive_c.
  std::filesystem::remove(dir_ / "pfx/dosdevices/c:");
  EXPECT_EQ(map.Map("C:\\Program Files\\"), prefix + "/drive_c/Program Files/");
  EXPECT_EQ(PathMapper().Map("C:\\x\\"), "C:\\x\\");
  // A relative path needs no prefix: its backslashes are still turned into slashes, while the
  // drive path above stays as it was.
  EXPECT_EQ(PathMapper().Map("editions\\Base2001\\"), "editions/Base2001/");
}

// Windows ignores case in every component, the drive's link included; a drive whose link
// leads nowhere is absent, even drive c: with a drive_c folder beside it.
TEST_F(RegistryEnvTest, WindowsPathsIgnoreCaseThroughTheWholePrefix) {
  namespace fs = std::filesystem;
  const std::string prefix = (dir_ / "pfx").string();
  fs::create_directories(dir_ / "pfx/drive_c/Games/M2004");
  fs::create_directories(dir_ / "pfx/dosdevices");
  fs::create_directories(dir_ / "cd/Setup");
  Write("pfx/drive_c/Games/M2004/Marnivale.EDB", "x");
  fs::create_directory_symlink("../drive_c", dir_ / "pfx/dosdevices/c:");
  fs::create_directory_symlink(dir_ / "cd", dir_ / "pfx/dosdevices/D:");  // as some tools name it
  fs::create_directory_symlink(dir_ / "unplugged", dir_ / "pfx/dosdevices/e:");
  const PathMapper map(prefix);
  // The link was created as "D:", so both "d:" and "D:" in the input must give the upper-case name
  // in the result.
  const std::string c = prefix + "/dosdevices/c:", d = prefix + "/dosdevices/D:";
  struct Case {
    std::string in, out;
    bool exists;
  } cases[] = {
      {"C:\\games\\m2004\\", c + "/Games/M2004/", true},
      {"c:\\GAMES\\m2004\\marnivale.edb", c + "/Games/M2004/Marnivale.EDB", true},
      {"C:\\Games\\M2004", c + "/Games/M2004", true},
      {"d:\\setup\\", d + "/Setup/", true},
      {"D:\\SETUP\\missing\\new.nwt", d + "/Setup/missing/new.nwt", false},
      {"C:\\games\\m2003\\marnivale.edb", c + "/Games/m2003/marnivale.edb", false},  // a missing folder
      {"E:\\games\\", "E:\\games\\", false},  // the link leads nowhere
  };
  for (const Case& k : cases) {
    // Comparing text alone would accept a well-formed path to nowhere, so the result is also
    // looked up on disk. On a file system that respects case, this fails if one part has the wrong
    // spelling.
    const std::string mapped = map.Map(k.in);
    EXPECT_EQ(mapped, k.out) << k.in;
    EXPECT_EQ(fs::exists(mapped), k.exists) << k.in;
  }
  // A c: link leading nowhere makes drive c: absent; drive_c serves only a prefix without one.
  fs::remove(dir_ / "pfx/dosdevices/c:");
  fs::create_directory_symlink(dir_ / "unplugged", dir_ / "pfx/dosdevices/c:");
  EXPECT_EQ(map.Map("C:\\games\\m2004\\"), "C:\\games\\m2004\\");
  // remove takes away the link itself and does not follow it, so this works even though its target
  // does not exist.
  fs::remove(dir_ / "pfx/dosdevices/c:");
  EXPECT_EQ(map.Map("C:\\games\\m2004\\"), prefix + "/drive_c/Games/M2004/");
}

}  // namespace
