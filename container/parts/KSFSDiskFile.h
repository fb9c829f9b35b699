// A part file on disk.
#pragma once

#include <memory>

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
  void Flush() override;
  // Read access when read-only, else read and write; no sharing when exclusive, else
  // shared for reading and writing; create-always or open-existing.
  bool Open(bool create) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Seek(TSeekOrigin origin, std::int64_t offset) override;
  // A write of 0 bytes truncates the file at the position.
  std::int64_t Write(const void* buffer, std::int64_t count) override;

  bool IsOpen() const { return file_ != nullptr; }

 private:
  std::unique_ptr<platform::File> file_;
  std::int64_t position_ = 0;
};

}  // namespace ksfs
