// The blob header image: what T.bif holds once decompressed, and the in-memory arrays it
// is loaded into.
//
// Blob part (8 bytes): StartBlock int32 | BlockCount int32 -- a run of consecutive blocks
// of T.bdf; block k starts at k * BlockSize.
//
// Blob header (32 bytes, one per blob field per record):
//   0 PartCount int32 | 4 PartListOffset int32 (offset of its parts in the image) |
//   8 StoredSize int32 (after compression and enciphering; <= 0 is empty) |
//   12 ValueSize int32 (as the user wrote it, picture header dropped) |
//   16 Check short string in 13 bytes (CRC-32 as Base64) | 29 reserved, 3 zero bytes
//
// blobFileHeader (24 bytes, image start):
//   0 BlockSize int32 | 4 FreePartCount int32 | 8 BlobFieldCount int32 |
//   12 RecordCount int32 | 16 Version double
//
// Image: blobFileHeader | headers in physRecNo order, BlobFieldCount per record |
//        part lists in the same order | the free list (FreePartCount parts), ending it.
// T.bif: int32 size of the image | the image compressed at level 1.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Bytes.h"
#include "tables/KvtIntArray.h"

namespace kvt {

constexpr std::size_t kBlobPartSize = 8;
constexpr std::size_t kBlobHeaderSize = 32;
constexpr std::size_t kBlobCheckSlot = 13;  // short string at offset 16
constexpr std::size_t kBlobFileHeaderSize = 24;
constexpr std::size_t kBlobImageSizeWord = 4;  // in front of the compressed image in T.bif
constexpr std::int32_t kDefaultBlobBlockSize = 512;
// Larger block sizes in a header file are taken as damage: every value costs at least one
// block of memory and file space.
constexpr std::int32_t kMaxBlobBlockSize = 1 << 24;

struct TkvBlobPart {
  std::int32_t StartBlock = 0;
  std::int32_t BlockCount = 0;
  bool operator==(const TkvBlobPart&) const = default;
};
using TkvBlobParts = std::vector<TkvBlobPart>;

struct TkvBLOBHeader {
  std::int32_t PartCount = 0;
  std::int32_t PartListOffset = 0;
  std::int32_t StoredSize = 0;
  std::int32_t ValueSize = 0;
  platform::AnsiString Check;
  TkvBlobParts Parts;

  bool Empty() const { return Parts.empty() || StoredSize <= 0; }
  void Clear() { *this = TkvBLOBHeader{}; }
};

struct TBlobFileHeader {
  std::int32_t BlockSize = kDefaultBlobBlockSize;
  std::int32_t FreePartCount = 0;
  std::int32_t BlobFieldCount = 0;
  std::int32_t RecordCount = 0;
  double Version = 4.5;
};

// The headers of all blob fields of all records with their part lists, and the number of
// blocks T.bdf holds. Capacity grows in steps that double from 1000 up to 10000 entries.
class TkvBLOBHeadersArray {
 public:
  std::size_t Count() const { return items_.size(); }
  TkvBLOBHeader& operator[](std::size_t i) { return items_[i]; }
  const TkvBLOBHeader& operator[](std::size_t i) const { return items_[i]; }
  // Appends n empty headers and returns the index of the first.
  std::int32_t AddEmpty(std::size_t n);
  void Truncate(std::size_t count) { items_.resize(count); }
  void Clear() { items_.clear(); }

  std::int32_t TotalBlocks = 0;

 private:
  std::vector<TkvBLOBHeader> items_;
  std::size_t step_ = 1000;
};

// The free list in file order: freed parts go to its end, allocation takes from its end.
using TkvBLOBPartsArray = TkvBlobParts;

// Damaged image bytes; the loader turns it into the table's own message.
class EBlobImageDamaged : public Exception {
 public:
  using Exception::Exception;
};

// The uncompressed image of the headers listed by blobMap (records in physRecNo order,
// BlobFieldCount headers each). Every PartListOffset is set here; a header without a
// value is written with PartCount, StoredSize and ValueSize 0, an empty Check and the
// running offset.
std::vector<std::uint8_t> EncodeBlobImage(TBlobFileHeader header, TkvBLOBHeadersArray& headers,
                                          std::span<const std::int32_t> blobMap, const TkvBLOBPartsArray& freeList);

// Reads an image into fresh arrays (blobMap entry i = i * BlobFieldCount); TotalBlocks is
// dataFileSize / BlockSize. Counts, offsets and parts that do not fit the image, parts that
// are empty, reach past the end of T.bdf or share blocks, and values larger than their
// blocks raise
// EBlobImageDamaged; nothing is read outside the bytes.
struct TBlobImage {
  TBlobFileHeader Header;
  TkvBLOBHeadersArray Headers;
  TkvIntArray BlobMap;
  TkvBLOBPartsArray FreeList;
};
TBlobImage DecodeBlobImage(platform::Bytes image, std::int64_t dataFileSize);

}  // namespace kvt
