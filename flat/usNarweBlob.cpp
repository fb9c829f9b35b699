#include "flat/usNarweBlob.h"

#include <algorithm>
#include <cstring>

#include "flat/usNarweConst.h"

namespace flat {

using platform::LoadI32;
using platform::StoreI32;

TBlobFile::~TBlobFile() { Close(); }

void TBlobFile::Fail() { throw EBlobError(kMsgBlobInternal); }

std::int64_t TBlobFile::FileLength() const { return file_ ? length_ : 0; }

bool TBlobFile::InFreeList(std::int32_t pos) const {
  return std::binary_search(freeList_.begin(), freeList_.end(), pos);
}

// Positions are whole blocks behind the header that lie inside the file; anything else
// (including a misaligned position, which would make writes straddle two blocks) is damage.
void TBlobFile::Validate(std::int32_t pos) const {
  if (pos < blockSize_ || pos % blockSize_ != 0 || std::int64_t(pos) > FileLength() - blockSize_) Fail();
}

TBlobFile::BlockHeader TBlobFile::ReadHeader(std::int32_t pos) {
  std::uint8_t h[kBlobBlockHeader];
  if (file_->ReadAt(std::uint64_t(pos), h, sizeof h) != std::int64_t(sizeof h)) Fail();
  return {LoadI32(h + kBhNext), LoadI32(h + kBhPrev),  LoadI32(h + kBhUsed),
          LoadI32(h + kBhOwner), LoadI32(h + kBhTotal), LoadI32(h + kBhField)};
}

void TBlobFile::WriteHeader(std::int32_t pos, const BlockHeader& b) {
  std::uint8_t h[kBlobBlockHeader];
  StoreI32(h + kBhNext, b.next);
  StoreI32(h + kBhPrev, b.prev);
  StoreI32(h + kBhUsed, b.used);
  StoreI32(h + kBhOwner, b.owner);
  StoreI32(h + kBhTotal, b.total);
  StoreI32(h + kBhField, b.field);
  if (file_->WriteAt(std::uint64_t(pos), h, sizeof h) != std::int64_t(sizeof h)) Fail();
}

void TBlobFile::WriteFreeBlock(std::int32_t pos, std::int32_t nextFree) {
  WriteHeader(pos, {-1, -1, -1, -1, nextFree, -1});
}

void TBlobFile::SetFirstFree(std::int32_t pos) {
  std::uint8_t w[4];
  StoreI32(w, pos);
  if (file_->WriteAt(kBlobHdrFirstFree, w, 4) != 4) Fail();
}

void TBlobFile::Open(const std::string& path, bool readOnly, SetReferenceFn setReference) {
  Close();
  file_ = platform::File::Open(path, readOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite,
                               platform::FileShare::DenyNone, platform::FileDisposition::OpenExisting);
  if (!file_) Fail();
  readOnly_ = readOnly;
  setReference_ = std::move(setReference);
  blankFree_.clear();
  length_ = file_->Size();
  try {
    std::uint8_t b[4];
    if (file_->ReadAt(0, b, 4) != 4) Fail();
    blockSize_ = LoadI32(b);
    if (blockSize_ <= kBlobBlockHeader || blockSize_ > kBlobMaxBlockSize || FileLength() < blockSize_) Fail();
    buffer_.assign(std::size_t(blockSize_), 0);
    if (file_->ReadAt(0, buffer_.data(), buffer_.size()) != std::int64_t(buffer_.size())) Fail();
    // The chain ends at a position of 0 or below (the header block is never free), outside
    // the file, or at a block that is not free. A longer chain than the free space ever
    // holds, or one that comes back to a block, is damage.
    std::vector<std::int32_t> chain;
    std::int32_t pos = LoadI32(buffer_.data() + kBlobHdrFirstFree);
    while (pos > 0 && pos % blockSize_ == 0 && std::int64_t(pos) <= FileLength() - blockSize_) {
      BlockHeader h = ReadHeader(pos);
      if (h.used >= 0) break;
      if (std::find(chain.begin(), chain.end(), pos) != chain.end()) Fail();
      chain.push_back(pos);
      if (chain.size() > kBlobMaxFree) Fail();
      pos = h.total;
    }
    freeList_ = chain;
    std::sort(freeList_.begin(), freeList_.end());
    if (!readOnly_) {
      if (freeList_ != chain || pos > 0) {
        // Put the file's chain in list order so later links stay consistent.
        for (std::size_t i = 0; i < freeList_.size(); ++i)
          WriteFreeBlock(freeList_[i], i + 1 < freeList_.size() ? freeList_[i + 1] : -1);
        SetFirstFree(freeList_.empty() ? -1 : freeList_.front());
      }
      if (freeList_.size() < kBlobGrowth) Grow();
    }
  } catch (...) {
    file_.reset();
    freeList_.clear();
    throw;
  }
}

void TBlobFile::Close() {
  if (!file_) return;
  try {
    if (!readOnly_ && freeList_.size() > kBlobMaxFree) Compact();
  } catch (...) {
  }
  file_.reset();
  freeList_.clear();
  blankFree_.clear();
  buffer_.clear();
}

void TBlobFile::Clear() {
  if (!file_ || readOnly_) Fail();
  std::fill(buffer_.begin(), buffer_.end(), 0);
  StoreI32(buffer_.data() + kBlobHdrBlockSize, blockSize_);
  StoreI32(buffer_.data() + kBlobHdrFirstFree, -1);
  if (file_->WriteAt(0, buffer_.data(), buffer_.size()) != std::int64_t(buffer_.size())) Fail();
  if (!file_->SetSize(std::uint64_t(blockSize_))) Fail();
  length_ = blockSize_;
  freeList_.clear();
  blankFree_.clear();
}

void TBlobFile::Grow() {
  if (readOnly_) Fail();
  const std::int64_t len = FileLength();
  // A file cut inside a block still grows on block boundaries.
  const std::int64_t start = (len + blockSize_ - 1) / blockSize_ * blockSize_;
  if (start + std::int64_t(kBlobGrowth) * blockSize_ > INT32_MAX) Fail();
  std::vector<std::uint8_t> run(std::size_t(blockSize_) * kBlobGrowth, 0);
  for (std::size_t i = 0; i < kBlobGrowth; ++i) {
    std::uint8_t* b = run.data() + i * std::size_t(blockSize_);
    const std::int32_t pos = std::int32_t(start + std::int64_t(i) * blockSize_);
    if (InFreeList(pos)) Fail();
    StoreI32(b + kBhNext, -1);
    StoreI32(b + kBhPrev, -1);
    StoreI32(b + kBhUsed, -1);
    StoreI32(b + kBhOwner, -1);
    StoreI32(b + kBhTotal, i + 1 < kBlobGrowth ? pos + blockSize_ : -1);
    StoreI32(b + kBhField, -1);
  }
  if (file_->WriteAt(std::uint64_t(start), run.data(), run.size()) != std::int64_t(run.size())) Fail();
  length_ = std::max(length_, start + std::int64_t(run.size()));
  const std::int32_t first = std::int32_t(start);
  if (!freeList_.empty())
    WriteFreeBlock(freeList_.back(), first);
  else
    SetFirstFree(first);
  for (std::size_t i = 0; i < kBlobGrowth; ++i) {
    freeList_.push_back(first + std::int32_t(i) * blockSize_);
    blankFree_.push_back(freeList_.back());
  }
}

void TBlobFile::EnsureFree() {
  if (freeList_.size() < kBlobGrowth) Grow();
}

std::int32_t TBlobFile::WriteChain(platform::Bytes data, int field, std::int32_t owner, std::int32_t prev,
                                   std::int32_t total) {
  const std::size_t payload = std::size_t(PayloadSize());
  const std::size_t bs = std::size_t(blockSize_);
  const std::size_t need = (data.size() + payload - 1) / payload;

  // Plan the blocks first: the free list grows by five whenever fewer than five are free
  // before a block is taken, and blocks are taken from its front. Planning lets the blocks
  // a value takes right after growing be written once, as used blocks, and every block
  // touched go out in as few writes as their positions allow; the file ends up exactly as
  // growing and taking one block at a time would leave it.
  // Until the chain is written whole, no free block counts as blank: a failed write leaves
  // the file in an unknown state.
  std::vector<std::int32_t> blank = std::move(blankFree_);
  blankFree_.clear();
  // Growth adds at most five blocks per block taken.
  const std::size_t most = freeList_.size() + (need + 1) * kBlobGrowth;
  std::vector<std::int32_t> list;
  list.reserve(most);
  list = freeList_;
  std::size_t head = 0;
  std::vector<std::int32_t> grown;
  grown.reserve(most);
  std::int64_t end = (length_ + blockSize_ - 1) / blockSize_ * blockSize_;
  const std::int32_t oldTail = list.empty() ? -1 : list.back();
  std::vector<std::int32_t> taken;
  taken.reserve(need);
  for (std::size_t k = 0; k < need; ++k) {
    if (list.size() - head < kBlobGrowth) {
      if (readOnly_ || end + std::int64_t(kBlobGrowth) * blockSize_ > INT32_MAX) Fail();
      for (std::size_t i = 0; i < kBlobGrowth; ++i) {
        const std::int32_t pos = std::int32_t(end + std::int64_t(i) * blockSize_);
        if (InFreeList(pos)) Fail();
        list.push_back(pos);
        grown.push_back(pos);
      }
      end += std::int64_t(kBlobGrowth) * blockSize_;
    }
    taken.push_back(list[head++]);
  }

  struct Piece {
    std::int32_t pos;
    std::size_t index;  // into taken (used block) or, from taken.size() on, into list (free)
  };
  std::vector<Piece> pieces;
  pieces.reserve(most + need);
  for (std::size_t k = 0; k < taken.size(); ++k) pieces.push_back({taken[k], k});
  for (std::size_t i = head; i < list.size(); ++i)
    if (!grown.empty() && list[i] >= grown.front()) pieces.push_back({list[i], taken.size() + i});
  // A block that was the last free one before growing and is still free now links to the
  // first grown block.
  const bool relinkTail = !grown.empty() && oldTail >= 0 &&
                          std::find(list.begin() + std::ptrdiff_t(head), list.end(), oldTail) != list.end();
  const auto isBlank = [&](std::int32_t pos) { return std::binary_search(blank.begin(), blank.end(), pos); };
  // Blank free blocks that stay free lie between the blocks written anyway: written as they
  // are (the tail with its new link), they join those blocks into fewer transfers.
  bool tailInRun = false;
  if (joinBlank_ && !pieces.empty() && !blank.empty()) {
    const auto [lowest, highest] = std::minmax_element(
        pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.pos < b.pos; });
    const std::int32_t from = lowest->pos, to = highest->pos;
    for (std::size_t i = head; i < list.size(); ++i) {
      const std::int32_t pos = list[i];
      const bool isGrown = !grown.empty() && pos >= grown.front();
      if (isGrown || pos <= from || pos >= to || !isBlank(pos)) continue;
      pieces.push_back({pos, taken.size() + i});
      if (pos == oldTail) tailInRun = true;
    }
  }
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.pos < b.pos; });

  std::vector<std::uint8_t>& run = run_;  // kept between calls: a value's run is a few blocks
  run.clear();
  std::int32_t runStart = -1;
  auto flush = [&] {
    if (!run.empty() && file_->WriteAt(std::uint64_t(runStart), run.data(), run.size()) != std::int64_t(run.size()))
      Fail();
    run.clear();
  };
  for (const Piece& pc : pieces) {
    if (run.empty() || std::int64_t(pc.pos) != std::int64_t(runStart) + std::int64_t(run.size())) {
      flush();
      runStart = pc.pos;
    }
    run.resize(run.size() + bs, 0);
    std::uint8_t* b = run.data() + run.size() - bs;
    if (pc.index < taken.size()) {
      const std::size_t k = pc.index;
      const std::size_t at = k * payload;
      const std::size_t chunk = std::min(payload, data.size() - at);
      StoreI32(b + kBhNext, k + 1 < taken.size() ? taken[k + 1] : -1);
      StoreI32(b + kBhPrev, k ? taken[k - 1] : prev);
      StoreI32(b + kBhUsed, std::int32_t(chunk));
      StoreI32(b + kBhOwner, k == 0 ? owner : -1);
      StoreI32(b + kBhTotal, total);
      StoreI32(b + kBhField, field);
      std::memcpy(b + kBlobBlockHeader, data.data() + at, chunk);
    } else {
      const std::size_t i = pc.index - taken.size();
      for (std::size_t off : {kBhNext, kBhPrev, kBhUsed, kBhOwner, kBhField}) StoreI32(b + off, -1);
      StoreI32(b + kBhTotal, i + 1 < list.size() ? list[i + 1] : -1);
    }
  }
  flush();
  if (relinkTail && !tailInRun) WriteFreeBlock(oldTail, grown.front());
  freeList_.assign(list.begin() + std::ptrdiff_t(head), list.end());
  if (!grown.empty()) length_ = std::max(length_, end);
  SetFirstFree(freeList_.empty() ? -1 : freeList_.front());
  blankFree_.reserve(freeList_.size());
  for (std::int32_t pos : freeList_)
    if ((!grown.empty() && pos >= grown.front()) || isBlank(pos)) blankFree_.push_back(pos);
  return taken.empty() ? -1 : taken.front();
}

std::int32_t TBlobFile::WriteNewValue(platform::Bytes data, int field, std::int32_t recNo) {
  if (!file_ || readOnly_) Fail();
  if (data.empty()) return -1;
  if (data.size() > std::size_t(INT32_MAX)) Fail();
  return WriteChain(data, field, recNo, -1, std::int32_t(data.size()));
}

std::vector<std::uint8_t> TBlobFile::ReadValue(std::int32_t pos, std::int32_t recNo, int* field) {
  if (!file_) Fail();
  Validate(pos);
  BlockHeader h = ReadHeader(pos);
  if (h.owner != recNo || h.used < 0 || h.total < 0 || h.total > FileLength()) Fail();
  if (field) *field = h.field;
  const std::size_t payload = std::size_t(PayloadSize());
  const std::size_t total = std::size_t(h.total);
  const std::size_t maxBlocks = total == 0 ? 1 : (total + payload - 1) / payload;
  std::vector<std::uint8_t> out(total);
  std::size_t got = 0;
  std::size_t blocks = 0;
  for (std::int32_t at = pos; at >= 0;) {
    if (blocks > 0) Validate(at);
    if (++blocks > maxBlocks) Fail();
    if (file_->ReadAt(std::uint64_t(at), buffer_.data(), buffer_.size()) != std::int64_t(buffer_.size())) Fail();
    const std::int32_t used = LoadI32(buffer_.data() + kBhUsed);
    if (used < 0 || std::size_t(used) > payload || got + std::size_t(used) > total) Fail();
    if (used > 0) std::memcpy(out.data() + got, buffer_.data() + kBlobBlockHeader, std::size_t(used));
    got += std::size_t(used);
    at = LoadI32(buffer_.data() + kBhNext);
  }
  if (got != total) Fail();
  return out;
}

std::int32_t TBlobFile::RewriteValue(std::int32_t pos, platform::Bytes data) {
  if (!file_ || readOnly_ || data.empty() || data.size() > std::size_t(INT32_MAX)) Fail();
  Validate(pos);
  const BlockHeader first = ReadHeader(pos);
  if (first.used < 0 || first.total < 0) Fail();
  const std::size_t payload = std::size_t(PayloadSize());
  const std::size_t n = data.size();
  const std::size_t a = std::max<std::size_t>(1, (std::size_t(first.total) + payload - 1) / payload);
  const std::size_t b = (n + payload - 1) / payload;
  const std::size_t keep = std::min(a, b);
  const std::int32_t total = std::int32_t(n);

  std::int32_t at = pos;
  std::size_t off = 0;
  for (std::size_t i = 0; i < keep; ++i) {
    if (i > 0) Validate(at);
    // The first block's header was read above, and nothing has been written since.
    BlockHeader h = i == 0 ? first : ReadHeader(at);
    if (h.used < 0) Fail();
    const std::size_t chunk = std::min(payload, n - off);
    const bool lastKept = i + 1 == keep;
    std::int32_t next = h.next;
    if (lastKept) {
      if (b > a) {
        // The old chain must end here, or its tail would be lost behind the new blocks.
        if (h.next >= 0) Fail();
        // Every block of the value carries the whole length, the appended ones too.
        next = WriteChain(data.subspan(off + chunk), h.field, -1, at, total);
      } else if (b < a) {
        next = -1;
      } else {
        next = -1;
      }
    }
    std::fill(buffer_.begin(), buffer_.end(), 0);
    std::uint8_t* blk = buffer_.data();
    StoreI32(blk + kBhNext, next);
    StoreI32(blk + kBhPrev, h.prev);
    StoreI32(blk + kBhUsed, std::int32_t(chunk));
    StoreI32(blk + kBhOwner, h.owner);
    StoreI32(blk + kBhTotal, total);
    StoreI32(blk + kBhField, h.field);
    std::memcpy(blk + kBlobBlockHeader, data.data() + off, chunk);
    if (file_->WriteAt(std::uint64_t(at), blk, buffer_.size()) != std::int64_t(buffer_.size())) Fail();
    off += chunk;
    if (lastKept && b < a && h.next >= 0) FreeValue(h.next);
    at = h.next;
  }
  return pos;
}

void TBlobFile::InsertFree(std::int32_t pos) {
  auto it = std::lower_bound(freeList_.begin(), freeList_.end(), pos);
  if (it != freeList_.end() && *it == pos) Fail();
  const std::size_t idx = std::size_t(it - freeList_.begin());
  freeList_.insert(it, pos);
  try {
    WriteFreeBlock(pos, idx + 1 < freeList_.size() ? freeList_[idx + 1] : -1);
    if (idx == 0)
      SetFirstFree(pos);
    else
      WriteFreeBlock(freeList_[idx - 1], pos);
  } catch (...) {
    blankFree_.clear();  // the links on disk are no longer known
    throw;
  }
}

void TBlobFile::FreeValue(std::int32_t pos) {
  if (!file_ || readOnly_) Fail();
  Validate(pos);
  const std::int64_t maxBlocks = FileLength() / blockSize_;
  std::int64_t steps = 0;
  for (std::int32_t at = pos; at >= 0;) {
    Validate(at);
    if (++steps > maxBlocks) Fail();
    BlockHeader h = ReadHeader(at);
    if (h.used < 0) Fail();
    InsertFree(at);  // a block met twice is already listed: damage, never a loop
    at = h.next;
  }
}

void TBlobFile::SetOwner(std::int32_t pos, std::int32_t recNo) {
  if (!file_ || readOnly_) Fail();
  Validate(pos);
  BlockHeader h = ReadHeader(pos);
  h.owner = recNo;
  WriteHeader(pos, h);
}

void TBlobFile::Compact() {
  if (!file_ || readOnly_) Fail();
  if (freeList_.size() < kBlobCompactMin) return;
  blankFree_.clear();  // blocks move into free ones
  const std::int64_t len = FileLength();
  if (len > INT32_MAX) Fail();  // block positions are 32-bit
  // Blocks that nobody can reach (all links -1 and no owner) are free space.
  for (std::int64_t p = blockSize_; p + blockSize_ <= len; p += blockSize_) {
    const std::int32_t pos = std::int32_t(p);
    if (InFreeList(pos)) continue;
    BlockHeader h = ReadHeader(pos);
    if (h.next == -1 && h.prev == -1 && h.owner == -1) InsertFree(pos);
  }
  if (len % blockSize_ != 0) Fail();
  const std::int64_t blocks = len / blockSize_;
  const std::int64_t used = blocks - std::int64_t(freeList_.size()) - 1;
  if (used < 0) Fail();
  const std::int64_t keepBlocks = used + 1 + std::int64_t(kBlobGrowth);
  const std::int64_t cut = keepBlocks * blockSize_;
  for (std::int64_t p = cut; p < len; p += blockSize_) {
    const std::int32_t pos = std::int32_t(p);
    if (InFreeList(pos)) continue;
    if (freeList_.empty() || freeList_.front() >= pos) Fail();
    const std::int32_t to = freeList_.front();
    if (file_->ReadAt(std::uint64_t(pos), buffer_.data(), buffer_.size()) != std::int64_t(buffer_.size())) Fail();
    if (file_->WriteAt(std::uint64_t(to), buffer_.data(), buffer_.size()) != std::int64_t(buffer_.size())) Fail();
    const std::int32_t next = LoadI32(buffer_.data() + kBhNext);
    const std::int32_t prev = LoadI32(buffer_.data() + kBhPrev);
    const std::int32_t owner = LoadI32(buffer_.data() + kBhOwner);
    const int field = LoadI32(buffer_.data() + kBhField);
    if (next > 0) {
      Validate(next);
      BlockHeader n = ReadHeader(next);
      n.prev = to;
      WriteHeader(next, n);
    }
    if (prev > 0) {
      Validate(prev);
      BlockHeader pr = ReadHeader(prev);
      pr.next = to;
      WriteHeader(prev, pr);
    }
    if (owner != -1) {
      if (!setReference_) Fail();
      setReference_(owner, field, to);
    }
    freeList_.erase(freeList_.begin());
  }
  if (!file_->SetSize(std::uint64_t(cut))) Fail();
  length_ = cut;
  std::erase_if(freeList_, [cut](std::int32_t p) { return p >= cut; });
  for (std::size_t i = 0; i < freeList_.size(); ++i)
    WriteFreeBlock(freeList_[i], i + 1 < freeList_.size() ? freeList_[i + 1] : -1);
  SetFirstFree(freeList_.empty() ? -1 : freeList_.front());
  if (freeList_.size() != kBlobGrowth) Fail();
}

std::size_t TBlob::Read(std::size_t pos, void* out, std::size_t count) const {
  if (pos >= Data.size()) return 0;
  const std::size_t n = std::min(count, Data.size() - pos);
  if (n) std::memcpy(out, Data.data() + pos, n);
  return n;
}

void TBlob::Write(std::size_t pos, const void* in, std::size_t count) {
  if (pos + count > Data.size()) Data.resize(pos + count);
  if (count) std::memcpy(Data.data() + pos, in, count);
  CacheState = Changed;
}

void TBlob::Truncate(std::size_t size) {
  Data.resize(size);
  CacheState = Changed;
}

}  // namespace flat
