// A part file held in memory (in-memory containers). It can only be created, never opened.
#pragma once

#include <cstdint>
#include <vector>

#include "container/parts/KSFSAbstractFile.h"

namespace ksfs {

class TKSFSMemoryFile : public TKSFSAbstractFile {
 public:
  using TKSFSAbstractFile::TKSFSAbstractFile;

  void SetSize(std::int64_t size) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(data_.size()); }
  void Close() override {}
  void Flush() override {}
  // Open(false) raises "TKSFSMemoryFile.Open - File cannot be open, only creation is
  // available."; Open(true) starts an empty stream.
  bool Open(bool create) override;
  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Seek(TSeekOrigin origin, std::int64_t offset) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;

  const std::vector<std::uint8_t>& Data() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t position_ = 0;
};

}  // namespace ksfs
