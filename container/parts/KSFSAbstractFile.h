// TKSFSAbstractFile: one part file of a multi-part container (a disk file or a memory
// buffer), with 64-bit positions.
#pragma once

#include <cstdint>
#include <string>

namespace ksfs {

enum class TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TKSFSAbstractFile {
 public:
  TKSFSAbstractFile(std::string fileName, bool exclusive, bool readOnly)
      : fileName_(std::move(fileName)), exclusive_(exclusive), readOnly_(readOnly) {}
  TKSFSAbstractFile(const TKSFSAbstractFile&) = delete;
  TKSFSAbstractFile& operator=(const TKSFSAbstractFile&) = delete;
  virtual ~TKSFSAbstractFile() = default;

  const std::string& FileName() const { return fileName_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }

  virtual void SetExclusive(bool value) { exclusive_ = value; }
  virtual void SetPosition(std::int64_t position) { Seek(TSeekOrigin::soBeginning, position); }
  virtual std::int64_t GetPosition() { return Seek(TSeekOrigin::soCurrent, 0); }
  virtual void SetReadOnly(bool value) { readOnly_ = value; }
  virtual void SetSize(std::int64_t size) = 0;
  virtual std::int64_t GetSize() = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  // Opens the existing file, or creates it (replacing one of that name) when create is set.
  virtual bool Open(bool create) = 0;
  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(TSeekOrigin origin, std::int64_t offset) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Reads from several threads at once: once PrepareConcurrentRead has answered true for a
  // range, ReadConcurrently reads within it at file offsets, leaving the position alone,
  // from any number of threads while nothing else is called on the file. A part that
  // cannot answers false, and callers read it the usual way.
  virtual bool PrepareConcurrentRead(std::int64_t offset, std::int64_t count) {
    (void)offset;
    (void)count;
    return false;
  }
  virtual std::int64_t ReadConcurrently(std::int64_t offset, void* buffer, std::int64_t count) {
    (void)offset;
    (void)buffer;
    (void)count;
    return 0;
  }

  // Raise "TKSFSAbstractFile.ReadBuffer - Stream read error" / "...WriteBuffer - Stream
  // write error" when fewer bytes move than asked.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from source's position (count 0: all of source from its start) in
  // chunks of at most 61440 bytes; returns the count.
  std::int64_t CopyFrom(TKSFSAbstractFile& source, std::int64_t count);

 private:
  std::string fileName_;
  bool exclusive_;
  bool readOnly_;
};

}  // namespace ksfs
