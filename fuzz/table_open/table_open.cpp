// Opens a table whose record file T.dat is the fuzzed input (in a memory file system, the
// index file made by the open), reads every record, appends one, deletes the first, closes
// and opens it again, which must succeed. Damaged headers must end in an open result code,
// damaged records in an exception, never in a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "container/files/PlainFileSystem.h"
#include "platform/Exception.h"
#include "tables/KvtDataManager.h"

namespace {

class FuzzLocation : public kvt::TkvTableLocation {
 public:
  FuzzLocation() : fs_("table-open-fuzz") {}
  const std::string& Location() const override { return name_; }
  ksfs::TAbstractPlainFileSystem* FileSystem(std::uint8_t) override { return &fs_; }
  bool ReadOnly() const override { return false; }
  ksfs::TMemoryPlainFileSystem& Fs() { return fs_; }

 private:
  std::string name_ = "table-open-fuzz";
  ksfs::TMemoryPlainFileSystem fs_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  FuzzLocation location;
  ksfs::TAbstractFile* dat = location.Fs().OpenFile("T.dat", true, false, false);
  if (size > 0) dat->WriteBuffer(data, static_cast<std::int32_t>(size));

  kvt::TkvDatasetLink link;
  link.Password = "fuzz";
  auto dm = std::make_unique<kvt::TKorvelDataManager>("T", &location);
  dm->onCloseError = [](const std::string&) {};
  if (dm->ConnectDataset(&link) != kvt::kOpenOk) return 0;
  bool changed = false;
  try {
    for (std::int32_t i = 0; i < dm->RecordCount(); ++i) dm->RecordPointer(i);
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(dm->Layout().RecordSize()));
    kvt::InitNewRecord(rec, dm->Layout(), dm->Header().LastAutoIncValue);
    dm->AppendRecord(rec);
    dm->kvDeleteRecord(0);
    changed = true;
  } catch (const Exception&) {
    // A damaged record is refused with a message.
  }
  const std::int32_t count = dm->RecordCount();
  dm->DisconnectDataset(&link);
  dm.reset();
  if (!changed) return 0;
  kvt::TKorvelDataManager again("T", &location);
  again.onCloseError = [](const std::string&) {};
  kvt::TkvDatasetLink second;
  second.Password = "fuzz";
  if (again.ConnectDataset(&second) != kvt::kOpenOk) std::abort();  // what was written must open
  if (again.RecordCount() != count) std::abort();
  return 0;
}
