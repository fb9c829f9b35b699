// The node file of an index: leaf nodes, free nodes and the two header nodes.
//
// Large layout (format 3.0 and later), 4096-byte nodes:
//   0..3            int32 entry count c (0..250)
//   4*j (j=1..250)  int32 record number of entry j
//   1004..1023      not interpreted
//   1024+12*(j-1)   12-byte KeyPrefix of entry j
//   4024..4095      not interpreted
// Small layout (before 3.0), 32-byte nodes: count, then the record numbers of entries 1..7.
//
// Node 0: word 0 number of free nodes, word 1 first free node (-1 none).
// Node 1: index 0 keeps the table information in words 0..4; other indexes ignore it.
// Free node: count 0, word 1 the next free node (-1 at the end), other entry words -1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flat/usNarweIdxCache.h"
#include "flat/usNarweKey.h"
#include "platform/File.h"

namespace flat {

struct TNodeLayout {
  std::int32_t NodeSize;        // bytes per node
  std::int32_t RecordSize;      // bytes per file record (a node is RecordsPerNode of them)
  std::int32_t RecordsPerNode;
  std::int32_t MaxEntries;      // a leaf splits when it reaches MaxEntries + 1
  bool HasPrefix;
};
inline constexpr TNodeLayout kLargeNodeLayout{4096, 1024, 4, 250, true};
inline constexpr TNodeLayout kSmallNodeLayout{32, 32, 1, 7, false};
inline constexpr std::size_t kNodePrefixOffset = 1024;  // large layout: prefixes of entries 1..250

inline const TNodeLayout& NodeLayoutFor(int version10) {
  return version10 >= kVersionLargeIndex ? kLargeNodeLayout : kSmallNodeLayout;
}

inline constexpr std::int32_t kFreeHeaderNode = 0;
inline constexpr std::int32_t kTableInfoNode = 1;
inline constexpr std::int32_t kFirstLeafNode = 2;
// New free nodes are appended this many at a time.
inline constexpr std::int32_t kNodeGrowth = 4;
// Compaction at open keeps this many free nodes, and runs from kCompactFreeNodes on.
inline constexpr std::int32_t kKeptFreeNodes = 4;
inline constexpr std::int32_t kCompactFreeNodes = 6;
// Pages of a node file kept in memory (at most 8 MB, filled as leaves are read): a table of
// some 300,000 records has all its leaves cached, larger ones a part of them.
inline constexpr std::size_t kNodeCachePages = 2048;

// One node in memory. Entries are Rec[1..Count] (Rec[0] is the spare slot in front, room
// for MaxEntries + 1 entries so that a leaf can overflow by one before it splits).
struct TNode {
  std::int32_t Count = 0;
  std::vector<std::int32_t> Rec;
  std::vector<TKeyPrefix> Prefix;  // parallel to Rec; unused in the small layout
  void Reset(const TNodeLayout& layout);
};

// Node-file operations and the free-node list.
class TInd1FOps {
 public:
  TInd1FOps() = default;
  TInd1FOps(const TInd1FOps&) = delete;
  TInd1FOps& operator=(const TInd1FOps&) = delete;

  const TNodeLayout& Layout() const { return layout_; }
  std::int32_t NodeCount() const { return nodeCount_; }
  const std::vector<std::int32_t>& FreeNodes() const { return free_; }
  bool ReadOnly() const { return readOnly_; }

 protected:
  void OpenNodeFile(const std::string& name, const TNodeLayout& layout, bool readOnly);
  void CloseNodeFile();
  bool NodeFileOpen() const { return file_ != nullptr; }

  // Leaf and free nodes. A node outside the file, a count outside 0..MaxEntries or a short
  // transfer raise ENarweDBError "Index structure may be corrupted. Suggest rebuild".
  void ReadNode(std::int32_t n, TNode& node);
  void WriteNode(std::int32_t n, const TNode& node);
  std::int32_t ReadNodeCount(std::int32_t n);
  // Header nodes 0 and 1 as raw words.
  void ReadWords(std::int32_t n, std::int32_t* words, int count);
  void WriteWords(std::int32_t n, const std::int32_t* words, int count);
  void WriteFreeNode(std::int32_t n, std::int32_t next);
  void WriteFreeHeader();

  // Loads the chain from node 0 into the free list (ascending); a node met twice raises.
  // Returns whether the file already holds the chain as it would be rewritten (ascending,
  // with the right count).
  bool LoadFreeList();
  // Rebuilds the free list from the nodes with count 0 that are not leaves in use.
  void RescanFreeNodes(const std::vector<bool>& inUse);
  // Rewrites node 0 and every free node, in ascending order.
  void WriteFreeChain();
  // Takes the front of the free list, growing the file by kNodeGrowth nodes when empty.
  std::int32_t TakeFreeNode();
  // Puts a node that has become empty at the front of the free list (node 0 rewritten).
  void ReleaseNode(std::int32_t n);
  void TruncateNodes(std::int32_t nodes);

  std::unique_ptr<TCachedFile> file_;
  TNodeLayout layout_ = kSmallNodeLayout;
  bool readOnly_ = true;
  std::int32_t nodeCount_ = 0;
  std::vector<std::int32_t> free_;
  std::vector<std::uint8_t> io_;  // one node's bytes
};

// Raises ENarweDBError "Index structure may be corrupted. Suggest rebuild".
[[noreturn]] void IndexCorrupted();

}  // namespace flat
