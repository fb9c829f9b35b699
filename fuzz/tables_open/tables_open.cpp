// Opens a table from fuzzed T.dat, T.idx, T.bif and T.bdf in a memory file system, then uses
// what opened: every record and blob value is read, a record with a memo appended, the first
// record deleted, the table closed (flushing) and opened again. Damaged files must give the
// open's result codes or the engine's messages, never a crash.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "container/files/PlainFileSystem.h"
#include "fuzz/tables_open/TablesOpenInput.h"
#include "platform/Stream.h"
#include "tables/KvtDataManager.h"
#include "tables/KvtRecordLayout.h"

namespace {

class MemoryLocation : public kvt::TkvTableLocation {
 public:
  explicit MemoryLocation(ksfs::TMemoryPlainFileSystem& fs) : fs_(fs) {}
  const std::string& Location() const override { return name_; }
  ksfs::TAbstractPlainFileSystem* FileSystem(std::uint8_t) override { return &fs_; }
  bool ReadOnly() const override { return false; }

 private:
  ksfs::TMemoryPlainFileSystem& fs_;
  std::string name_ = "fuzz";
};

void Put(ksfs::TMemoryPlainFileSystem& fs, const char* name, const std::string& bytes) {
  ksfs::TAbstractFile* f = fs.OpenFile(name, true, false, false);
  if (!bytes.empty()) f->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  fs.CloseFile(f);
}

// Everything a dataset would do with an open table; failures with a message are fine.
void Exercise(kvt::TKorvelDataManager& dm) {
  const kvt::RecordLayout& l = dm.Layout();
  // Records are copied whole below; a header naming gigabyte records is the engine's to refuse.
  if (l.RecordSize() > (1 << 20)) return;
  std::int32_t blobField = -1;
  for (std::size_t i = 0; i < dm.Fields().size(); ++i)
    if (kvt::IsBlobFieldType(dm.Fields()[i].Type)) blobField = std::int32_t(i);
  platform::TMemoryStream stream;
  for (std::int32_t r = 0; r < dm.RecordCount() && r < 2000; ++r) {
    try {
      dm.ReadRecord(r);
    } catch (const std::exception&) {
    }
    for (std::size_t f = 0; f < dm.Fields().size(); ++f) {
      if (!kvt::IsBlobFieldType(dm.Fields()[f].Type)) continue;
      try {
        dm.ReadBLOBValue(&stream, std::int32_t(f), r);
      } catch (const std::exception&) {
      }
    }
  }
  try {
    std::vector<std::uint8_t> rec(std::size_t(l.RecordSize()));
    kvt::InitNewRecord(rec, l, dm.Header().LastAutoIncValue);
    if (blobField >= 0) {
      dm.kvAddBLOBRecord();
      platform::TMemoryStream memo(std::string(900, 'm'));
      dm.WriteBLOBValue(&memo, blobField, dm.RecordCount());
      kvt::SetFieldNull(rec.data(), l, blobField, false);
    }
    dm.AppendRecord(rec);
    if (dm.RecordCount() > 1) dm.kvDeleteRecord(0);
    dm.FlushBuffers();
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tables_open::Files files;
  if (!tables_open::Split(data, size, files)) return 0;
  ksfs::TMemoryPlainFileSystem fs("fuzz");
  Put(fs, "T.dat", files.dat);
  Put(fs, "T.idx", files.idx);
  Put(fs, "T.bif", files.bif);
  Put(fs, "T.bdf", files.bdf);
  MemoryLocation location(fs);
  kvt::TkvDatasetLink link;
  link.Password = (files.flags & 1) ? "pass" : "";
  for (int round = 0; round < 2; ++round) {
    kvt::TKorvelDataManager* dm = nullptr;
    try {
      dm = kvt::kvGetDataManager("T", &location);
      dm->onCloseError = [](const std::string&) {};
      if (dm->ConnectDataset(&link) == kvt::kOpenOk) Exercise(*dm);
    } catch (const std::exception&) {
    }
    // The dataset is listed until released, opened or not.
    if (dm != nullptr) {
      try {
        kvt::kvReleaseDataManager(dm, &link);
      } catch (const std::exception&) {
      }
    }
  }
  return 0;
}
