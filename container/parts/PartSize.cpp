#include "container/parts/PartSize.h"

#include <sys/statfs.h>

namespace ksfs {
namespace {

// File-system magic numbers as the kernel reports them.
constexpr long kMsdosMagic = 0x4d44;      // vfat, msdos
constexpr long kIso9660Magic = 0x9660;
constexpr long kUdfMagic = 0x15013346;
constexpr long kNtfsMagic = 0x5346544e;   // ntfs and ntfs3

// FAT volumes up to this size are taken as FAT16 (its clusters cannot address more); the
// kernel does not tell the FAT width apart.
constexpr std::int64_t kLargestFat16Volume = std::int64_t(2) << 30;

std::string FolderOf(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return fileName.substr(0, slash);
}

}  // namespace

VolumeInfo QueryVolume(const std::string& fileName) {
  VolumeInfo v;
  struct statfs st {};
  if (::statfs(fileName.c_str(), &st) != 0 && ::statfs(FolderOf(fileName).c_str(), &st) != 0)
    return v;
  v.totalBytes = static_cast<std::int64_t>(st.f_blocks) * st.f_bsize;
  v.freeBytes = static_cast<std::int64_t>(st.f_bavail) * st.f_bsize;
  switch (static_cast<long>(st.f_type)) {
    case kMsdosMagic: v.fileSystem = v.totalBytes <= kLargestFat16Volume ? "FAT16" : "FAT32"; break;
    case kIso9660Magic: v.fileSystem = "CDFS"; break;
    case kUdfMagic: v.fileSystem = "FS_UDF"; break;
    case kNtfsMagic: v.fileSystem = "NTFS"; break;
    default: break;
  }
  return v;
}

std::int64_t PartSizeForVolume(const VolumeInfo& volume) {
  std::int64_t s = 2147483647;
  const std::string& fs = volume.fileSystem;
  if (fs == "FAT32")
    s = 4294967295LL;
  else if (fs == "NTFS")
    s = 0x7FFFFFFFFFFFFFFELL;
  else if (fs == "FAT16" || fs == "FAT")
    s = 2147483647;
  else if (fs == "CDFS")
    s = 0;
  else if (fs == "FS_UDF")
    s = volume.freeBytes;
  return s <= 0 ? 2147483647 : s;
}

std::int64_t PartSizeForFile(const std::string& fileName) {
  return PartSizeForVolume(QueryVolume(fileName));
}

}  // namespace ksfs
