/*
 * Converts the blob headers, record map and free list to and from one flat byte image. Encoding
 * counts the parts first so that a single allocation fits, then fills headers and part lists
 * through two separate cursors. Decoding checks the counts against the bytes present before it
 * sizes anything, then checks each part against the data file and finally looks for blocks named
 * twice. Damage found in decoding leaves as an exception, so the caller gets a complete image or
 * none.
 */
#include "tables/KvtBlobFormat.h"

#include <algorithm>
#include <limits>

namespace kvt {

// Growth is reserved by hand: with the step at 1000, the first call reserves room for 1000 and the
// step becomes 2000, then 4000, 8000 and 10000, where it stays. A request larger than the step
// reserves n instead, so the room suffices. References obtained through operator[] may dangle
// after this call.
std::int32_t TkvBLOBHeadersArray::AddEmpty(std::size_t n) {
  const std::size_t first = items_.size();
  if (first + n > items_.capacity()) {
    items_.reserve(items_.capacity() + std::max(step_, n));
    if (step_ < 10000) step_ = std::min<std::size_t>(step_ * 2, 10000);
  }
  items_.resize(first + n);
  return static_cast<std::int32_t>(first);
}

namespace {

void PutPart(std::uint8_t* p, const TkvBlobPart& part) {
  platform::StoreI32(p, part.StartBlock);
  platform::StoreI32(p + 4, part.BlockCount);
}

[[noreturn]] void Damaged(const char* what) { throw EBlobImageDamaged(what); }

// Up to this many blocks a bit per block finds a block named twice; beyond, the parts are
// sorted by their first block and neighbours compared.
constexpr std::int64_t kBlockBitmapLimit = std::int64_t(1) << 27;

// Whether two parts of the image (free list included) name one block; every part lies in
// 0 .. totalBlocks - 1 already.
bool SharesBlocks(const TBlobImage& image, std::int64_t totalBlocks) {
  // The bitmap costs at most 16 MiB at the limit. The word count rounds up: 65 blocks need two
  // words.
  if (totalBlocks <= kBlockBitmapLimit) {
    std::vector<std::uint64_t> taken(std::size_t((totalBlocks + 63) / 64), 0);
    // Marks the blocks of one part and returns false at the first one already marked. Block 70 is
    // bit 6 of word 1.
    const auto take = [&](const TkvBlobPart& part) {
      const std::int64_t end = std::int64_t(part.StartBlock) + part.BlockCount;
      for (std::int64_t b = part.StartBlock; b < end; ++b) {
        std::uint64_t& word = taken[std::size_t(b >> 6)];
        const std::uint64_t bit = std::uint64_t(1) << (b & 63);
        if (word & bit) return false;
        word |= bit;
      }
      return true;
    };
    for (const TkvBlobPart& part : image.FreeList)
      if (!take(part)) return true;
    for (std::size_t i = 0; i < image.Headers.Count(); ++i)
      for (const TkvBlobPart& part : image.Headers[i].Parts)
        if (!take(part)) return true;
    return false;
  }
  std::vector<TkvBlobPart> all(image.FreeList);
  for (std::size_t i = 0; i < image.Headers.Count(); ++i)
    all.insert(all.end(), image.Headers[i].Parts.begin(), image.Headers[i].Parts.end());
  std::sort(all.begin(), all.end(),
            [](const TkvBlobPart& a, const TkvBlobPart& b) { return a.StartBlock < b.StartBlock; });
  // Parts have at least one block, so once they are sorted an overlap anywhere shows up between
  // some pair of neighbours. A part of 4 blocks from 0 ends at 4: a next start of 3 is shared, a
  // start of 4 is not. The sum is 64-bit because start plus count may pass the int32 range.
  for (std::size_t i = 1; i < all.size(); ++i)
    if (std::int64_t(all[i - 1].StartBlock) + all[i - 1].BlockCount > all[i].StartBlock) return true;
  return false;
}

}  // namespace

// The headers are not const because their PartListOffset is updated on the way. Two records with
// one field, three parts in use and one free part give 24 + 64 + 24 + 8 = 120 bytes.
std::vector<std::uint8_t> EncodeBlobImage(TBlobFileHeader header, TkvBLOBHeadersArray& headers,
                                          std::span<const std::int32_t> blobMap, const TkvBLOBPartsArray& freeList) {
  const std::size_t fields = header.BlobFieldCount > 0 ? std::size_t(header.BlobFieldCount) : 0;
  const std::size_t headerCount = blobMap.size() * fields;
  std::size_t partCount = 0;
  for (std::int32_t first : blobMap)
    for (std::size_t f = 0; f < fields; ++f) {
      // The map decides the order of the headers in the image, whatever their order in the array.
      // Each entry must have a full set of fields behind it.
      const TkvBLOBHeader& h = headers[std::size_t(first) + f];
      if (!h.Empty()) partCount += h.Parts.size();
    }
  const std::size_t size = kBlobFileHeaderSize + headerCount * kBlobHeaderSize + partCount * kBlobPartSize +
                           freeList.size() * kBlobPartSize;
  // Part list offsets and the size word of the file are int32, so the whole image has to stay
  // within that range.
  if (size > std::size_t(std::numeric_limits<std::int32_t>::max()))
    throw Exception("TKorvelDataManager.SaveBLOBHeaders - blob headers do not fit in 2 GB.");
  std::vector<std::uint8_t> image(size, 0);
  std::uint8_t* p = image.data();
  // Both counts come from the lists actually written, not from what the caller left in the header.
  header.FreePartCount = static_cast<std::int32_t>(freeList.size());
  header.RecordCount = static_cast<std::int32_t>(blobMap.size());
  platform::StoreI32(p, header.BlockSize);
  platform::StoreI32(p + 4, header.FreePartCount);
  platform::StoreI32(p + 8, header.BlobFieldCount);
  platform::StoreI32(p + 12, header.RecordCount);
  platform::StoreF64(p + 16, header.Version);

  std::uint8_t* at = p + kBlobFileHeaderSize;
  // Part lists start right behind the last header, at 24 + 2 * 32 = 88 for two headers.
  std::size_t partOffset = kBlobFileHeaderSize + headerCount * kBlobHeaderSize;
  for (std::int32_t first : blobMap)
    for (std::size_t f = 0; f < fields; ++f, at += kBlobHeaderSize) {
      TkvBLOBHeader& h = headers[std::size_t(first) + f];
      h.PartListOffset = static_cast<std::int32_t>(partOffset);
      platform::StoreI32(at + 4, h.PartListOffset);
      if (h.Empty()) continue;  // the rest stays zero: no parts, no size, no check
      platform::StoreI32(at, static_cast<std::int32_t>(h.Parts.size()));
      platform::StoreI32(at + 8, h.StoredSize);
      platform::StoreI32(at + 12, h.ValueSize);
      platform::StoreShortString(at + 16, kBlobCheckSlot, h.Check);
      for (const TkvBlobPart& part : h.Parts) {
        // Headers are skipped by the same Empty() test as in the counting pass; were the two to
        // differ, this cursor would miss the end of the buffer.
        PutPart(p + partOffset, part);
        partOffset += kBlobPartSize;
      }
    }
  for (const TkvBlobPart& part : freeList) {
    PutPart(p + partOffset, part);
    partOffset += kBlobPartSize;
  }
  return image;
}

TBlobImage DecodeBlobImage(platform::Bytes image, std::int64_t dataFileSize) {
  TBlobImage out;
  if (image.size() < kBlobFileHeaderSize) Damaged("the image is shorter than its header");
  const std::uint8_t* p = image.data();
  TBlobFileHeader& fh = out.Header;
  fh.BlockSize = platform::LoadI32(p);
  fh.FreePartCount = platform::LoadI32(p + 4);
  fh.BlobFieldCount = platform::LoadI32(p + 8);
  fh.RecordCount = platform::LoadI32(p + 12);
  fh.Version = platform::LoadF64(p + 16);
  if (fh.BlockSize <= 0 || fh.BlockSize > kMaxBlobBlockSize) Damaged("block size");
  if (fh.FreePartCount < 0 || fh.BlobFieldCount < 0 || fh.RecordCount < 0) Damaged("negative count");
  // Records without blob fields have no business in this file.
  if (fh.RecordCount > 0 && fh.BlobFieldCount == 0) Damaged("records without blob fields");
  // A partial block at the end of the data file is not counted: 1300 bytes at 512 make 2 blocks.
  const std::int64_t totalBlocks = dataFileSize / fh.BlockSize;
  if (totalBlocks > std::numeric_limits<std::int32_t>::max()) Damaged("T.bdf too large");
  out.Headers.TotalBlocks = static_cast<std::int32_t>(totalBlocks);

  // Checks the part's values but not the offset it is read from; callers must have bounded that
  // already.
  const auto readPart = [&](std::size_t offset) {
    TkvBlobPart part{platform::LoadI32(p + offset), platform::LoadI32(p + offset + 4)};
    if (part.StartBlock < 0 || part.BlockCount <= 0 || std::int64_t(part.StartBlock) + part.BlockCount > totalBlocks)
      Damaged("a part lies outside T.bdf");
    return part;
  };

  // Both products stay far below 2^64: the counts are 31-bit.
  const std::uint64_t headerCount = std::uint64_t(fh.RecordCount) * std::uint64_t(fh.BlobFieldCount);
  const std::uint64_t freeBytes = std::uint64_t(fh.FreePartCount) * kBlobPartSize;
  const std::uint64_t room = image.size() - kBlobFileHeaderSize;
  // The division has to come first: headerCount can come near 2^62, and multiplying that by 32
  // would wrap and could pass the second test.
  if (headerCount > room / kBlobHeaderSize || headerCount * kBlobHeaderSize + freeBytes > room) Damaged("counts");
  // The free list is found from the end of the image, and the part lists of values must stop
  // before it.
  const std::size_t partsEnd = image.size() - std::size_t(freeBytes);

  out.Headers.AddEmpty(std::size_t(headerCount));
  out.BlobMap.SetCount(fh.RecordCount);
  for (std::int32_t r = 0; r < fh.RecordCount; ++r) out.BlobMap[r] = r * fh.BlobFieldCount;

  const std::uint8_t* at = p + kBlobFileHeaderSize;
  for (std::size_t i = 0; i < headerCount; ++i, at += kBlobHeaderSize) {
    TkvBLOBHeader& h = out.Headers[i];
    const std::int32_t partCount = platform::LoadI32(at);
    h.PartListOffset = platform::LoadI32(at + 4);
    h.StoredSize = platform::LoadI32(at + 8);
    h.ValueSize = platform::LoadI32(at + 12);
    // An empty value's offset and check are whatever the writer left; they are not used.
    if (partCount <= 0 || h.StoredSize <= 0) {
      h.PartListOffset = 0;
      h.StoredSize = 0;
      h.ValueSize = 0;
      continue;
    }
    if (h.ValueSize < 0) Damaged("value size");
    // The cast only widens the bits; a negative offset is refused by the sign test in the next
    // condition.
    const std::uint64_t listStart = std::uint64_t(std::uint32_t(h.PartListOffset));
    if (h.PartListOffset < 0 || listStart + std::uint64_t(partCount) * kBlobPartSize > partsEnd)
      Damaged("a part list lies outside the image");
    h.PartCount = partCount;
    h.Check = platform::LoadShortString(at + 16, kBlobCheckSlot);
    // partCount is bounded by the image size at this point, so a damaged count cannot ask for an
    // enormous reservation.
    h.Parts.reserve(std::size_t(partCount));
    std::int64_t blocks = 0;
    for (std::int32_t k = 0; k < partCount; ++k) {
      h.Parts.push_back(readPart(std::size_t(listStart) + std::size_t(k) * kBlobPartSize));
      // The sum is capped at the int32 maximum, which keeps the product with the block size within
      // 64 bits.
      blocks = std::min<std::int64_t>(blocks + h.Parts.back().BlockCount, std::numeric_limits<std::int32_t>::max());
    }
    // Two blocks of 512 can hold 1024 stored bytes; a StoredSize of 1025 is refused.
    if (blocks * fh.BlockSize < h.StoredSize) Damaged("a value is larger than its blocks");
  }
  out.FreeList.reserve(std::size_t(fh.FreePartCount));
  for (std::size_t k = 0; k < std::size_t(fh.FreePartCount); ++k)
    out.FreeList.push_back(readPart(partsEnd + k * kBlobPartSize));
  // A block named twice would be handed out while still in use: the next write would
  // overwrite another value.
  if (SharesBlocks(out, totalBlocks)) Damaged("two parts share a block");
  return out;
}

}  // namespace kvt
