/*
 * Builds size lookup, all-or-error transfers and file-to-file copying on the virtual Read, Write
 * and Seek.
 */
#include "container/files/AbstractFile.h"

#include <algorithm>
#include <vector>

namespace ksfs {

namespace {
constexpr std::int64_t kCopyChunk = 61440;
}

TAbstractFile::TAbstractFile(TAbstractPlainFileSystem* owner, platform::AnsiString fileName)
    : owner_(owner), fileName_(std::move(fileName)) {}

std::int64_t TAbstractFile::GetSize() {
  // Remembers the position, since finding the end moves it.
  const std::int64_t at = Seek(0, soFromCurrent);
  const std::int64_t end = Seek(0, soFromEnd);
  Seek(at, soFromBeginning);
  return end;
}

void TAbstractFile::ReadBuffer(void* buffer, std::int32_t count) {
  if (count != 0 && Read(buffer, count) != count) throw Exception("TAbstractFile.ReadBuffer - Stream read error");
}

void TAbstractFile::WriteBuffer(const void* buffer, std::int32_t count) {
  // A zero count must not reach Write: TDiskFile::Write would cut the file at its position.
  if (count != 0 && Write(buffer, count) != count) {
    throw Exception("TAbstractFile.WriteBuffer - Stream write error");
  }
}

std::int64_t TAbstractFile::CopyFrom(TAbstractFile& source, std::int64_t count) {
  // Only a count of 0 rewinds the source; other counts start where it stands.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  std::vector<std::uint8_t> chunk(std::size_t(std::min(count, kCopyChunk)));
  for (std::int64_t left = count; left > 0;) {
    // A count of 150000 goes as 61440, 61440 and 27120 bytes.
    const auto n = std::int32_t(std::min(left, kCopyChunk));
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return count;
}

}  // namespace ksfs
