// Writes the seed corpus of tables_open: small tables made by the engine itself.
// Usage: tables_open_seeds DIR
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "container/files/PlainFileSystem.h"
#include "fuzz/tables_open/TablesOpenInput.h"
#include "platform/FieldType.h"
#include "platform/Stream.h"
#include "tables/KvtDataManager.h"
#include "tables/KvtFieldValue.h"

namespace {

// Both the table code and Get work on the one file system that Seed owns, so the files outlive
// each manager. The reference is borrowed: fs must live longer than this object.
class MemoryLocation : public kvt::TkvTableLocation {
 public:
  explicit MemoryLocation(ksfs::TMemoryPlainFileSystem& fs) : fs_(fs) {}
  const std::string& Location() const override { return name_; }
  ksfs::TAbstractPlainFileSystem* FileSystem(std::uint8_t) override { return &fs_; }
  bool ReadOnly() const override { return false; }

 private:
  ksfs::TMemoryPlainFileSystem& fs_;
  std::string name_ = "seeds";
};

// A file the engine did not make yields an empty string, which Join stores as a length of zero.
std::string Get(ksfs::TMemoryPlainFileSystem& fs, const char* name) {
  if (!fs.FileExists(name)) return {};
  ksfs::TAbstractFile* f = fs.OpenFile(name, false, true, false);
  std::string bytes(std::size_t(f->GetSize()), '\0');
  f->Seek(0, ksfs::soFromBeginning);
  f->ReadBuffer(bytes.data(), std::int32_t(bytes.size()));
  return bytes;
}

void Seed(const std::string& dir, const char* name, bool memo, std::uint8_t level, bool encrypted, int records) {
  using namespace platform;
  ksfs::TMemoryPlainFileSystem fs("seeds");
  MemoryLocation location(fs);
  kvt::TkvCreateOptions options;
  options.BLOBCompression = level;
  options.Encrypted = encrypted;
  options.Password = encrypted ? "pass" : "";
  // The memo of record r has 50 + 90 * r characters: 50 for the first, which is below 64, and 140
  // for the second, which is above it, so the seeds hold values on both sides of the block size.
  options.BlobBlockSize = 64;
  std::vector<kvt::TkvFieldDef> fields = {{"Titel", ftString, 20, false}, {"ADate", ftFloat, 0, false}};
  if (memo) fields.push_back({"Text", ftMemo, 0, false});
  {
    // The scope ends the creating manager before kvGetDataManager opens the same table below.
    kvt::TKorvelDataManager creator("T", &location);
    creator.CreateTable(fields, options, {{"Titel", "Titel", "Titel", "", 0}});
  }
  kvt::TkvDatasetLink link;
  link.Password = options.Password;
  kvt::TKorvelDataManager* dm = kvt::kvGetDataManager("T", &location);
  if (dm->ConnectDataset(&link) != kvt::kOpenOk) throw Exception("seed table does not open");
  for (int r = 0; r < records; ++r) {
    std::vector<std::uint8_t> rec(std::size_t(dm->Layout().RecordSize()));
    kvt::InitNewRecord(rec, dm->Layout(), dm->Header().LastAutoIncValue);
    // r * 7 % 5 gives 0, 2, 4, 1, 3 for r from 0 to 4, so the titles reach the index on Titel out
    // of sorted order.
    kvt::SetStringField(rec.data(), dm->Layout(), 0, "Game " + std::to_string(r * 7 % 5));
    kvt::SetFloatField(rec.data(), dm->Layout(), 1, 39000.5 + r);
    if (memo) {
      // The blob row is added and filled before the record itself, so RecordCount() is still the
      // zero-based number that the record gets from AppendRecord.
      dm->kvAddBLOBRecord();
      TMemoryStream text(std::string(std::size_t(50 + 90 * r), char('a' + r)));
      dm->WriteBLOBValue(&text, 2, dm->RecordCount());
      // WriteBLOBValue is not given rec, so the null mark of the memo has to be cleared here by
      // hand.
      kvt::SetFieldNull(rec.data(), dm->Layout(), 2, false);
    }
    dm->AppendRecord(rec);
  }
  // The manager is released before the files are read, so that what it writes on closing is in the
  // seed too.
  kvt::kvReleaseDataManager(dm, &link);
  tables_open::Files files{std::uint8_t(encrypted ? 1 : 0), Get(fs, "T.dat"), Get(fs, "T.idx"), Get(fs, "T.bif"),
                           Get(fs, "T.bdf")};
  const std::vector<std::uint8_t> bytes = tables_open::Join(files);
  std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                          std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tables_open_seeds DIR\n");
    return 2;
  }
  Seed(argv[1], "memo_level1", true, 1, false, 5);
  Seed(argv[1], "memo_encrypted", true, 0, true, 4);
  Seed(argv[1], "no_blobs", false, 0, false, 3);
  Seed(argv[1], "memo_empty_table", true, 1, false, 0);
  return 0;
}
