/*
 * Gives access to the bytes of one blob field through the engine's cached copy for the dataset's
 * active buffer. The constructor checks state and rights and finds the cache, so the other methods
 * use it without testing for null. Reads and writes share one position. Every change sets a mark,
 * and the destructor turns that mark into a single change notice to the dataset.
 */
#include "flat/dataset/NarweBlobStream.h"

#include <limits>

#include "flat/dataset/Narwe.h"
#include "flat/usNarweConst.h"

namespace flat {

namespace {
// The blob file keeps a value's total length in an int32.
constexpr std::int64_t kMaxBlobSize = std::numeric_limits<std::int32_t>::max();

// A field of another dataset class, or of none, fails here, before the stream binds its dataset
// reference.
TNarwe& NarweOf(platform::TField& field) {
  auto* ds = dynamic_cast<TNarwe*>(field.DataSet());
  if (!ds) throw ENarweDBError(kMsgBlobNoAccess);
  return *ds;
}
}  // namespace

TBlobStream::TBlobStream(platform::TField& field, platform::TBlobStreamMode mode)
    : field_(field), dataSet_(NarweOf(field)), mode_(mode) {
  if (dataSet_.InFilterState()) throw ENarweDBError(kMsgBlobFilterMode);
  platform::TRecordBuffer buffer = dataSet_.ActiveBuffer();
  // Field numbers start at 1 and the engine's field index at 0. If a condition fails, blob_ stays
  // null and the next check raises the error.
  if (buffer && field.FieldNo() >= 1 && dataSet_.Iface().Active())
    blob_ = dataSet_.Iface().LoadBlobCache(field.FieldNo() - 1, buffer, dataSet_.BufferRecordNo(buffer));
  if (!blob_) throw ENarweDBError(kMsgBlobNoAccess);
  if (mode != platform::TBlobStreamMode::bmRead) {
    if (field.ReadOnly()) platform::DatabaseError("Field '" + field.DisplayName() + "' cannot be modified");
    const auto st = dataSet_.State();
    if (st != platform::dsEdit && st != platform::dsInsert)
      platform::DatabaseError("Dataset not in edit or insert mode");
  }
  // Write mode starts from an empty value and counts as a change at once, even if no Write
  // follows.
  if (mode == platform::TBlobStreamMode::bmWrite) {
    blob_->Truncate(0);
    written_ = true;
  }
}

TBlobStream::~TBlobStream() {
  if (!written_) return;
  try {
    dataSet_.FieldWrittenByStream(field_);
  } catch (...) {
    // A view's complaint about the change must not escape a destructor.
  }
}

std::size_t TBlobStream::Read(void* buffer, std::size_t count) {
  const std::size_t n = blob_->Read(std::size_t(position_), buffer, count);
  position_ += std::int64_t(n);
  return n;
}

std::size_t TBlobStream::Write(const void* buffer, std::size_t count) {
  if (mode_ == platform::TBlobStreamMode::bmRead) return 0;
  if (position_ + std::int64_t(count) > kMaxBlobSize) throw EBlobError(kMsgBlobInternal);
  blob_->Write(std::size_t(position_), buffer, count);
  position_ += std::int64_t(count);
  written_ = true;
  return count;
}

std::int64_t TBlobStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  switch (origin) {
    case platform::TSeekOrigin::Beginning: position_ = offset; break;
    case platform::TSeekOrigin::Current: position_ += offset; break;
    case platform::TSeekOrigin::End: position_ = std::int64_t(blob_->Size()) + offset; break;
  }
  // A seek before the start lands at 0, so the casts to size_t never see a negative position.
  if (position_ < 0) position_ = 0;
  return position_;
}

std::int64_t TBlobStream::Size() { return std::int64_t(blob_->Size()); }

void TBlobStream::SetSize(std::int64_t size) {
  if (mode_ == platform::TBlobStreamMode::bmRead) return;
  if (size < 0 || size > kMaxBlobSize) throw EBlobError(kMsgBlobInternal);
  blob_->Truncate(std::size_t(size));
  written_ = true;
}

}  // namespace flat
