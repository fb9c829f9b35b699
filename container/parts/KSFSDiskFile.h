// A part file on disk.
#pragma once

#include <memory>
#include <vector>

#include "container/parts/KSFSAbstractFile.h"
#include "platform/File.h"

namespace ksfs {

class TKSFSDiskFile : public TKSFSAbstractFile {
 public:
  using TKSFSAbstractFile::TKSFSAbstractFile;
  ~TKSFSDiskFile() override;

  void SetSize(std::int64_t size) override;  // raises the system's error on failure
  std::int64_t GetSize() override;
  void Close() override;
  // Raises when bytes held back (see below) cannot be written.
  void Flush() override;
  // Read access when read-only, else read and write; no sharing when exclusive, else
  // shared for reading and writing; create-always or open-existing.
  bool Open(bool create) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Seek(TSeekOrigin origin, std::int64_t offset) override;
  // A write of 0 bytes truncates the file at the position.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Held bytes in the range go out first.
  bool PrepareConcurrentRead(std::int64_t offset, std::int64_t count) override;
  std::int64_t ReadConcurrently(std::int64_t offset, void* buffer, std::int64_t count) override;
  // The stretch a long write is aligned to: bytes after its last such boundary are kept back.
  static constexpr std::int64_t kHeldMax = 64 << 10;

  bool IsOpen() const { return file_ != nullptr; }
  // True while bytes or a length wait in memory (see below).
  bool HoldsBack() const { return !tail_.empty() || size_ > fileSize_; }

 private:
  // A part opened for writing without any sharing is seen by nobody else until it is
  // flushed or closed. The container's pages sit a part header's length off the file
  // system's blocks, so every run of pages would end inside a block (and inside one of the
  // page cache's larger units) that the next run continues: writes that straddle them cost
  // the file system far more, at the write and again at the flush. Such a part keeps the
  // end of a long write after its last 64 KiB boundary in memory and writes it in front of
  // the next write when that continues it (one vectored call for both, no copy of the
  // write), so the file is written in aligned stretches.
  // It also grows the file's length only at flush (bytes past the end read as zeros
  // meanwhile). The file's bytes after Flush or Close are the same as with every write
  // going out at once.
  bool WriteTail();
  bool WriteLength();

  std::unique_ptr<platform::File> file_;
  std::int64_t position_ = 0;
  bool holdBack_ = false;
  std::vector<std::uint8_t> tail_;
  std::int64_t tailAt_ = 0;
  std::int64_t size_ = 0;      // the length the part has (held back: may exceed the file's)
  std::int64_t fileSize_ = 0;  // the length of the file on disk (held back only)
};

}  // namespace ksfs
