// Opens a table's blob header file built from a fuzzed image, then uses what opened: every
// value is read, one is written, the last record deleted, and the image saved and opened
// again, which must succeed.
//
// Input: blob field count (1) | T.bdf size in blocks of the image's block size (2,
// little-endian) | the uncompressed image, stored in T.bif as the engine would.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "container/files/PlainFileSystem.h"
#include "platform/Stream.h"
#include "tables/KvtBlobStore.h"
#include "tables/KvtCompress.h"

namespace {

constexpr std::int64_t kMaxDataFile = 1 << 22;

void PutFile(ksfs::TAbstractFile* f, const std::vector<std::uint8_t>& bytes) {
  f->SetSize(0);
  f->Seek(0, ksfs::soFromBeginning);
  if (!bytes.empty()) f->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3 + 24) return 0;
  const std::int32_t fields = data[0] % 4;
  const std::int64_t blocks = data[1] | (data[2] << 8);
  const std::vector<std::uint8_t> image(data + 3, data + size);

  std::vector<std::uint8_t> bif(4);
  std::vector<std::uint8_t> packed;
  if (!kvt::kvCompressBuffer(image.data(), static_cast<std::int32_t>(image.size()), kvt::clFastest, packed))
    std::abort();
  platform::StoreI32(bif.data(), static_cast<std::int32_t>(image.size()));
  bif.insert(bif.end(), packed.begin(), packed.end());

  ksfs::TMemoryPlainFileSystem fs("fuzz");
  ksfs::TAbstractFile* bifFile = fs.OpenFile("T.bif", true, false, false);
  ksfs::TAbstractFile* bdfFile = fs.OpenFile("T.bdf", true, false, false);
  PutFile(bifFile, bif);
  const std::int32_t blockSize = platform::LoadI32(image.data());
  if (blockSize > 0) bdfFile->SetSize(std::min<std::int64_t>(blocks * blockSize, kMaxDataFile));

  kvt::TkvBlobStorage storage("T", fields);
  storage.Attach(bifFile, bdfFile);
  storage.SetCodec(kvt::clNone, false, {}, 4.5);
  try {
    storage.Load();
  } catch (const kvt::EBlobHeadersCorrupted&) {
    return 0;
  }
  platform::TMemoryStream stream;
  for (std::int32_t r = 0; r < storage.RecordCount(); ++r)
    for (std::int32_t f = 0; f < fields; ++f) {
      try {
        storage.ReadValue(&stream, f, r);
      } catch (const Exception&) {
        // A damaged value is refused with a message; the table stays usable.
      }
    }
  storage.AddRecord();
  if (fields > 0) {
    platform::TMemoryStream value(std::string(700, 'x'));
    storage.WriteValue(&value, 0, storage.RecordCount() - 1);
    storage.ReadValue(&stream, 0, storage.RecordCount() - 1);
    if (stream.Data() != value.Data()) std::abort();
  }
  storage.DeleteRecord(0);
  storage.Save();
  kvt::TkvBlobStorage again("T", fields);
  again.Attach(bifFile, bdfFile);
  again.SetCodec(kvt::clNone, false, {}, 4.5);
  again.Load();  // what was saved must open
  if (again.RecordCount() != storage.RecordCount()) std::abort();
  return 0;
}
