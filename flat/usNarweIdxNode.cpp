#include "flat/usNarweIdxNode.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "flat/usNarweConst.h"
#include "platform/Bytes.h"

namespace flat {

namespace {
// The node words are little-endian int32, the in-memory entry arrays plain int32.
constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;
static_assert(sizeof(TKeyPrefix) == kKeyPrefixSize, "prefixes are copied as one block");
}  // namespace

void IndexCorrupted() { throw ENarweDBError(kMsgIndexCorrupted); }

void TNode::Reset(const TNodeLayout& layout) {
  Count = 0;
  // Slots behind Count are never read, so a node of the right size is only re-counted.
  const std::size_t slots = std::size_t(layout.MaxEntries) + 2;
  if (Rec.size() != slots) Rec.assign(slots, -1);
  if (Prefix.size() != slots) Prefix.assign(slots, TKeyPrefix{});
}

void TInd1FOps::OpenNodeFile(const std::string& name, const TNodeLayout& layout, bool readOnly) {
  layout_ = layout;
  readOnly_ = readOnly;
  auto file = platform::File::Open(name, readOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite,
                                   platform::FileShare::DenyNone, platform::FileDisposition::OpenExisting);
  if (!file) IndexCorrupted();
  file_ = std::make_unique<TCachedFile>(std::move(file), kNodeCachePages);
  std::int64_t size = file_->Size();
  if (size < 0) IndexCorrupted();
  std::int64_t nodes = size / layout_.NodeSize;
  // Node numbers are int32 and node positions must fit a 32-bit node count.
  if (nodes < kFirstLeafNode + 1 || nodes > INT32_MAX / 2) IndexCorrupted();
  nodeCount_ = std::int32_t(nodes);
  io_.assign(std::size_t(layout_.NodeSize), 0);
  free_.clear();
}

void TInd1FOps::CloseNodeFile() {
  file_.reset();
  free_.clear();
  nodeCount_ = 0;
}

namespace {
std::uint64_t NodePos(const TNodeLayout& l, std::int32_t n) {
  return std::uint64_t(n) * std::uint64_t(l.NodeSize);
}
}  // namespace

std::int32_t TInd1FOps::ReadNodeCount(std::int32_t n) {
  if (n < 0 || n >= nodeCount_) IndexCorrupted();
  std::uint8_t word[4];
  if (file_->ReadAt(NodePos(layout_, n), word, 4) != 4) IndexCorrupted();
  return platform::LoadI32(word);
}

void TInd1FOps::ReadNode(std::int32_t n, TNode& node) {
  if (n < 0 || n >= nodeCount_) IndexCorrupted();
  // Nodes never straddle a cache page, so the bytes are parsed where they lie.
  const std::uint8_t* bytes = file_->Peek(NodePos(layout_, n), io_.size());
  if (!bytes) {
    if (file_->ReadAt(NodePos(layout_, n), io_.data(), io_.size()) != std::int64_t(io_.size()))
      IndexCorrupted();
    bytes = io_.data();
  }
  std::int32_t count = platform::LoadI32(bytes);
  if (count < 0 || count > layout_.MaxEntries) IndexCorrupted();
  node.Reset(layout_);
  node.Count = count;
  // Entries and prefixes lie back to back on disk as in memory: a leaf is read with two
  // block copies (every leaf load of a search or an insert pays for this).
  if constexpr (kLittleEndianHost) {
    std::memcpy(node.Rec.data() + 1, bytes + 4, 4 * std::size_t(count));
  } else {
    for (std::int32_t j = 1; j <= count; ++j) node.Rec[std::size_t(j)] = platform::LoadI32(bytes + 4 * j);
  }
  if (layout_.HasPrefix && count > 0)
    std::memcpy(node.Prefix[1].data(), bytes + kNodePrefixOffset, std::size_t(kKeyPrefixSize) * std::size_t(count));
}

void TInd1FOps::WriteNode(std::int32_t n, const TNode& node) {
  if (n < kFirstLeafNode || n >= nodeCount_ || node.Count < 0 || node.Count > layout_.MaxEntries)
    IndexCorrupted();
  // Zero only what the entries leave out: the slots behind the count in both arrays, the
  // gap between them and the tail.
  const std::size_t recEnd = 4 + 4 * std::size_t(node.Count);
  if (layout_.HasPrefix) {
    const std::size_t prefixEnd = kNodePrefixOffset + std::size_t(kKeyPrefixSize) * std::size_t(node.Count);
    std::fill(io_.begin() + std::ptrdiff_t(recEnd), io_.begin() + std::ptrdiff_t(kNodePrefixOffset), 0);
    std::fill(io_.begin() + std::ptrdiff_t(prefixEnd), io_.end(), 0);
  } else {
    std::fill(io_.begin() + std::ptrdiff_t(recEnd), io_.end(), 0);
  }
  platform::StoreI32(io_.data(), node.Count);
  if constexpr (kLittleEndianHost) {
    std::memcpy(io_.data() + 4, node.Rec.data() + 1, 4 * std::size_t(node.Count));
  } else {
    for (std::int32_t j = 1; j <= node.Count; ++j) platform::StoreI32(io_.data() + 4 * j, node.Rec[std::size_t(j)]);
  }
  if (layout_.HasPrefix && node.Count > 0)
    std::memcpy(io_.data() + kNodePrefixOffset, node.Prefix[1].data(),
                std::size_t(kKeyPrefixSize) * std::size_t(node.Count));
  if (file_->WriteAt(NodePos(layout_, n), io_.data(), io_.size()) != std::int64_t(io_.size()))
    IndexCorrupted();
}

void TInd1FOps::ReadWords(std::int32_t n, std::int32_t* words, int count) {
  if (n < 0 || n >= nodeCount_) IndexCorrupted();
  std::uint8_t buf[4 * 8];
  const std::size_t bytes = std::size_t(count) * 4;
  if (count > 8 || file_->ReadAt(NodePos(layout_, n), buf, bytes) != std::int64_t(bytes))
    IndexCorrupted();
  for (int i = 0; i < count; ++i) words[i] = platform::LoadI32(buf + 4 * i);
}

void TInd1FOps::WriteWords(std::int32_t n, const std::int32_t* words, int count) {
  if (n < 0 || n >= nodeCount_ || count > 8) IndexCorrupted();
  std::uint8_t buf[4 * 8];
  for (int i = 0; i < count; ++i) platform::StoreI32(buf + 4 * i, words[i]);
  const std::size_t bytes = std::size_t(count) * 4;
  if (file_->WriteAt(NodePos(layout_, n), buf, bytes) != std::int64_t(bytes)) IndexCorrupted();
}

void TInd1FOps::WriteFreeNode(std::int32_t n, std::int32_t next) {
  if (n < kFirstLeafNode || n >= nodeCount_) IndexCorrupted();
  std::fill(io_.begin(), io_.end(), 0);
  platform::StoreI32(io_.data(), 0);
  platform::StoreI32(io_.data() + 4, next);
  for (std::int32_t j = 2; j <= layout_.MaxEntries; ++j) platform::StoreI32(io_.data() + 4 * j, -1);
  if (file_->WriteAt(NodePos(layout_, n), io_.data(), io_.size()) != std::int64_t(io_.size()))
    IndexCorrupted();
}

void TInd1FOps::WriteFreeHeader() {
  const std::int32_t words[2] = {std::int32_t(free_.size()), free_.empty() ? -1 : free_.front()};
  WriteWords(kFreeHeaderNode, words, 2);
}

bool TInd1FOps::LoadFreeList() {
  free_.clear();
  std::int32_t header[2];
  ReadWords(kFreeHeaderNode, header, 2);
  std::vector<bool> listed(std::size_t(nodeCount_), false);
  // The chain ends at -1 or at a number that is no free node of this file. Every node can
  // be listed once, so a chain that comes back to a listed node is damaged, not followed.
  std::int32_t n = header[1];
  while (n >= kFirstLeafNode && n < nodeCount_) {
    if (listed[std::size_t(n)]) IndexCorrupted();
    listed[std::size_t(n)] = true;
    free_.push_back(n);
    std::int32_t words[2];
    ReadWords(n, words, 2);
    n = words[1];
  }
  const bool ascending = std::is_sorted(free_.begin(), free_.end());
  std::sort(free_.begin(), free_.end());
  return ascending && std::int32_t(free_.size()) == header[0];
}

void TInd1FOps::RescanFreeNodes(const std::vector<bool>& inUse) {
  free_.clear();
  for (std::int32_t n = kFirstLeafNode; n < nodeCount_; ++n) {
    if (std::size_t(n) < inUse.size() && inUse[std::size_t(n)]) continue;
    if (ReadNodeCount(n) == 0) free_.push_back(n);
  }
}

void TInd1FOps::WriteFreeChain() {
  std::sort(free_.begin(), free_.end());
  WriteFreeHeader();
  for (std::size_t i = 0; i < free_.size(); ++i)
    WriteFreeNode(free_[i], i + 1 < free_.size() ? free_[i + 1] : -1);
}

std::int32_t TInd1FOps::TakeFreeNode() {
  if (free_.empty()) {
    // Grow by a few nodes at a time so that a run of splits does not extend the file each time.
    const std::int32_t first = nodeCount_;
    nodeCount_ += kNodeGrowth;
    for (std::int32_t i = 0; i < kNodeGrowth; ++i) {
      WriteFreeNode(first + i, i + 1 < kNodeGrowth ? first + i + 1 : -1);
      free_.push_back(first + i);
    }
  }
  const std::int32_t n = free_.front();
  free_.erase(free_.begin());
  WriteFreeHeader();
  return n;
}

void TInd1FOps::ReleaseNode(std::int32_t n) {
  if (std::find(free_.begin(), free_.end(), n) != free_.end()) IndexCorrupted();
  WriteFreeNode(n, free_.empty() ? -1 : free_.front());
  free_.insert(free_.begin(), n);
  WriteFreeHeader();
}

void TInd1FOps::TruncateNodes(std::int32_t nodes) {
  if (!file_->SetSize(NodePos(layout_, nodes))) IndexCorrupted();
  nodeCount_ = nodes;
}

}  // namespace flat
