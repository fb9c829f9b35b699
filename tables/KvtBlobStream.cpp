/*
 * Presents one blob field as a stream over a cache that the owner keeps and this object only
 * points to. The constructor fetches and rewinds that cache, and reads, writes and seeks go
 * straight to it. A write or resize sets a flag, and the destructor reports the change before
 * closing the field, so owner and cache must outlive the stream.
 */
#include "tables/KvtBlobStream.h"

#include "platform/Exception.h"

namespace kvt {

using platform::TBlobStreamMode;

TKorvelBlobStream::TKorvelBlobStream(TKorvelBlobStreamOwner& owner, int field, TBlobStreamMode mode)
    : owner_(owner), field_(field), mode_(mode) {
  if (mode != TBlobStreamMode::bmRead && owner.BlobReadOnly())
    throw Exception("Error in TKorvelBlobStream.Create - Dataset is read only!");
  cache_ = &owner.BlobCache(field, mode);
  cache_->SetPosition(0);
  // The position was just set to 0, so this cuts the cache to nothing.
  if (mode == TBlobStreamMode::bmWrite) cache_->SetSize(cache_->Position());
  opened_ = true;
}

TKorvelBlobStream::~TKorvelBlobStream() {
  if (!opened_) return;
  // Destructors must not throw: a failing dataset hook leaves the field as it was.
  try {
    if (modified_) owner_.BlobModified(field_);
    owner_.CloseBlob(field_);
  } catch (...) {
  }
}

std::size_t TKorvelBlobStream::Read(void* buffer, std::size_t count) { return cache_->Read(buffer, count); }

std::size_t TKorvelBlobStream::Write(const void* buffer, std::size_t count) {
  if (mode_ == TBlobStreamMode::bmRead) throw Exception("Error in TKorvelBlobStream.Write - blob stream is read only!");
  const std::size_t n = cache_->Write(buffer, count);
  // Set after the write, so one that throws does not mark the field.
  modified_ = true;
  return n;
}

std::int64_t TKorvelBlobStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  return cache_->Seek(offset, origin);
}

std::int64_t TKorvelBlobStream::Size() { return cache_->Size(); }

void TKorvelBlobStream::SetSize(std::int64_t size) {
  if (mode_ == TBlobStreamMode::bmRead) throw Exception("Error in TKorvelBlobStream.Write - blob stream is read only!");
  cache_->SetSize(size);
  modified_ = true;
}

}  // namespace kvt
