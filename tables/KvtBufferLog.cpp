#include "tables/KvtBufferLog.h"

#include <algorithm>
#include <string>

#include "platform/Exception.h"
#include "platform/SystemMemory.h"
#include "tables/KvtTick.h"

namespace kvt {

std::size_t TkvBuffersArray::Add(std::vector<std::uint8_t> bytes) {
  total_ += std::int64_t(bytes.size());
  buffers_.push_back(std::move(bytes));
  return buffers_.size() - 1;
}

void TkvBuffersArray::Fill(std::size_t i, std::vector<std::uint8_t> bytes) {
  total_ += std::int64_t(bytes.size()) - std::int64_t(buffers_[i].size());
  buffers_[i] = std::move(bytes);
}

void TkvBuffersArray::Clear() {
  buffers_.clear();
  total_ = 0;
}

TkvBufferLogArray::TkvBufferLogArray(ksfs::TAbstractFile* recordFile, std::int64_t headerSize,
                                     std::int32_t recordSize, ksfs::TAbstractFile* blobFile,
                                     std::int32_t blockSize, TkvLogLimits limits)
    : tick(KvtTick),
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

std::size_t TkvBufferLogArray::ReserveBlob(std::int64_t maxBytes) {
  const std::size_t b = buffers_.Add({});
  entries_.push_back(Entry{tick(), lkBlob, -1, b, {}, std::max<std::int64_t>(maxBytes, 1)});
  ++unfilled_;
  reservedBytes_ += entries_.back().reserved;
  return entries_.size() - 1;
}

void TkvBufferLogArray::FillBlob(std::size_t entry, std::vector<std::uint8_t> bytes, std::vector<TkvLogPart> parts) {
  Entry& e = entries_.at(entry);
  if (e.reserved == 0) throw Exception("TkvBufferLogArray.FillBlob - the entry is not reserved.");
  reservedBytes_ -= e.reserved;
  e.reserved = 0;
  --unfilled_;
  buffers_.Fill(e.buffer, std::move(bytes));
  e.parts = std::move(parts);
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

namespace {

// Entries that continue each other in one file go out in one write of at most this many bytes:
// a container enciphers whole pages, so one write of a record's image costs a page's work.
constexpr std::size_t kRunBytes = std::size_t(1) << 20;
// Writes at most this far apart go out as one, the bytes between them read from the file.
constexpr std::int64_t kGapBytes = 8192;

}  // namespace

void TkvBufferLogArray::WriteRun(Run& run) {
  if (run.bytes.empty()) return;
  const std::int32_t want = std::int32_t(run.bytes.size());
  if (run.blob) {
    run.file->Seek(run.start, ksfs::soFromBeginning);
    const std::int32_t done = run.file->Write(run.bytes.data(), want);
    if (done != want)
      throw Exception("TkvBufferLogArray.FlushBuffers - error writing data to blob file, xx = " +
                      std::to_string(done) + ", bc = " + std::to_string(want));
  } else {
    if (run.file->Position() != run.start) run.file->Seek(run.start, ksfs::soFromBeginning);
    run.file->WriteBuffer(run.bytes.data(), want);
  }
  run.bytes.clear();
}

void TkvBufferLogArray::AddToRun(Run& run, std::int64_t at, const std::uint8_t* data, std::size_t n,
                                 std::size_t padding, std::size_t entry) {
  if (!run.bytes.empty()) {
    const std::int64_t end = run.start + std::int64_t(run.bytes.size());
    const std::int64_t gap = at - end;
    if (gap > 0 && gap <= kGapBytes && at <= run.fileSize &&
        run.bytes.size() + std::size_t(gap) + n + padding <= kRunBytes) {
      // A short stretch between two writes joins them: it is written back as the file has it.
      const std::size_t old = run.bytes.size();
      run.bytes.resize(old + std::size_t(gap));
      run.file->Seek(end, ksfs::soFromBeginning);
      run.file->ReadBuffer(run.bytes.data() + old, std::int32_t(gap));
    } else if (gap != 0 || run.bytes.size() + n + padding > kRunBytes) {
      WriteRun(run);
    }
  }
  if (run.bytes.empty()) {
    run.start = at;
    run.firstEntry = entry;
  }
  run.bytes.insert(run.bytes.end(), data, data + n);
  run.bytes.resize(run.bytes.size() + padding, 0);
}

namespace {

// One write of an entry: n bytes of data, then padding zero bytes, at a file offset.
struct Piece {
  std::int64_t at;
  const std::uint8_t* data;
  std::size_t n;
  std::size_t padding;
  std::size_t entry;
  std::int64_t End() const { return at + std::int64_t(n + padding); }
};

// The pieces by file offset when no two overlap (then the order they go out in cannot change
// the file); else as they are, in entry order.
void ByOffset(std::vector<Piece>& pieces) {
  std::vector<Piece> sorted(pieces);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });
  for (std::size_t k = 1; k < sorted.size(); ++k)
    if (sorted[k].at < sorted[k - 1].End()) return;
  pieces = std::move(sorted);
}

}  // namespace

// Each file gets its writes in file order (entry order when two would overlap), so the files
// end up as if every entry had been written alone, in the order made: a container rewrites a
// page for every write into it, and neighbours in one run share the work.
void TkvBufferLogArray::FlushBuffers() {
  if (unfilled_ > 0) throw Exception("TkvBufferLogArray.FlushBuffers - a blob value is not encoded yet.");
  std::vector<Piece> recordPieces, blobPieces;
  for (std::size_t i = written_; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    const auto& bytes = buffers_[e.buffer];
    if (e.kind == lkRecord) {
      recordPieces.push_back({headerSize_ + std::int64_t(e.target) * recordSize_, bytes.data(), bytes.size(), 0, i});
      continue;
    }
    if (blobFile_ == nullptr) throw Exception("TkvBufferLogArray.FlushBuffers - the table has no blob file.");
    std::size_t from = 0;
    for (const TkvLogPart& p : e.parts) {
      const std::int64_t want = std::int64_t(p.blockCount) * blockSize_;
      const std::int64_t have = std::max<std::int64_t>(0, std::int64_t(bytes.size()) - std::int64_t(from));
      const std::size_t take = std::size_t(std::min(want, have));
      // The value's last block: its bytes after the value are padding.
      blobPieces.push_back({std::int64_t(p.startBlock) * blockSize_, bytes.data() + from, take,
                            std::size_t(want) - take, i});
      from += take;
    }
  }
  ByOffset(recordPieces);
  ByOffset(blobPieces);
  // A failure keeps every entry: writing one again gives the same bytes.
  auto write = [&](ksfs::TAbstractFile* file, bool blob, const std::vector<Piece>& pieces) {
    if (pieces.empty()) return;
    Run run{file, blob, 0, 0, {}, file->Size()};
    for (const Piece& p : pieces) AddToRun(run, p.at, p.data, p.n, p.padding, p.entry);
    WriteRun(run);
  };
  write(recordFile_, false, recordPieces);
  write(blobFile_, true, blobPieces);
  Reset();
}

void TkvBufferLogArray::Reset() {
  entries_.clear();
  buffers_.Clear();
  newestRecord_.clear();
  written_ = 0;
  unfilled_ = 0;
  reservedBytes_ = 0;
}

}  // namespace kvt
