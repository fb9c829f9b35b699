// The write log of an open table: record images and blob data waiting to be written, in the
// order they were made. Reads see them (the newest pending image of a record wins over the
// file), and they go out in batches: when the log is due (too many entries, too many bytes,
// or its oldest entry older than a second) or when the table is flushed or closed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "container/files/AbstractFile.h"

namespace kvt {

// A run of consecutive blocks of the blob data file.
struct TkvLogPart {
  std::int32_t startBlock = 0;
  std::int32_t blockCount = 0;
};

// Owned copies of the pending bytes and their total size.
class TkvBuffersArray {
 public:
  std::size_t Add(std::vector<std::uint8_t> bytes);
  const std::vector<std::uint8_t>& operator[](std::size_t i) const { return buffers_[i]; }
  // Puts bytes in place of buffer i (which is empty).
  void Fill(std::size_t i, std::vector<std::uint8_t> bytes);
  std::size_t Count() const { return buffers_.size(); }
  std::int64_t TotalSize() const { return total_; }
  void Clear();

 private:
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::int64_t total_ = 0;
};

struct TkvLogLimits {
  std::int32_t maxEntries = 10000;
  std::uint32_t maxAgeMs = 1000;
  std::int64_t maxBytes = 0;  // 0: a twentieth of the available physical memory, plus 1
};

class TkvBufferLogArray {
 public:
  enum Kind : std::uint8_t { lkRecord = 0, lkBlob = 1 };

  // blobFile may be null for a table without blob fields.
  TkvBufferLogArray(ksfs::TAbstractFile* recordFile, std::int64_t headerSize, std::int32_t recordSize,
                    ksfs::TAbstractFile* blobFile, std::int32_t blockSize, TkvLogLimits limits = {});

  // A record image (enciphered already for an encrypted table), recordSize bytes.
  void LogRecord(std::int32_t physRecNo, std::span<const std::uint8_t> image);
  // Blob data: the bytes go to the parts in order, each part taking blockCount * blockSize
  // bytes of the buffer (the last part may be short of its last block's end: it is padded
  // with zero bytes when written).
  void LogBlob(std::vector<std::uint8_t> bytes, std::vector<TkvLogPart> parts);
  // A blob value whose stored bytes are still being made: its entry takes its place in the
  // log now (it counts and ages from now, as if logged whole), and FillBlob gives the bytes
  // and parts later. maxBytes bounds the bytes it will bring. Every reserved entry must be
  // filled before the log is written out.
  std::size_t ReserveBlob(std::int64_t maxBytes);
  void FillBlob(std::size_t entry, std::vector<std::uint8_t> bytes, std::vector<TkvLogPart> parts);
  std::int32_t Unfilled() const { return unfilled_; }
  // Whether the reserved entries, once filled, could make the log due by its size: only then
  // must they be filled before Due() is asked.
  bool MayBeDueBySize() const {
    return unfilled_ > 0 && buffers_.TotalSize() + reservedBytes_ >= limits_.maxBytes;
  }

  // The newest pending image of the record, or null.
  const std::uint8_t* PendingRecord(std::int32_t physRecNo) const;

  // Entries pending, bytes pending, and whether the log must be written out now.
  std::int32_t Count() const { return std::int32_t(entries_.size()); }
  std::int64_t TotalBytes() const { return buffers_.TotalSize(); }
  bool Due() const;

  // Writes every entry, then empties the log; the files end as if the entries were written
  // one by one in the order made. A failure leaves what was written on disk and every entry
  // in the log (written again, they give the same bytes).
  void FlushBuffers();

  const TkvLogLimits& Limits() const { return limits_; }
  // The clock the age rule reads (milliseconds; tests replace it).
  std::function<std::uint32_t()> tick;

 private:
  struct Entry {
    std::uint32_t tick;
    Kind kind;
    std::int32_t target;  // physRecNo for records
    std::size_t buffer;
    std::vector<TkvLogPart> parts;
    std::int64_t reserved = 0;  // bytes bound of an entry not filled yet
  };
  // Bytes that go to one stretch of one file.
  struct Run {
    ksfs::TAbstractFile* file;
    bool blob;
    std::int64_t start = 0;
    std::size_t firstEntry = 0;
    std::vector<std::uint8_t> bytes;
    std::int64_t fileSize = 0;  // when the flush began: stretches read back lie below it
  };
  void WriteRun(Run& run);
  void AddToRun(Run& run, std::int64_t at, const std::uint8_t* data, std::size_t n, std::size_t padding,
                std::size_t entry);
  void Reset();

  ksfs::TAbstractFile* recordFile_;
  std::int64_t headerSize_;
  std::int32_t recordSize_;
  ksfs::TAbstractFile* blobFile_;
  std::int32_t blockSize_;
  TkvLogLimits limits_;
  std::vector<Entry> entries_;
  std::size_t written_ = 0;  // entries already written by a flush that failed later on
  TkvBuffersArray buffers_;
  std::unordered_map<std::int32_t, std::size_t> newestRecord_;  // physRecNo -> entry
  std::int32_t unfilled_ = 0;
  std::int64_t reservedBytes_ = 0;
};

}  // namespace kvt
