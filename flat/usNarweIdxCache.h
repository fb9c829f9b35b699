// A bounded, write-through cache of 4096-byte pages over an index file. Only one program
// writes a table at a time (the definition file is the lock), so pages read once stay valid
// while the table is open; every write goes to the file at once, so the files on disk are
// exactly what an uncached engine would leave.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/File.h"

namespace flat {

class TCachedFile {
 public:
  static constexpr std::uint64_t kPageSize = 4096;

  TCachedFile(std::unique_ptr<platform::File> file, std::size_t maxPages);

  // As platform::File: the number of bytes moved (short at the end of the file), -1 on error.
  std::int64_t ReadAt(std::uint64_t pos, void* buf, std::size_t n);
  std::int64_t WriteAt(std::uint64_t pos, const void* buf, std::size_t n);
  // The n bytes at pos when they lie inside the file and within one page, else null. The
  // pointer is good until the next call on this file.
  const std::uint8_t* Peek(std::uint64_t pos, std::size_t n);
  std::int64_t Size() const { return size_; }
  bool SetSize(std::uint64_t size);

 private:
  struct Page {
    std::vector<std::uint8_t> Data;  // kPageSize bytes; zero behind the end of the file
  };
  Page* Load(std::uint64_t page);

  std::unique_ptr<platform::File> file_;
  std::size_t maxPages_;
  std::int64_t size_ = 0;
  std::unordered_map<std::uint64_t, Page> pages_;
};

}  // namespace flat
