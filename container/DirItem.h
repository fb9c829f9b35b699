// One directory item: the 512-byte record that names a file or folder inside a container.
//
// Layout (little-endian):
//   0   4  FirstMapPageNo   first page of the file's page map, -1 while it owns no pages
//   4   8  Size             file size in bytes (signed)
//  12   8  creation time    FILETIME, UTC
//  20   8  last write time  FILETIME, UTC
//  28   8  last access time FILETIME, UTC
//  36   4  attributes       0 file, 16 folder
//  40   4  ParentID         index of the parent folder's item, -1 the root
//  44   4  reserved (0)
//  48 172  password block   the file's own key block, zero without one
// 220   1  folder flag
// 221   1  deleted flag     the slot is free for reuse
// 222   1  own-password flag
// 223   1  reserved (0)
// 224 260  name             zero-terminated, at most 259 characters
// 484  28  reserved (0)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "container/PageLayout.h"
#include "platform/Bytes.h"

namespace ksfs {

constexpr std::size_t kItemPasswordBlockSize = 172;
constexpr std::size_t kItemNameSlot = 260;
constexpr std::size_t kMaxItemNameLength = kItemNameSlot - 1;
constexpr std::uint32_t kFolderAttribute = 16;

namespace diritem {
constexpr std::size_t kFirstMapPageNo = 0;
constexpr std::size_t kSize = 4;
constexpr std::size_t kCreationTime = 12;
constexpr std::size_t kLastWriteTime = 20;
constexpr std::size_t kLastAccessTime = 28;
constexpr std::size_t kAttributes = 36;
constexpr std::size_t kParentID = 40;
constexpr std::size_t kPasswordBlock = 48;
constexpr std::size_t kFolderFlag = 220;
constexpr std::size_t kDeletedFlag = 221;
constexpr std::size_t kOwnPasswordFlag = 222;
constexpr std::size_t kName = 224;
}  // namespace diritem

struct TDirItem {
  std::int32_t FirstMapPageNo = -1;
  std::int64_t Size = 0;
  std::uint64_t CreationTime = 0;
  std::uint64_t LastWriteTime = 0;
  std::uint64_t LastAccessTime = 0;
  std::uint32_t Attributes = 0;
  std::int32_t ParentID = -1;
  std::array<std::uint8_t, kItemPasswordBlockSize> PasswordBlock{};
  bool Folder = false;
  bool Deleted = false;
  bool OwnPassword = false;
  platform::AnsiString Name;

  bool operator==(const TDirItem&) const = default;

  // Reserved bytes are written as zero; a name longer than the slot allows is cut.
  void Encode(std::span<std::uint8_t, kDirItemSize> out) const;
  static TDirItem Decode(std::span<const std::uint8_t, kDirItemSize> in);
};

// The item's stamp for "now": the local clock rounded to the 2 seconds DOS time keeps,
// then converted to UTC, as every item time is stored.
std::uint64_t DirItemNow();
// Replaces the clock DirItemNow reads (nullptr: the system clock again), for tests that
// compare containers built by the same operations at different moments.
void SetDirItemClock(std::uint64_t (*clock)());

}  // namespace ksfs
