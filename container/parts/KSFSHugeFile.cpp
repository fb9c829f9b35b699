/*
 * Presents a chain of part files as one seekable byte stream, splitting each transfer at part
 * boundaries. Open either starts a fresh chain or follows the next names in the part headers, and
 * both ways set up parts_, size_ and the embedding offset that later calls rely on. Locate turns a
 * stream position into a part and a file offset for Read, Write and SetSize, while AddPartFile and
 * DeleteLastPartFile keep the header links in step with parts_. Reads and writes share one
 * position_, so Open comes first and Seek places each transfer that does not follow the last.
 */
#include "container/parts/KSFSHugeFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "container/KSFSError.h"
#include "container/PageLayout.h"
#include "container/parts/KSFSDiskFile.h"
#include "container/parts/KSFSMemoryFile.h"
#include "container/parts/PartHeader.h"
#include "container/parts/PartSize.h"
#include "platform/Bytes.h"
#include "platform/File.h"

namespace ksfs {
namespace {

using PartHeaderBytes = std::array<std::uint8_t, kPartHeaderSize>;

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads count bytes at a file offset of a part; the number of bytes read.
std::int64_t ReadAt(TKSFSAbstractFile& part, std::int64_t at, void* buf, std::int64_t count) {
  // Moves the part's own position, so a caller that must keep it saves and restores it.
  part.Seek(TSeekOrigin::soBeginning, at);
  return part.Read(buf, count);
}

// Folds ASCII letters only, so "Box1" and "BOX1" count as one name both when picking a free name
// and when detecting a circular chain.
std::string NameKey(std::string_view name) {
  std::string k(name);
  for (auto& c : k)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return k;
}

}  // namespace

TKSFSHugeFile::TKSFSHugeFile(std::string fileName, std::int64_t partSize, bool inMemory,
                             bool exclusive, bool readOnly, TKSFSPartFactory factory)
    : fileName_(std::move(fileName)),
      inMemory_(inMemory),
      exclusive_(exclusive),
      readOnly_(readOnly),
      factory_(std::move(factory)) {
  // This size governs chains created here; opening an existing chain replaces it with the size
  // stored in part 0.
  partSize_ = partSize == kPartSizeBySystem ? PartSizeForFile(fileName_) : partSize;
  if (partSize_ < kMinPartSize)
    throw EKSFSError("File part size is too small. Minimal part size is " + std::to_string(kMinPartSize));
  partDataSize_ = partSize_ - kPartHeaderSize;
}

TKSFSHugeFile::~TKSFSHugeFile() = default;

std::unique_ptr<TKSFSAbstractFile> TKSFSHugeFile::MakePart(const std::string& path) const {
  if (factory_) return factory_(path, inMemory_, exclusive_, readOnly_);
  if (inMemory_) return std::make_unique<TKSFSMemoryFile>(path, exclusive_, readOnly_);
  return std::make_unique<TKSFSDiskFile>(path, exclusive_, readOnly_);
}

// Keeps the trailing slash so a bare name can be appended directly: "data/box" gives "data/", and
// "box" gives an empty string.
std::string TKSFSHugeFile::Folder() const {
  const auto slash = fileName_.find_last_of('/');
  return slash == std::string::npos ? std::string() : fileName_.substr(0, slash + 1);
}

// Counts up from index until a name is free, so the number in a name may differ from the part's
// index: with base "box" and index 1, an existing "box1" leads to "box2". In-memory parts have no
// files to look for, so only parts_ is checked for them.
std::string TKSFSHugeFile::NextPartName(std::size_t index) const {
  const std::string base = BaseName(fileName_);
  for (std::size_t n = index;; ++n) {
    const std::string name = base + std::to_string(n);
    const std::string path = Folder() + name;
    bool taken = !inMemory_ && platform::FileExists(path);
    for (const auto& p : parts_) taken = taken || NameKey(p->FileName()) == NameKey(path);
    if (!taken) return name;
  }
}

// With S = 380, D is 100; for E = 0 and position 250 this gives part 2, offset 280 + 50 = 330 and
// room 50. Room is at least 1, because an exact multiple of D falls at the start of the next part.
// The part returned may not exist yet.
TKSFSHugeFile::Place TKSFSHugeFile::Locate(std::int64_t position) const {
  const std::int64_t global = position + embedOffset_;
  const std::int64_t k = global / partDataSize_;
  const std::int64_t rel = global - k * partDataSize_;
  return Place{static_cast<std::size_t>(k), kPartHeaderSize + rel, partDataSize_ - rel};
}

// File length the given part needs for the stream to end at endPosition. With D = 100 and E = 0,
// an end of 250 in part 2 gives 280 + 250 - 200 = 330.
std::int64_t TKSFSHugeFile::PartFileLengthFor(std::size_t part, std::int64_t endPosition) const {
  return kPartHeaderSize + endPosition + embedOffset_ - static_cast<std::int64_t>(part) * partDataSize_;
}

// Replaces the whole header, so changing a link also rewrites the signature and size. An empty
// nextName marks the last part.
void TKSFSHugeFile::WritePartHeader(TKSFSAbstractFile& part, std::int64_t at,
                                    const std::string& nextName) {
  PartHeaderBytes h{};
  std::memcpy(h.data(), kPartSignature.data(), kPartSignature.size());
  platform::StoreI64(h.data() + kPartHeaderMaxSizeOffset, partSize_);
  platform::StoreZString(h.data() + kPartHeaderNextNameOffset, kPartHeaderNextNameSize, nextName);
  const std::int64_t keep = part.GetPosition();
  part.Seek(TSeekOrigin::soBeginning, at);
  part.WriteBuffer(h.data(), kPartHeaderSize);
  part.Seek(TSeekOrigin::soBeginning, keep);
}

// The second check catches parts left behind while open_ is false, as Close does for an in-memory
// container.
void TKSFSHugeFile::CheckNotOpen() const {
  if (open_) throw EKSFSError("TKSFSHugeFile.InternalOpen - File is already open.");
  if (!parts_.empty()) throw EKSFSError("TKSFSHugeFile.InternalOpen - File was not closed.");
}

bool TKSFSHugeFile::Open(bool create) {
  CheckNotOpen();
  if (create) {
    // The old chain goes first because NextPartName skips names that exist on disk. A false
    // result, as for a missing file, does not stop creation.
    DeletePartChain();
    // AddPartFile writes part 0's header at this offset, so it must be reset before the call.
    embedOffset_ = 0;
    if (!AddPartFile()) return false;
    size_ = 0;
    position_ = 0;
    open_ = true;
    return true;
  }
  return OpenExistingParts();
}

void TKSFSHugeFile::Close() {
  // In-memory parts are the only copy of the data, so they stay, along with size_ and position_.
  if (!inMemory_) {
    parts_.clear();
    size_ = 0;
    position_ = 0;
  }
  open_ = false;
}

// Walks the chain by reading each header before deleting its file. A chain that runs in a circle
// still ends, since a file already deleted can no longer be opened.
bool TKSFSHugeFile::DeletePartChain() {
  if (inMemory_) {
    parts_.clear();
    return true;
  }
  std::string path = fileName_;
  for (;;) {
    PartHeaderBytes h{};
    std::int64_t got = 0;
    {
      // The inner scope closes the handle before the file is deleted.
      auto f = platform::File::Open(path, platform::FileAccess::Read, platform::FileShare::DenyNone,
                                    platform::FileDisposition::OpenExisting);
      if (!f) return false;
      got = f->ReadAt(0, h.data(), h.size());
    }
    if (!platform::DeleteFile(path)) return false;
    // Only a real part header may name another file to delete; an ordinary file's bytes
    // never do.
    if (got != kPartHeaderSize || std::memcmp(h.data(), kPartSignature.data(), kPartSignature.size()) != 0)
      return true;
    const std::string next = platform::LoadZString(h.data() + kPartHeaderNextNameOffset, kPartHeaderNextNameSize);
    if (next.empty()) return true;
    if (!IsBarePartName(next)) return true;
    path = Folder() + next;
  }
}

// Returns where the container starts inside part 0, or 0 when no place matches; the caller's
// header check then decides whether offset 0 is valid.
std::int64_t TKSFSHugeFile::FindEmbeddingOffset(TKSFSAbstractFile& part) {
  const std::int64_t keep = part.GetPosition();
  const std::int64_t size = part.GetSize();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(size, kEmbedSearchBlock)));
  // The first place that carries both signatures; the search stops there (a container at
  // offset 0 is found at once instead of after reading the whole file).
  std::int64_t found = -1;
  for (std::int64_t start = 0; start < size && found < 0; start += kEmbedSearchBlock) {
    const std::int64_t n = ReadAt(part, start, block.data(), std::min(kEmbedSearchBlock, size - start));
    for (std::int64_t i = 0; i + 4 <= n; ++i) {
      // Four bytes are compared within the block first, so the extra reads below happen only at
      // likely places.
      if (std::memcmp(block.data() + i, kPartSignature.data(), 4) != 0) continue;
      const std::int64_t c = start + i;
      // A candidate needs its 280-byte header plus 8 bytes of container signature, 288 bytes in
      // all, before the end of the file.
      if (size - c < kPartHeaderSize + 8) continue;
      std::array<std::uint8_t, 8> a{}, b{};
      if (ReadAt(part, c, a.data(), 8) != 8 || ReadAt(part, c + kPartHeaderSize, b.data(), 8) != 8) continue;
      if (std::memcmp(a.data(), kPartSignature.data(), 8) == 0 &&
          std::memcmp(b.data(), kContainerSignature.data(), 8) == 0) {
        found = c;
        break;
      }
    }
  }
  part.Seek(TSeekOrigin::soBeginning, keep);
  return found < 0 ? 0 : found;
}

// Follows the chain until a part is missing, has no signature, is short or names no usable
// successor. Parts accepted so far stay, so a break in a later part gives a shorter stream and not
// a failure; only a bad part 0 returns false.
bool TKSFSHugeFile::OpenExistingParts() {
  std::string path = fileName_;
  std::set<std::string> seen{NameKey(BaseName(fileName_))};
  for (std::size_t index = 0;; ++index) {
    std::unique_ptr<TKSFSAbstractFile> part = MakePart(path);
    if (inMemory_) {
      // An in-memory container reads its disk parts once and never writes them back.
      TKSFSDiskFile disk(path, exclusive_, true);
      if (!disk.Open(false)) break;
      // A memory part stores nothing while read-only, so the flag is lifted for the copy and then
      // restored.
      part->SetReadOnly(false);
      part->Open(true);
      part->CopyFrom(disk, 0);
      part->SetReadOnly(readOnly_);
      part->Seek(TSeekOrigin::soBeginning, 0);
    } else if (!part->Open(false)) {
      break;
    }
    // Only part 0 can be embedded; later parts have their header at offset 0.
    const std::int64_t at = index == 0 ? FindEmbeddingOffset(*part) : 0;
    PartHeaderBytes h{};
    if (ReadAt(*part, at, h.data(), kPartHeaderSize) != kPartHeaderSize ||
        std::memcmp(h.data(), kPartSignature.data(), kPartSignature.size()) != 0)
      break;
    if (index == 0) {
      // A stored part size that cannot hold the embedding offset and a minimal part is
      // damage, not a layout.
      const std::int64_t s = platform::LoadI64(h.data() + kPartHeaderMaxSizeOffset);
      // With at = 1000, s must be at least 1380. Subtracting from s, already known to be 380 or
      // more, avoids the overflow that adding to at could cause.
      if (s < kMinPartSize || at > s - kPartHeaderSize - kMinPartDataSize) break;
      partSize_ = s;
      partDataSize_ = s - kPartHeaderSize;
      embedOffset_ = at;
    }
    // Taken before the part is moved into parts_, after which the pointer is empty.
    const std::int64_t partFileSize = part->GetSize();
    parts_.push_back(std::move(part));
    const std::string next = platform::LoadZString(h.data() + kPartHeaderNextNameOffset, kPartHeaderNextNameSize);
    if (next.empty()) break;
    if (partFileSize < partSize_) break;  // a short part ends the stream
    // Next names are bare names in part 0's folder, each visited once: a damaged chain
    // ends here rather than leave the folder or run in a circle.
    if (!IsBarePartName(next) || !seen.insert(NameKey(next)).second) break;
    path = Folder() + next;
  }
  if (parts_.empty()) return false;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    // Bytes beyond a full part are not part of the stream.
    const std::int64_t len = std::min(parts_[i]->GetSize(), partSize_);
    // With S = 380, part lengths 380, 380 and 330 add 100 + 100 + 50 = 250 bytes.
    total += len - kPartHeaderSize;
  }
  // Part 0's length includes the foreign bytes ahead of its header, so they are taken off once.
  size_ = total - embedOffset_;
  if (size_ < 0) size_ = 0;
  position_ = 0;
  open_ = true;
  return true;
}

// A position past the end is accepted: Read raises there, while Write first extends the stream. A
// negative target raises and leaves position_ as it was.
std::int64_t TKSFSHugeFile::Seek(TSeekOrigin origin, std::int64_t offset) {
  std::int64_t target = position_;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      if (offset < 0) throw EKSFSError("TKSFSHugeFile.Seek - Offset < 0 from file beginning.");
      target = offset;
      break;
    case TSeekOrigin::soCurrent: target = position_ + offset; break;
    case TSeekOrigin::soEnd: target = size_ + offset; break;
  }
  if (target < 0) throw EKSFSError("TKSFSHugeFile.Seek - Offset < 0 from file beginning.");
  position_ = target;
  return position_;
}

std::int64_t TKSFSHugeFile::Read(void* buffer, std::int64_t count) {
  if (position_ > size_) throw EKSFSError("TKSFSHugeFile.Read - Stream read error.");
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  // At the end of the stream this makes count 0, so the result is 0 and no error.
  count = std::min(count, size_ - position_);
  while (done < count) {
    const Place at = Locate(position_);
    if (at.part >= parts_.size()) break;
    // With D = 100 and E = 0, 50 bytes from position 80 become 20 from part 0 at offset 360, then
    // 30 from part 1 at offset 280.
    const std::int64_t chunk = std::min(count - done, at.room);
    const std::int64_t got = ReadAt(*parts_[at.part], at.offset, out + done, chunk);
    if (got <= 0) break;
    done += got;
    position_ += got;
    if (got < chunk) break;
  }
  return done;
}

// Leaves position_ alone and sets the outputs only on success. The whole count must fit the part's
// room even when the stream ends sooner; at the very end the available count is 0.
TKSFSAbstractFile* TKSFSHugeFile::PrepareConcurrentRead(std::int64_t position, std::int64_t count,
                                                        std::int64_t* offset, std::int64_t* available) {
  if (position < 0 || count <= 0 || position > size_) return nullptr;
  const Place at = Locate(position);
  if (at.part >= parts_.size() || at.room < count) return nullptr;
  TKSFSAbstractFile& part = *parts_[at.part];
  if (!part.PrepareConcurrentRead(at.offset, count)) return nullptr;
  *offset = at.offset;
  *available = std::min(count, size_ - position);
  return &part;
}

// When this raises on a short read, position_ has already moved past the bytes that were read.
void TKSFSHugeFile::ReadBuffer(void* buffer, std::int64_t count) {
  if (count != 0 && Read(buffer, count) != count)
    throw EKSFSError("TKSFSHugeFile.ReadBuffer - Stream read error");
}

std::int64_t TKSFSHugeFile::Write(const void* data, std::int64_t count) {
  const auto* buffer = static_cast<const std::uint8_t*>(data);
  // A 0-byte write truncates a disk part, so an empty count must not reach the parts.
  if (count <= 0 || parts_.empty()) return 0;
  // Writing past the end first extends the stream up to the position, adding parts as needed, so
  // no part in between is missing.
  if (position_ > size_) {
    const std::int64_t target = position_;
    SetSize(target);
    Seek(TSeekOrigin::soBeginning, target);
    if (position_ != target) return 0;
  }
  std::int64_t done = 0;
  while (done < count) {
    const Place at = Locate(position_);
    if (at.part > parts_.size()) break;
    // An index equal to the part count means every part is full: with D = 100 and two parts,
    // position 200 falls in part 2, which is created here.
    if (at.part == parts_.size() && !AddPartFile()) break;
    const std::int64_t chunk = std::min(count - done, at.room);
    TKSFSAbstractFile& part = *parts_[at.part];
    part.Seek(TSeekOrigin::soBeginning, at.offset);
    const std::int64_t put = part.Write(buffer + done, chunk);
    if (put <= 0) break;
    done += put;
    position_ += put;
    // Overwriting inside the stream leaves size_ unchanged; only writing past the end raises it.
    size_ = std::max(size_, position_);
    if (put < chunk) break;
  }
  return done;
}

void TKSFSHugeFile::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw EKSFSError("TKSFSHugeFile.WriteBuffer - Stream write error");
}

// Grows or shrinks the chain to fit and leaves position_ at the new end, so a caller that needs
// its old position must seek back.
void TKSFSHugeFile::SetSize(std::int64_t size) {
  if (parts_.empty()) throw EKSFSError("TKSFSHugeFile.SetSize - File is not open.");
  if (size < 0) size = 0;
  // Locating the last byte and not the end keeps a full part last: with D = 100, size 200 ends in
  // part 1 and needs no empty part 2.
  const std::size_t last = size == 0 ? 0 : Locate(size - 1).part;
  while (last + 1 > parts_.size()) {
    // A part shorter than S ends the stream on reopening, so the last one is brought to full
    // length before another follows it.
    parts_.back()->SetSize(partSize_);
    if (!AddPartFile()) throw EKSFSError("TKSFSHugeFile.SetSize - Cannot add a part file.");
  }
  while (parts_.size() > last + 1) DeleteLastPartFile();
  parts_.back()->SetSize(PartFileLengthFor(last, size));
  size_ = size;
  position_ = size;
}

void TKSFSHugeFile::Flush() {
  for (auto& p : parts_) p->Flush();
}

// The new part is opened and given its header before its predecessor names it, so a failed open
// leaves the chain as it was.
bool TKSFSHugeFile::AddPartFile() {
  const std::size_t index = parts_.size();
  const std::string path = index == 0 ? fileName_ : Folder() + NextPartName(index);
  std::unique_ptr<TKSFSAbstractFile> part = MakePart(path);
  if (!part->Open(true)) return false;
  WritePartHeader(*part, index == 0 ? embedOffset_ : 0, std::string());
  if (index > 0) {
    // At index 1 the predecessor is part 0, whose header sits at the embedding offset.
    WritePartHeader(*parts_.back(), index == 1 ? embedOffset_ : 0, BaseName(path));
  }
  parts_.push_back(std::move(part));
  return true;
}

// Part 0 is never removed. The path is copied first because the part object that holds it is
// destroyed before the file is deleted.
void TKSFSHugeFile::DeleteLastPartFile() {
  if (parts_.size() < 2) throw EKSFSError("TKSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  const std::string path = parts_.back()->FileName();
  parts_.back()->Close();
  parts_.pop_back();
  if (!inMemory_) platform::DeleteFile(path);
  // The part that is now last must name no successor; if it is part 0, its header lies at the
  // embedding offset.
  WritePartHeader(*parts_.back(), parts_.size() == 1 ? embedOffset_ : 0, std::string());
}

}  // namespace ksfs
