// The stream a table dataset hands out for a blob field. It works on the dataset's cache
// stream of that field (a memory copy of the value), so reading and writing never touch
// the blob files; the dataset writes the cache back at Post.
#pragma once

#include <cstdint>

#include "platform/DataSet.h"
#include "platform/Stream.h"

namespace kvt {

// What a blob stream needs from its dataset.
class TKorvelBlobStreamOwner {
 public:
  virtual ~TKorvelBlobStreamOwner() = default;
  virtual bool BlobReadOnly() const = 0;
  // The field's cache stream: for reading filled with the current record's value (unless
  // inserting; a cache of another record, or outside edit and insert, is refilled); for
  // bmWrite emptied.
  virtual platform::TMemoryStream& BlobCache(int field, platform::TBlobStreamMode mode) = 0;
  // The value changed: mark the field modified and send the field-change data event.
  virtual void BlobModified(int field) = 0;
  // The stream is gone: the field's null bit follows whether the cache is empty.
  virtual void CloseBlob(int field) = 0;
};

class TKorvelBlobStream : public platform::TStream {
 public:
  // A writing mode on a read-only dataset raises "Error in TKorvelBlobStream.Create -
  // Dataset is read only!".
  TKorvelBlobStream(TKorvelBlobStreamOwner& owner, int field, platform::TBlobStreamMode mode);
  ~TKorvelBlobStream() override;
  TKorvelBlobStream(const TKorvelBlobStream&) = delete;
  TKorvelBlobStream& operator=(const TKorvelBlobStream&) = delete;

  std::size_t Read(void* buffer, std::size_t count) override;
  // On a stream opened for reading raises "Error in TKorvelBlobStream.Write - blob stream
  // is read only!".
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;

  bool Modified() const { return modified_; }

 private:
  TKorvelBlobStreamOwner& owner_;
  int field_;
  platform::TBlobStreamMode mode_;
  platform::TMemoryStream* cache_ = nullptr;
  bool opened_ = false;
  bool modified_ = false;
};

}  // namespace kvt
