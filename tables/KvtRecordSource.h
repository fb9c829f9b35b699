// What the indexes and blob code need from the record cache of an open table: plain record
// images by physRecNo, and pinning of the page that holds one while a comparison runs.
#pragma once

#include <cstdint>

namespace kvt {

class TkvRecordSource {
 public:
  virtual ~TkvRecordSource() = default;
  // Records in the table (including appended ones not yet written to the file).
  virtual std::int32_t SourceRecordCount() const = 0;
  // The plain (deciphered) image of record physRecNo, RecordSize bytes. Valid until the next
  // call that may load another page, unless the page is locked. Raises on a record number
  // outside 0..SourceRecordCount()-1 or when the record cannot be read.
  virtual const std::uint8_t* RecordPointer(std::int32_t physRecNo) = 0;
  // Pin / unpin the cache page of physRecNo: a locked page is never replaced, so a pointer
  // into it stays valid. Calls nest.
  virtual void LockRecordPage(std::int32_t physRecNo) = 0;
  virtual void UnlockRecordPage(std::int32_t physRecNo) = 0;
};

// Holds a record's page locked for a scope.
class TkvPageLock {
 public:
  TkvPageLock(TkvRecordSource& source, std::int32_t physRecNo) : source_(source), recNo_(physRecNo) {
    source_.LockRecordPage(recNo_);
  }
  ~TkvPageLock() {
    try {
      source_.UnlockRecordPage(recNo_);
    } catch (...) {
      // An unlock of a page that is gone has nothing left to release.
    }
  }
  TkvPageLock(const TkvPageLock&) = delete;
  TkvPageLock& operator=(const TkvPageLock&) = delete;

 private:
  TkvRecordSource& source_;
  std::int32_t recNo_;
};

}  // namespace kvt
