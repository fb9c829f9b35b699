// The largest part file a container may use on a volume, chosen by the volume's file
// system so that, say, a FAT volume never needs a file of 4 GiB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ksfs {

struct VolumeInfo {
  std::string fileSystem;   // "FAT32", "FAT16", "NTFS", "CDFS", "FS_UDF", or "" when unknown
  std::int64_t totalBytes = 0;
  std::int64_t freeBytes = 0;  // available to this user
};

// Asks the operating system about the volume that holds (or will hold) fileName.
// fileSystem stays empty when the volume cannot be asked or its type has no row.
VolumeInfo QueryVolume(const std::string& fileName);

// The part size for a file-system name; values <= 0 become the default.
std::int64_t PartSizeForVolume(const VolumeInfo& volume);

// QueryVolume and PartSizeForVolume together.
std::int64_t PartSizeForFile(const std::string& fileName);

}  // namespace ksfs
