// The record a directory search fills, shaped like the operating system's own find record
// so the file layer can treat container and disk searches alike.
#pragma once

#include <cstdint>

#include "platform/Bytes.h"

namespace ksfs {

struct TFindData {
  std::uint32_t FileAttributes = 0;
  std::uint64_t CreationTime = 0;  // FILETIME, UTC
  std::uint64_t LastAccessTime = 0;
  std::uint64_t LastWriteTime = 0;
  std::uint32_t FileSizeHigh = 0;
  std::uint32_t FileSizeLow = 0;
  platform::AnsiString FileName;  // at most 259 characters
};

struct TSearchRec {
  std::int32_t Time = 0;  // last write time as local DOS date (high word) and time (low word)
  std::int32_t Size = 0;  // low 32 bits of the size
  std::uint32_t Attr = 0;
  platform::AnsiString Name;
  std::int32_t FindHandle = -1;  // the search slot
  TFindData FindData;

  std::int64_t FullSize() const {
    return std::int64_t((std::uint64_t(FindData.FileSizeHigh) << 32) | FindData.FileSizeLow);
  }
};

}  // namespace ksfs
