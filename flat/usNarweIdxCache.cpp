/*
 * Serves reads of a file from 4096-byte pages held in memory and sends writes straight to the
 * file. ReadAt and Peek both go through Load, which fetches a missing page, while WriteAt and
 * SetSize change the file first and then bring the held pages and size_ into line. When either of
 * those two fails, the pages are dropped and the size is asked for again, so later reads start
 * from the file.
 */
#include "flat/usNarweIdxCache.h"

#include <algorithm>
#include <cstring>

namespace flat {

TCachedFile::TCachedFile(std::unique_ptr<platform::File> file, std::size_t maxPages)
    : file_(std::move(file)), maxPages_(std::max<std::size_t>(maxPages, 1)) {
  size_ = file_->Size();
}

TCachedFile::Page* TCachedFile::Load(std::uint64_t page) {
  auto it = pages_.find(page);
  if (it != pages_.end()) return &it->second;
  // Makes room by dropping whichever page the hash map lists first, not the least recently used.
  // No data is lost, since every write has already gone to the file.
  if (pages_.size() >= maxPages_) pages_.erase(pages_.begin());
  Page p;
  p.Data.assign(kPageSize, 0);
  const std::uint64_t start = page * kPageSize;
  if (std::int64_t(start) < size_) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kPageSize, std::uint64_t(size_) - start));
    if (file_->ReadAt(start, p.Data.data(), want) != std::int64_t(want)) return nullptr;
  }
  return &pages_.emplace(page, std::move(p)).first->second;
}

std::int64_t TCachedFile::ReadAt(std::uint64_t pos, void* buf, std::size_t n) {
  if (size_ < 0) return -1;
  if (pos >= std::uint64_t(size_)) return 0;
  n = std::size_t(std::min<std::uint64_t>(n, std::uint64_t(size_) - pos));
  auto* out = static_cast<std::uint8_t*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const std::uint64_t at = pos + done;
    Page* p = Load(at / kPageSize);
    if (!p) return -1;
    const std::size_t off = std::size_t(at % kPageSize);
    // Stops at the page's end: 200 bytes at 4000 take 96 from page 0, then 104 from page 1.
    const std::size_t take = std::min<std::size_t>(n - done, kPageSize - off);
    std::memcpy(out + done, p->Data.data() + off, take);
    done += take;
  }
  return std::int64_t(n);
}

const std::uint8_t* TCachedFile::Peek(std::uint64_t pos, std::size_t n) {
  if (size_ < 0 || pos + n > std::uint64_t(size_) || pos % kPageSize + n > kPageSize) return nullptr;
  Page* p = Load(pos / kPageSize);
  return p ? p->Data.data() + pos % kPageSize : nullptr;
}

std::int64_t TCachedFile::WriteAt(std::uint64_t pos, const void* buf, std::size_t n) {
  const std::int64_t written = file_->WriteAt(pos, buf, n);
  if (written != std::int64_t(n)) {
    // The file is in an unknown state: forget what it held.
    pages_.clear();
    size_ = file_->Size();
    return written;
  }
  const auto* in = static_cast<const std::uint8_t*>(buf);
  for (std::size_t done = 0; done < n;) {
    const std::uint64_t at = pos + done;
    const std::size_t off = std::size_t(at % kPageSize);
    const std::size_t take = std::min<std::size_t>(n - done, kPageSize - off);
    auto it = pages_.find(at / kPageSize);
    // Only pages already held are patched; others are read from the file when needed.
    if (it != pages_.end()) std::memcpy(it->second.Data.data() + off, in + done, take);
    done += take;
  }
  size_ = std::max<std::int64_t>(size_, std::int64_t(pos + n));
  return written;
}

bool TCachedFile::SetSize(std::uint64_t size) {
  if (!file_->SetSize(size)) {
    pages_.clear();
    size_ = file_->Size();
    return false;
  }
  size_ = std::int64_t(size);
  // Pages behind the new end go; the page holding the end keeps zeros behind it.
  for (auto it = pages_.begin(); it != pages_.end();) {
    const std::uint64_t start = it->first * kPageSize;
    if (start >= size) {
      it = pages_.erase(it);
      continue;
    }
    // Cutting to 5000 drops page 2 (start 8192) but keeps page 1 (start 4096), zeroed from offset
    // 904 on. Left stale, those bytes would reappear if the file grew again.
    if (start + kPageSize > size)
      std::fill(it->second.Data.begin() + std::ptrdiff_t(size - start), it->second.Data.end(), 0);
    ++it;
  }
  return true;
}

}  // namespace flat
