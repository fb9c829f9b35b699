// The stream the flat-table dataset hands out for a blob field. It works on the engine's
// cache of the field for the record in the dataset's active buffer; the bytes reach the blob
// file only when the record is posted, and cancelling the edit drops them.
#pragma once

#include <cstdint>

#include "flat/usNarweBlob.h"
#include "platform/DataSet.h"
#include "platform/Stream.h"

namespace flat {

class TNarwe;

class TBlobStream : public platform::TStream {
 public:
  // Raises ENarweDBError "Unable to access blob fields in filter mode" or "Blob data cannot
  // be accessed", or the platform's errors for writing a read-only field or outside edit and
  // insert state.
  TBlobStream(platform::TField& field, platform::TBlobStreamMode mode);
  ~TBlobStream() override;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;

 private:
  platform::TField& field_;
  TNarwe& dataSet_;
  platform::TBlobStreamMode mode_;
  TBlob* blob_ = nullptr;
  bool written_ = false;
  std::int64_t position_ = 0;
};

}  // namespace flat
