// The blob file (".blb") and the per-field caches through which a record's blob values are
// staged until the record is posted.
//
// The file is a sequence of blocks of one size B; block k starts at k x B and positions are
// byte offsets of blocks.
//   Block 0 (header): 0 int32 B, 4 int32 first free block (-1 none), rest zero.
//   Other blocks, 24-byte header then B-24 payload bytes:
//     offset  used block                               free block
//     0       next block of the value (-1 last)        -1
//     4       previous block (-1 first)                -1
//     8       payload bytes used (B-24 but in last)    -1
//     12      owner record (first block), else -1     -1
//     16      total length of the value                next free block (-1 end)
//     20      field number                             -1
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/File.h"

namespace flat {

inline constexpr std::int32_t kBlobBlockHeader = 24;
inline constexpr std::size_t kBhNext = 0, kBhPrev = 4, kBhUsed = 8, kBhOwner = 12, kBhTotal = 16,
                             kBhField = 20;
inline constexpr std::size_t kBlobHdrBlockSize = 0, kBlobHdrFirstFree = 4;
// The free space of a writable blob file stays between these bounds.
inline constexpr std::size_t kBlobGrowth = 5;
inline constexpr std::size_t kBlobMaxFree = 10;
inline constexpr std::size_t kBlobCompactMin = 6;
// Block sizes this engine accepts from an existing file.
inline constexpr std::int32_t kBlobMaxBlockSize = 1 << 24;

class TBlobFile {
 public:
  // Sets record recNo's reference of field to pos (compaction moves first blocks).
  using SetReferenceFn = std::function<void(std::int32_t recNo, int field, std::int32_t pos)>;

  TBlobFile() = default;
  TBlobFile(const TBlobFile&) = delete;
  TBlobFile& operator=(const TBlobFile&) = delete;
  ~TBlobFile();

  // Throws EBlobError "Internal error in blob access" for a missing or damaged file.
  void Open(const std::string& path, bool readOnly, SetReferenceFn setReference);
  // Compacts a writable file holding more than ten free blocks; never throws.
  void Close();
  bool IsOpen() const { return file_ != nullptr; }
  void Clear();

  std::vector<std::uint8_t> ReadValue(std::int32_t pos, std::int32_t recNo, int* field = nullptr);
  std::int32_t WriteNewValue(platform::Bytes data, int field, std::int32_t recNo);
  std::int32_t RewriteValue(std::int32_t pos, platform::Bytes data);
  void FreeValue(std::int32_t pos);
  void SetOwner(std::int32_t pos, std::int32_t recNo);
  void Compact();

  std::int32_t BlockSize() const { return blockSize_; }
  std::int32_t PayloadSize() const { return blockSize_ - kBlobBlockHeader; }
  const std::vector<std::int32_t>& FreeList() const { return freeList_; }
  std::int64_t FileLength() const;
  bool ReadOnly() const { return readOnly_; }
  // Joining blank free blocks into neighbouring writes is on by default; with it off every
  // block goes out on its own as before, which a comparison run uses.
  void SetJoinBlankBlocks(bool on) { joinBlank_ = on; }

 private:
  struct BlockHeader {
    std::int32_t next, prev, used, owner, total, field;
  };
  [[noreturn]] static void Fail();
  void Validate(std::int32_t pos) const;
  BlockHeader ReadHeader(std::int32_t pos);
  void WriteHeader(std::int32_t pos, const BlockHeader& h);
  void WriteFreeBlock(std::int32_t pos, std::int32_t nextFree);
  void SetFirstFree(std::int32_t pos);
  void Grow();
  void EnsureFree();
  void InsertFree(std::int32_t pos);  // at its ascending place, linked into the file's chain
  std::int32_t WriteChain(platform::Bytes data, int field, std::int32_t owner, std::int32_t prev,
                          std::int32_t total);
  bool InFreeList(std::int32_t pos) const;

  std::unique_ptr<platform::File> file_;
  std::int64_t length_ = 0;  // only this object changes the file while it is open
  std::int32_t blockSize_ = 0;
  bool readOnly_ = true;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::int32_t> freeList_;  // ascending
  // Free blocks this object grew and nobody has used since (ascending, all in freeList_):
  // their whole image is known, header from the list and zero payload, so a write may pass
  // over them to join neighbouring blocks into one transfer without changing the file.
  std::vector<std::int32_t> blankFree_;
  bool joinBlank_ = true;
  std::vector<std::uint8_t> run_;  // the blocks of one write
  SetReferenceFn setReference_;
};

// One cache per blob field: the whole value of one record's field, staged until posted.
struct TBlob {
  enum State { NotLoaded = 0, Loaded = 1, Changed = 2 };
  int Field = -1;
  std::int32_t Owner = -1;
  std::vector<std::uint8_t> Data;
  State CacheState = NotLoaded;

  std::size_t Size() const { return Data.size(); }
  // Copies up to count bytes from position pos; returns the count copied.
  std::size_t Read(std::size_t pos, void* out, std::size_t count) const;
  // Writes count bytes at pos, growing the value; marks the cache changed.
  void Write(std::size_t pos, const void* in, std::size_t count);
  void Truncate(std::size_t size);
  void Reset() {
    CacheState = NotLoaded;
    Owner = -1;
    Data.clear();
  }
};

}  // namespace flat
