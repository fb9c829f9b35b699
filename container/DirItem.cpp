/*
 * Converts a directory item to its fixed record and back, field by field at the header's offsets,
 * and supplies the stamps items carry. Encode clears the record first, so equal items give equal
 * bytes. The stamps come from the system clock unless a replacement has been set in an atomic
 * pointer.
 */
#include "container/DirItem.h"

#include <atomic>
#include <cstring>

#include "platform/DateTime.h"

namespace ksfs {

using namespace diritem;

void TDirItem::Encode(std::span<std::uint8_t, kDirItemSize> out) const {
  std::uint8_t* p = out.data();
  std::memset(p, 0, kDirItemSize);
  platform::StoreI32(p + kFirstMapPageNo, FirstMapPageNo);
  platform::StoreI64(p + kSize, Size);
  platform::StoreU64(p + kCreationTime, CreationTime);
  platform::StoreU64(p + kLastWriteTime, LastWriteTime);
  platform::StoreU64(p + kLastAccessTime, LastAccessTime);
  platform::StoreU32(p + kAttributes, Attributes);
  platform::StoreI32(p + kParentID, ParentID);
  std::memcpy(p + kPasswordBlock, PasswordBlock.data(), PasswordBlock.size());
  // Flags are written as exactly 0 or 1, while Decode takes any nonzero byte as set.
  p[kFolderFlag] = Folder ? 1 : 0;
  p[kDeletedFlag] = Deleted ? 1 : 0;
  p[kOwnPasswordFlag] = OwnPassword ? 1 : 0;
  const std::size_t n = Name.size() < kMaxItemNameLength ? Name.size() : kMaxItemNameLength;
  std::memcpy(p + kName, Name.data(), n);  // the terminator is already zero
}

TDirItem TDirItem::Decode(std::span<const std::uint8_t, kDirItemSize> in) {
  const std::uint8_t* p = in.data();
  TDirItem item;
  item.FirstMapPageNo = platform::LoadI32(p + kFirstMapPageNo);
  item.Size = platform::LoadI64(p + kSize);
  item.CreationTime = platform::LoadU64(p + kCreationTime);
  item.LastWriteTime = platform::LoadU64(p + kLastWriteTime);
  item.LastAccessTime = platform::LoadU64(p + kLastAccessTime);
  item.Attributes = platform::LoadU32(p + kAttributes);
  item.ParentID = platform::LoadI32(p + kParentID);
  std::memcpy(item.PasswordBlock.data(), p + kPasswordBlock, item.PasswordBlock.size());
  item.Folder = p[kFolderFlag] != 0;
  item.Deleted = p[kDeletedFlag] != 0;
  item.OwnPassword = p[kOwnPasswordFlag] != 0;
  // A damaged item may lack its terminator; the name never runs past 259 characters.
  item.Name = platform::LoadZString(p + kName, kMaxItemNameLength);
  return item;
}

namespace {
std::atomic<std::uint64_t (*)()> gDirItemClock{nullptr};
}  // namespace

void SetDirItemClock(std::uint64_t (*clock)()) {
  gDirItemClock = clock;
}

std::uint64_t DirItemNow() {
  // The pointer is loaded once and that copy is called, so a reset to nullptr cannot fall between
  // test and call. A replacement's value is returned as it is, without rounding or conversion.
  if (auto clock = gDirItemClock.load()) return clock();
  platform::TDateTime local = 0;
  // If the DOS value does not convert back, the unrounded local time is used instead.
  if (!platform::DosToDateTime(platform::DateTimeToDos(platform::Now()), local)) {
    local = platform::Now();
  }
  return platform::LocalFileTimeToUtc(platform::DateTimeToFileTime(local));
}

}  // namespace ksfs
