// A file that lives only in memory, for in-memory databases and tests.
#pragma once

#include <vector>

#include "container/files/AbstractFile.h"

namespace ksfs {

class TMemoryFile : public TAbstractFile {
 public:
  using TAbstractFile::TAbstractFile;

  void SetSize(std::int64_t size) override;
  std::int64_t GetSize() override { return std::int64_t(data_.size()); }
  void Close() override;
  void Flush() override {}
  void Open(bool create) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;

 private:
  std::vector<std::uint8_t> data_;
  std::int64_t position_ = 0;
};

}  // namespace ksfs
