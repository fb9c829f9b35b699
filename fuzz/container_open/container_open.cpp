// Opens a container from fuzzed part files, loads its free-space maps, reads every page it
// can, and allocates and frees a few pages in memory. Damaged input must end in the
// engine's own errors, never a crash, a hang or a read out of bounds.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "container/FreeSpaceManager.h"
#include "container/PageFileManager.h"
#include "container/crypto/Checksums.h"
#include "platform/Bytes.h"
#include "fuzz/container_open/FuzzInput.h"
#include "platform/Exception.h"
#include "platform/File.h"

namespace {

std::string Folder() {
  static const std::string dir = [] {
    auto p = std::filesystem::temp_directory_path() / ("ksfs-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p.string();
  }();
  return dir;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  auto f = platform::File::Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                platform::FileDisposition::CreateAlways);
  if (f && !bytes.empty()) f->WriteAt(0, bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzinput::Layout layout = fuzzinput::Split(data, size);
  if (layout.parts.empty()) return 0;
  const std::string dir = Folder();
  const char* names[] = {"c", "c1", "c2", "c3"};
  for (const char* n : names) platform::DeleteFile(dir + "/" + n);
  std::vector<std::string> parts = layout.parts;
  // Bit 4 of byte 0 mends the container header checksum of an unembedded part 0, so the
  // fuzzer reaches the pages behind a header it has changed.
  if (layout.mendHeader && parts[0].size() >= 280 + 256) {
    auto* h = reinterpret_cast<std::uint8_t*>(parts[0].data()) + 280;
    platform::StoreU32(h + 8, ksfs::XorChecksum32(std::span<const std::uint8_t>(h + 12, 244)));
  }
  for (std::size_t i = 0; i < parts.size(); ++i) WriteFile(dir + "/" + names[i], parts[i]);

  try {
    // In memory: the parts are read from disk once and every write stays in memory.
    ksfs::TPageFileManager pages(dir + "/c", ksfs::kOpenReadWrite, layout.password ? "pw" : "", -1, true, 4096, 8);
    ksfs::TPageBuffer buf(pages.PayloadSize());
    const std::int32_t last = std::min(pages.PageCount(), 2048);
    for (std::int32_t p = 1; p < last; ++p) {
      pages.ReadPage(p, buf.Record());
      pages.ReadPage(p, buf.Record(), pages.DirectoryPageLength());
    }
    ksfs::TFreeSpaceManager space(pages);
    ksfs::TIntegerArray got;
    // Bounded: a damaged header may claim a huge page space to grow into.
    if (pages.PageCount() < 4096 && space.GetPages(3, 1, data[0] & 8, got)) {
      for (std::int32_t p : got.Items()) pages.WritePage(p, buf.Record());
      space.FreePages(got.Items());
    }
  } catch (const Exception&) {
  }
  return 0;
}
