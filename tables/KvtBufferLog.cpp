#include "tables/KvtBufferLog.h"

#include <algorithm>
#include <string>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/SystemMemory.h"

namespace kvt {

std::size_t TkvBuffersArray::Add(std::vector<std::uint8_t> bytes) {
  total_ += std::int64_t(bytes.size());
  buffers_.push_back(std::move(bytes));
  return buffers_.size() - 1;
}

void TkvBuffersArray::Clear() {
  buffers_.clear();
  total_ = 0;
}

TkvBufferLogArray::TkvBufferLogArray(ksfs::TAbstractFile* recordFile, std::int64_t headerSize,
                                     std::int32_t recordSize, ksfs::TAbstractFile* blobFile,
                                     std::int32_t blockSize, TkvLogLimits limits)
    : tick(platform::TickCount),
      recordFile_(recordFile),
      headerSize_(headerSize),
      recordSize_(recordSize),
      blobFile_(blobFile),
      blockSize_(blockSize),
      limits_(limits) {
  if (limits_.maxBytes <= 0) limits_.maxBytes = std::int64_t(platform::AvailablePhysicalMemory() / 20) + 1;
}

void TkvBufferLogArray::LogRecord(std::int32_t physRecNo, std::span<const std::uint8_t> image) {
  const std::size_t b = buffers_.Add(std::vector<std::uint8_t>(image.begin(), image.end()));
  entries_.push_back(Entry{tick(), lkRecord, physRecNo, b, {}});
  newestRecord_[physRecNo] = entries_.size() - 1;
}

void TkvBufferLogArray::LogBlob(std::vector<std::uint8_t> bytes, std::vector<TkvLogPart> parts) {
  const std::size_t b = buffers_.Add(std::move(bytes));
  entries_.push_back(Entry{tick(), lkBlob, -1, b, std::move(parts)});
}

const std::uint8_t* TkvBufferLogArray::PendingRecord(std::int32_t physRecNo) const {
  auto it = newestRecord_.find(physRecNo);
  return it == newestRecord_.end() ? nullptr : buffers_[entries_[it->second].buffer].data();
}

bool TkvBufferLogArray::Due() const {
  if (entries_.size() <= written_) return false;
  if (buffers_.TotalSize() >= limits_.maxBytes) return true;
  if (std::int64_t(entries_.size()) >= limits_.maxEntries) return true;
  // Unsigned difference: the tick count wraps like the system's.
  return std::uint32_t(tick() - entries_[written_].tick) > limits_.maxAgeMs;
}

void TkvBufferLogArray::WriteRecord(const Entry& e) {
  const std::int64_t at = headerSize_ + std::int64_t(e.target) * recordSize_;
  if (recordFile_->Position() != at) recordFile_->Seek(at, ksfs::soFromBeginning);
  const auto& bytes = buffers_[e.buffer];
  recordFile_->WriteBuffer(bytes.data(), std::int32_t(bytes.size()));
}

void TkvBufferLogArray::WriteBlob(const Entry& e) {
  if (blobFile_ == nullptr) throw Exception("TkvBufferLogArray.FlushBuffers - the table has no blob file.");
  const auto& bytes = buffers_[e.buffer];
  std::size_t from = 0;
  std::vector<std::uint8_t> tail;
  for (const TkvLogPart& p : e.parts) {
    const std::int64_t want = std::int64_t(p.blockCount) * blockSize_;
    blobFile_->Seek(std::int64_t(p.startBlock) * blockSize_, ksfs::soFromBeginning);
    const std::int64_t have = std::max<std::int64_t>(0, std::int64_t(bytes.size()) - std::int64_t(from));
    const void* src = bytes.data() + from;
    if (have < want) {
      // The value's last block: its bytes after the value are padding.
      tail.assign(std::size_t(want), 0);
      std::copy(bytes.begin() + std::ptrdiff_t(from), bytes.end(), tail.begin());
      src = tail.data();
    }
    const std::int32_t done = blobFile_->Write(src, std::int32_t(want));
    if (done != want)
      throw Exception("TkvBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                      std::to_string(done) + ", bc = " + std::to_string(want));
    from += std::size_t(std::min(want, have));
  }
}

void TkvBufferLogArray::FlushBuffers() {
  while (written_ < entries_.size()) {
    const Entry& e = entries_[written_];
    if (e.kind == lkRecord)
      WriteRecord(e);
    else
      WriteBlob(e);
    ++written_;
  }
  Reset();
}

void TkvBufferLogArray::Reset() {
  entries_.clear();
  buffers_.Clear();
  newestRecord_.clear();
  written_ = 0;
}

}  // namespace kvt
