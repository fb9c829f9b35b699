/*
 * Carries out one edb command from the argument list to the exit code. Run parses the arguments,
 * finds the command's function in a map, rejects options that do not fit it, and calls it with a
 * Context holding the streams and the container password. Container commands open the file
 * themselves; table commands go through the Table template, which adds the table password.
 * Failures travel as exceptions up to Run, which turns them into a message and exit code 2. Item
 * paths and passwords are converted to Windows-1252 on the way to the engine, and names coming
 * back to UTF-8.
 */
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "container/ContainerCheck.h"
#include "container/DIRManager.h"
#include "container/KSingleFileSystem.h"
#include "container/PageFileManager.h"
#include "container/files/PlainFileSystem.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "tools/edb/Edb.h"
#include "tools/edb/EdbArgs.h"
#include "tools/edb/EdbJson.h"
#include "tools/edb/EdbRepair.h"
#include "tools/edb/EdbTables.h"

namespace edb {

namespace {

using ksfs::TKSingleFileSystem;

// Handle modes: read access shared with everybody, or read and write.
constexpr std::uint16_t kReadShared = 0x40;
constexpr std::uint16_t kReadWrite = ksfs::kOpenReadWrite;
// The most that cat and put move in one call, 1048576 bytes. It bounds the buffer of cat and keeps
// each count within the 32 bits it is cast to.
constexpr std::int32_t kChunk = 1 << 20;

// A failure that the usage text would not help with. Its text is UTF-8 and Run prints it as it
// stands, whereas the messages of other exceptions are converted from Windows-1252 first.
class CommandError : public std::exception {
 public:
  explicit CommandError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// What a command function works with. args refers to the Args object inside Run, so a Context must
// not outlive that call.
struct Context {
  const Args& args;
  std::string password;  // Windows-1252
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// Used for item paths and passwords. The container's own file name is handed to the engine just as
// it was given.
std::string Ansi(const std::string& utf8) { return platform::Utf8ToCp1252(utf8); }
std::string Utf8(const std::string& ansi) { return platform::Cp1252ToUtf8(ansi); }

// Both bounds are inclusive and count the container file as well: cat asks for 2 and 2, FILE and
// PATH.
void NeedArgs(const Context& c, std::size_t min, std::size_t max) {
  if (c.args.positional.size() < min || c.args.positional.size() > max) {
    throw UsageError("wrong number of arguments for " + c.args.command);
  }
}

// Without a password the engine can only call an encrypted container's password invalid;
// the user needs to hear that one is wanted and how to give it.
// A folder of tables (the table commands take one) has no container header to ask.
void NeedPasswordIfEncrypted(const Context& c) {
  if (c.password.empty() && !platform::DirectoryExists(c.args.positional[0]) &&
      TKSingleFileSystem::IsFileEncrypted(c.args.positional[0])) {
    throw CommandError(c.args.positional[0] +
                       " is encrypted: give its password with --password, --password-file or EDB_PASSWORD");
  }
}

// The returned pointer is the sole owner, so the container object is destroyed when the command
// returns and also when an exception leaves it.
std::unique_ptr<TKSingleFileSystem> OpenContainer(const Context& c, bool write) {
  return std::make_unique<TKSingleFileSystem>(c.args.positional[0], -1, 8, 4096, false, c.password,
                                              write ? kReadWrite : kReadShared);
}

int Create(Context& c) {
  NeedArgs(c, 1, 1);
  ksfs::TDatabaseFileMode mode;
  // Without --mode the container is made in normal mode.
  const std::string modeName = c.args.mode.value_or("normal");
  if (modeName == "compact") {
    mode = ksfs::dfmCompact;
  } else if (modeName == "normal") {
    mode = ksfs::dfmNormal;
  } else if (modeName == "large") {
    mode = ksfs::dfmLarge;
  } else {
    throw UsageError("--mode must be compact, normal or large");
  }
  const ksfs::TPageGeometry g = ksfs::GeometryOf(mode);
  // Constructing the object with kOpenCreate is the whole job; it is destroyed again on return.
  // The mode has an effect only through the page size and extent length that GeometryOf gives for
  // it.
  TKSingleFileSystem fs(c.args.positional[0], -1, g.extentPageCount, g.pageSize, false, c.password,
                        ksfs::kOpenCreate);
  return kExitOk;
}

int Info(Context& c) {
  NeedArgs(c, 1, 1);
  // The header is never encrypted: it can be shown without the password, but a password
  // that is given must be right.
  if (!c.password.empty() && !TKSingleFileSystem::CheckPassword(c.args.positional[0], c.password)) {
    throw CommandError("invalid password");
  }
  // The page layer is enough here: what is shown comes from the header and the parts, so no
  // directory or file system is set up on top of it.
  ksfs::TPageFileManager pages(c.args.positional[0], ksfs::kOpenReadOnly, c.password, -1, false, 4096, 8);
  float version = 0;
  // The version is stored as a float. Copying its bytes avoids reading a float through a pointer
  // that may not be aligned for one.
  std::memcpy(&version, pages.HeaderBytes().data() + ksfs::hdr::kVersion, sizeof version);
  ksfs::TKSFSHugeFile& huge = pages.HugeFile();
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  std::int64_t onDisk = 0;
  // A container may consist of several parts. Each is listed with its size, and file_size below is
  // the sum of them.
  for (std::int32_t i = 0; i < huge.PartCount(); ++i) {
    const std::int64_t size = huge.Part(i).GetSize();
    onDisk += size;
    parts.push_back({{"name", huge.Part(i).FileName()}, {"size", size}});
  }
  // The version is rounded to three decimals after widening, so that a float 4.1 prints as 4.1 and
  // not as 4.099999904632568. The ordered JSON type keeps the keys in the order written here.
  nlohmann::ordered_json j = {
      {"file", c.args.positional[0]},
      {"version", std::round(double(version) * 1000) / 1000},
      {"page_size", pages.PageSize()},
      {"extent_pages", pages.ExtentPageCount()},
      {"first_extent_page", pages.FirstExtentPage()},
      {"page_count", pages.PageCount()},
      {"pfs_pages", pages.PFSPageCount()},
      {"gam_pages", pages.GAMPageCount()},
      {"dir_pages", pages.DIRPageCount()},
      {"first_dir_page", pages.FirstDIRPage()},
      {"dir_items", pages.DIRItemCount()},
      {"encrypted", pages.IsEncrypted()},
      {"page_space_size", huge.GetSize()},
      {"file_size", onDisk},
      {"part_size", huge.PartSize()},
      {"embedding_offset", huge.EmbeddingOffset()},
      {"parts", parts},
  };
  c.out << j.dump() << "\n";
  return kExitOk;
}

// The caller supplies the full path in Windows-1252, because an item holds just its own name and
// the index of its parent.
nlohmann::ordered_json ItemJson(const std::string& path, const ksfs::TDirItem& item) {
  return {
      {"path", Utf8(path)},
      {"size", item.Size},
      {"folder", item.Folder},
      {"own_password", item.OwnPassword},
      {"created", IsoUtc(item.CreationTime)},
      {"modified", IsoUtc(item.LastWriteTime)},
      {"accessed", IsoUtc(item.LastAccessTime)},
  };
}

// Prints one JSON line for each item as it is met, a folder before its contents. Without PATH the
// walk starts at the root with an empty prefix.
int List(Context& c) {
  NeedArgs(c, 1, 2);
  auto fs = OpenContainer(c, false);
  const ksfs::TDIRManager& dir = fs->Directory();
  const ksfs::TDIRArray& items = dir.Items();
  std::int32_t start = ksfs::kRootItem;
  std::string prefix;
  if (c.args.positional.size() == 2) {
    const std::string path = Ansi(c.args.positional[1]);
    start = dir.FindItem(path);
    // A result equal to kRootItem is accepted, so a PATH that resolves to the root lists the same
    // as no PATH at all.
    if (start < ksfs::kRootItem) throw CommandError("not found: " + c.args.positional[1]);
    if (start >= 0) {
      // A file lists itself; a folder lists what is below it.
      std::string full;
      // Climbs from the item to the root, putting each parent's name in front: "c.txt", "b/c.txt",
      // "a/b/c.txt". This shows the names as stored, not as typed. The guard ends the climb after
      // ItemCount() + 1 steps, so parents that form a loop cannot hang it, and the break below
      // stops at a parent index past the end.
      for (std::int32_t k = start, guard = 0; k >= 0 && guard <= items.ItemCount(); ++guard) {
        const ksfs::TDirItem& it = items.Item(k);
        full = full.empty() ? it.Name : it.Name + "/" + full;
        k = it.ParentID;
        if (k >= items.ItemCount()) break;
      }
      if (!items.Item(start).Folder) {
        c.out << ItemJson(full, items.Item(start)).dump() << "\n";
        return kExitOk;
      }
      prefix = full + "/";
    }
  }
  // Depth first; a folder is entered once even if a damaged directory makes parents loop.
  std::set<std::int32_t> entered;
  // at is either empty or ends in a slash, so a name can be appended to it directly. The lambda
  // calls itself through the captured variable, which is why it is a std::function and not auto.
  std::function<void(std::int32_t, const std::string&)> walk = [&](std::int32_t folder, const std::string& at) {
    if (!entered.insert(folder).second) return;
    for (std::int32_t k : items.Children(folder)) {
      const ksfs::TDirItem& item = items.Item(k);
      const std::string path = at + item.Name;
      c.out << ItemJson(path, item).dump() << "\n";
      if (item.Folder) walk(k, path + "/");
    }
  };
  walk(start, prefix);
  return kExitOk;
}

int Cat(Context& c) {
  NeedArgs(c, 2, 2);
  auto fs = OpenContainer(c, false);
  // A file with a password of its own is tried with the same password.
  const std::int32_t h = fs->FileOpen(Ansi(c.args.positional[1]), kReadShared, c.password);
  if (h < 0) throw CommandError("cannot open " + c.args.positional[1] + " (code " + std::to_string(h) + ")");
  const std::int64_t size = fs->FileSize(h);
  // Never larger than one chunk, however long the file is, and at least one byte, so that data()
  // points to real storage for an empty file too.
  std::vector<char> buf(std::size_t(std::min<std::int64_t>(std::max<std::int64_t>(size, 1), kChunk)));
  for (std::int64_t done = 0; done < size;) {
    const auto want = std::int32_t(std::min<std::int64_t>(kChunk, size - done));
    const std::int32_t got = fs->FileRead(h, buf.data(), want);
    // Bytes that did arrive are written even when the read fell short, so the output holds the
    // data up to the failure. If the second chunk yields 100 bytes, the message names byte
    // 1048676.
    if (got > 0) c.out.write(buf.data(), got);
    if (got != want) {
      throw CommandError("read error in " + c.args.positional[1] + " at byte " + std::to_string(done + got) +
                         " (code " + std::to_string(fs->LastError()) + ")");
    }
    done += got;
  }
  fs->FileClose(h);
  return kExitOk;
}

int Put(Context& c) {
  NeedArgs(c, 2, 3);
  // The source is read completely before the container is opened for writing, so a source that
  // cannot be read leaves the container untouched.
  std::string bytes;
  if (c.args.positional.size() == 3 && c.args.positional[2] != "-") {
    if (!platform::ReadWholeFile(c.args.positional[2], bytes)) {
      throw CommandError("cannot read " + c.args.positional[2]);
    }
  } else {
    bytes.assign(std::istreambuf_iterator<char>(c.in), std::istreambuf_iterator<char>());
  }
  auto fs = OpenContainer(c, true);
  const std::string path = Ansi(c.args.positional[1]);
  const ksfs::SplitItemPath split = ksfs::SplitPath(path);
  // Missing folders on the way to the file are made first. A path without a folder part skips
  // this.
  if (split.hasFolder && !fs->ForceDirectories(split.folder)) {
    throw CommandError("cannot make the folder of " + c.args.positional[1]);
  }
  const std::int32_t h = fs->FileOpen(path, ksfs::kOpenCreate);
  if (h < 0) throw CommandError("cannot create " + c.args.positional[1] + " (code " + std::to_string(h) + ")");
  // An empty source skips the loop and leaves the file as FileOpen created it. A write that takes
  // fewer bytes than asked is treated as an error and not continued.
  for (std::size_t done = 0; done < bytes.size();) {
    const auto want = std::int32_t(std::min<std::size_t>(kChunk, bytes.size() - done));
    if (fs->FileWrite(h, bytes.data() + done, want) != want) {
      throw CommandError("write error in " + c.args.positional[1] + " (code " + std::to_string(fs->LastError()) + ")");
    }
    done += std::size_t(want);
  }
  fs->FileClose(h);
  return kExitOk;
}

int Remove(Context& c) {
  NeedArgs(c, 2, 2);
  auto fs = OpenContainer(c, true);
  if (!fs->FileDelete(Ansi(c.args.positional[1]))) throw CommandError("cannot delete " + c.args.positional[1]);
  return kExitOk;
}

int Move(Context& c) {
  NeedArgs(c, 3, 3);
  auto fs = OpenContainer(c, true);
  if (!fs->FileRename(Ansi(c.args.positional[1]), Ansi(c.args.positional[2]))) {
    throw CommandError("cannot rename " + c.args.positional[1] + " to " + c.args.positional[2]);
  }
  return kExitOk;
}

int MakeDir(Context& c) {
  NeedArgs(c, 2, 2);
  auto fs = OpenContainer(c, true);
  if (!fs->ForceDirectories(Ansi(c.args.positional[1]))) throw CommandError("cannot make " + c.args.positional[1]);
  return kExitOk;
}

int Check(Context& c) {
  NeedArgs(c, 1, 1);
  std::vector<std::string> problems;
  const std::string& database = c.args.positional[0];
  // A folder of tables has no container structure to test, so problems stays empty and the tables
  // are looked at straight away.
  if (!IsFolderDatabase(database)) problems = ksfs::CheckContainer(database, c.password).problems;
  // Tables are only looked at in a container whose own structure is sound.
  if (problems.empty()) CheckTables(database, c.password, Ansi(ResolveTablePassword(c.args)), problems);
  if (problems.empty()) {
    c.out << "ok\n";
    return kExitOk;
  }
  // Findings are the result of this command, not a failure of it: they go to the normal output and
  // give exit code 1.
  for (const std::string& p : problems) c.out << Utf8(p) << "\n";
  return kExitProblems;
}

int Repair(Context& c) {
  NeedArgs(c, 1, 1);
  return RepairCommand(c.args.positional[0], c.password, c.args.dryRun, c.out);
}

// The table commands take the table password besides the container's.
template <int (*Command)(TableContext&)>
int Table(Context& c) {
  // Since Command is a template argument, each instance is an ordinary function whose address fits
  // the map in Run.
  TableContext t{c.args, c.password, Ansi(ResolveTablePassword(c.args)), c.out, c.err};
  return Command(t);
}

}  // namespace

int Run(const std::vector<std::string>& argv, std::istream& in, std::ostream& out, std::ostream& err) {
  static const std::map<std::string, int (*)(Context&)> commands = {
      {"create", Create}, {"info", Info}, {"ls", List},    {"cat", Cat},     {"put", Put},
      {"rm", Remove},     {"mv", Move},   {"mkdir", MakeDir}, {"check", Check},
      {"repair", Repair},
      {"tables", Table<TablesCommand>},   {"schema", Table<SchemaCommand>},
      {"dump", Table<DumpCommand>},       {"create-table", Table<CreateTableCommand>},
      {"import", Table<ImportCommand>},
  };
  try {
    const Args args = ParseArgs(argv);
    // Help wins over the tests below, but not over a parse error, because ParseArgs has already
    // thrown by then.
    if (args.help) {
      out << kUsage;
      return kExitOk;
    }
    auto it = commands.find(args.command);
    if (it == commands.end()) throw UsageError(args.command.empty() ? "no command" : "unknown command " + args.command);
    // From here on positional[0] exists. The encryption test below reads it without asking again.
    if (args.positional.empty()) throw UsageError("no container file given");
    if (args.mode && args.command != "create") throw UsageError("--mode applies to create only");
    // Options that only some commands read would otherwise be taken and silently dropped.
    if (args.index && args.command != "dump") throw UsageError("--index applies to dump only");
    if (args.schema && args.command != "create-table") throw UsageError("--schema applies to create-table only");
    if (args.dryRun && args.command != "repair") throw UsageError("--dry-run applies to repair only");
    // check belongs here because it opens the tables too once the container has passed.
    static const std::set<std::string> tableCommands = {"tables", "schema", "dump", "create-table", "import", "check"};
    if (args.tablePassword && !tableCommands.count(args.command))
      throw UsageError("--table-password applies to the table commands and check only");
    Context c{args, Ansi(ResolvePassword(args)), in, out, err};
    // Asked before anything else, so that put does not read its input first. The header is
    // never encrypted: info shows it without the password.
    if (args.command != "create" && args.command != "info") NeedPasswordIfEncrypted(c);
    const int code = it->second(c);
    out.flush();
    return code;
  } catch (const UsageError& e) {
    // This handler and the next must stay ahead of the one for std::exception, the base of both
    // classes. That one would catch them first and convert text that is already UTF-8.
    err << "edb: " << e.what() << "\n" << kUsage;
  } catch (const CommandError& e) {
    err << "edb: " << e.what() << "\n";
  } catch (const std::exception& e) {
    // Engine messages are Windows-1252.
    err << "edb: " << Utf8(e.what()) << "\n";
  }
  return kExitError;
}

}  // namespace edb
