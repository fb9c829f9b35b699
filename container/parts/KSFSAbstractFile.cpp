/*
 * Builds all-or-error transfers and a chunked copy on the virtual Read and Write of a part file. A
 * short transfer raises EKSFSError, and CopyFrom uses the same checked calls, so a short chunk
 * ends the copy with that error.
 */
#include "container/parts/KSFSAbstractFile.h"

#include <algorithm>
#include <vector>

#include "container/KSFSError.h"

namespace ksfs {

void TKSFSAbstractFile::ReadBuffer(void* buffer, std::int64_t count) {
  if (count != 0 && Read(buffer, count) != count)
    throw EKSFSError("TKSFSAbstractFile.ReadBuffer - Stream read error");
}

void TKSFSAbstractFile::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw EKSFSError("TKSFSAbstractFile.WriteBuffer - Stream write error");
}

std::int64_t TKSFSAbstractFile::CopyFrom(TKSFSAbstractFile& source, std::int64_t count) {
  constexpr std::int64_t kChunk = 61440;
  if (count == 0) {
    source.Seek(TSeekOrigin::soBeginning, 0);
    count = source.GetSize();
  }
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(count, kChunk)));
  // A count of 150000 moves as 61440, 61440 and 27120 bytes.
  for (std::int64_t left = count; left > 0;) {
    const std::int64_t n = std::min(left, kChunk);
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    left -= n;
  }
  return count;
}

}  // namespace ksfs
