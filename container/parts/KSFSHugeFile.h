// TKSFSHugeFile: the container's page space, one logical byte stream of up to 2^63 bytes,
// stored in a chain of part files of at most S bytes each (or in memory parts). Every part
// starts with a 280-byte part header naming the next part; the first part may sit at an
// offset E inside a larger file.
//
// Logical position p lives in part k = (p + E) / D with D = S - 280: in part 0 at file
// offset E + 280 + p, in part k >= 1 at 280 + (p + E - k * D).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/parts/KSFSAbstractFile.h"

namespace ksfs {

// Makes the (unopened) object for one part file. The default makes a TKSFSDiskFile, or a
// TKSFSMemoryFile for in-memory containers; tests pass their own to inject faults.
using TKSFSPartFactory = std::function<std::unique_ptr<TKSFSAbstractFile>(
    const std::string& path, bool inMemory, bool exclusive, bool readOnly)>;

class TKSFSHugeFile {
 public:
  // Part size -1: chosen by the volume's file system. Raises "File part size is too small.
  // Minimal part size is 380" when S - 280 < 100.
  TKSFSHugeFile(std::string fileName, std::int64_t partSize, bool inMemory, bool exclusive,
                bool readOnly, TKSFSPartFactory factory = {});
  TKSFSHugeFile(const TKSFSHugeFile&) = delete;
  TKSFSHugeFile& operator=(const TKSFSHugeFile&) = delete;
  ~TKSFSHugeFile();

  static constexpr std::int64_t kPartSizeBySystem = -1;

  // create: delete any existing chain of that name and start part 0 empty. Otherwise open
  // the existing chain; true when at least part 0 opened with a valid header.
  bool Open(bool create);
  void Close();

  std::int64_t Seek(TSeekOrigin origin, std::int64_t offset);
  std::int64_t Read(void* buffer, std::int64_t count);
  void ReadBuffer(void* buffer, std::int64_t count);
  // For a read from several threads at once: the part that holds count bytes from position
  // when they lie in one part that can be read so (see TKSFSAbstractFile), with their file
  // offset in it and how many of them the stream has; null otherwise (Read is then the way).
  TKSFSAbstractFile* PrepareConcurrentRead(std::int64_t position, std::int64_t count, std::int64_t* offset,
                                           std::int64_t* available);
  std::int64_t Write(const void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  void SetSize(std::int64_t size);
  std::int64_t GetSize() const { return size_; }
  std::int64_t Position() const { return position_; }
  void Flush();

  bool AddPartFile();
  void DeleteLastPartFile();

  const std::string& FileName() const { return fileName_; }
  bool InMemory() const { return inMemory_; }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool IsOpen() const { return open_; }
  std::int64_t PartSize() const { return partSize_; }          // S
  std::int64_t PartDataSize() const { return partDataSize_; }  // D = S - 280
  std::int64_t EmbeddingOffset() const { return embedOffset_; }
  std::int32_t PartCount() const { return static_cast<std::int32_t>(parts_.size()); }
  TKSFSAbstractFile& Part(std::int32_t i) { return *parts_[static_cast<std::size_t>(i)]; }

 private:
  struct Place {
    std::size_t part;
    std::int64_t offset;  // file offset inside that part
    std::int64_t room;    // bytes of this part's capacity from there on
  };
  Place Locate(std::int64_t position) const;
  std::int64_t PartFileLengthFor(std::size_t part, std::int64_t endPosition) const;
  std::unique_ptr<TKSFSAbstractFile> MakePart(const std::string& path) const;
  std::string Folder() const;
  std::string NextPartName(std::size_t index) const;
  void WritePartHeader(TKSFSAbstractFile& part, std::int64_t at, const std::string& nextName);
  bool DeletePartChain();
  bool OpenExistingParts();
  std::int64_t FindEmbeddingOffset(TKSFSAbstractFile& part);
  void CheckNotOpen() const;

  std::string fileName_;
  bool inMemory_;
  bool exclusive_;
  bool readOnly_;
  TKSFSPartFactory factory_;
  std::int64_t partSize_ = 0;
  std::int64_t partDataSize_ = 0;
  std::int64_t embedOffset_ = 0;
  std::int64_t position_ = 0;
  std::int64_t size_ = 0;
  bool open_ = false;
  std::vector<std::unique_ptr<TKSFSAbstractFile>> parts_;
};

}  // namespace ksfs
