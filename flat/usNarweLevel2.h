// The level-2 list of an index: one entry per leaf in key order (node number, record number
// of the leaf's first entry, and from format 3.0 on that entry's KeyPrefix).
//
// Large layout (TKeyBufSecondIndex), 4096-byte blocks:
//   block 0      bytes 0..3 int32 entry count E; rest not interpreted
//   block b>=1   entries 200*(b-1) .. 200*(b-1)+199, 20 bytes each from byte 0:
//                0..3 node, 4..7 first record (-1 for the leaf of an empty index),
//                8..19 KeyPrefix; bytes 4000..4095 not interpreted.
//   Every block but the last is full.
// Small layout (TIndex2V1): 8-byte entries (node, first record); E = file length / 8.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flat/usNarweIdxCache.h"
#include "flat/usNarweKey.h"
#include "platform/File.h"

namespace flat {

struct TLevel2Entry {
  std::int32_t Node = -1;
  std::int32_t FirstRec = -1;
  TKeyPrefix Prefix{};
};

inline constexpr std::int32_t kL2BlockSize = 4096;
inline constexpr std::int32_t kL2EntriesPerBlock = 200;
inline constexpr std::int32_t kL2EntrySize = 20;
inline constexpr std::int32_t kL2SmallEntrySize = 8;

// Level-2 list operations; the count and the current position live here.
class TSecondIndex {
 public:
  virtual ~TSecondIndex() = default;
  // A single entry (node 2, -1, zero prefix).
  virtual void Clear() = 0;
  virtual void Open(const std::string& name, bool readOnly) = 0;
  // Rewrites parts of entry i: node or first record -1, or prefix null, leave them as they are.
  virtual void Update(std::int32_t i, std::int32_t node, std::int32_t firstRec,
                      const TKeyPrefix* prefix) = 0;
  // The middle entry of a binary search between lo and hi (the large layout prefers a block's
  // first entry, which it holds in memory).
  virtual std::int32_t Probe(std::int32_t lo, std::int32_t hi, TLevel2Entry& entry) = 0;
  virtual void Delete(std::int32_t i) = 0;
  virtual void Insert(std::int32_t i, const TLevel2Entry& entry) = 0;
  virtual TLevel2Entry Read(std::int32_t i) = 0;
  virtual void Write(std::int32_t i, const TLevel2Entry& entry) = 0;
  // Replaces node oldNodes[k] by newNodes[k] wherever it appears; returns the entries changed.
  virtual std::int32_t Renumber(const std::vector<std::int32_t>& oldNodes,
                                const std::vector<std::int32_t>& newNodes) = 0;
  virtual void Close() = 0;

  std::int32_t Count() const { return count_; }
  std::int32_t position = 0;  // current level-2 position

 protected:
  std::int32_t count_ = 0;
};

// Large layout: one block and the first entry of every block (THeader) in memory.
class TKeyBufSecondIndex final : public TSecondIndex {
 public:
  void Clear() override;
  void Open(const std::string& name, bool readOnly) override;
  void Update(std::int32_t i, std::int32_t node, std::int32_t firstRec,
              const TKeyPrefix* prefix) override;
  std::int32_t Probe(std::int32_t lo, std::int32_t hi, TLevel2Entry& entry) override;
  void Delete(std::int32_t i) override;
  void Insert(std::int32_t i, const TLevel2Entry& entry) override;
  TLevel2Entry Read(std::int32_t i) override;
  void Write(std::int32_t i, const TLevel2Entry& entry) override;
  std::int32_t Renumber(const std::vector<std::int32_t>& oldNodes,
                        const std::vector<std::int32_t>& newNodes) override;
  void Close() override;

 private:
  std::int32_t BlockCount() const;  // entry blocks (block 0 not counted)
  void LoadBlock(std::int32_t b);
  void StoreBlock();
  void WriteCount();
  TLevel2Entry Slot(std::int32_t s) const;
  void SetSlot(std::int32_t s, const TLevel2Entry& e);
  void CheckPosition(std::int32_t i, std::int32_t limit) const;

  std::unique_ptr<TCachedFile> file_;
  bool readOnly_ = true;
  std::vector<std::uint8_t> block_;  // the block held
  std::int32_t blockNo_ = -1;
  std::vector<TLevel2Entry> header_;  // THeader: copy of each block's first entry
};

// Small layout: the whole list in memory.
class TIndex2V1 final : public TSecondIndex {
 public:
  void Clear() override;
  void Open(const std::string& name, bool readOnly) override;
  void Update(std::int32_t i, std::int32_t node, std::int32_t firstRec,
              const TKeyPrefix* prefix) override;
  std::int32_t Probe(std::int32_t lo, std::int32_t hi, TLevel2Entry& entry) override;
  void Delete(std::int32_t i) override;
  void Insert(std::int32_t i, const TLevel2Entry& entry) override;
  TLevel2Entry Read(std::int32_t i) override;
  void Write(std::int32_t i, const TLevel2Entry& entry) override;
  std::int32_t Renumber(const std::vector<std::int32_t>& oldNodes,
                        const std::vector<std::int32_t>& newNodes) override;
  void Close() override;

 private:
  void WriteFrom(std::int32_t i);
  void CheckPosition(std::int32_t i, std::int32_t limit) const;

  std::unique_ptr<platform::File> file_;
  bool readOnly_ = true;
  std::vector<TLevel2Entry> entries_;
};

// Writes a level-2 file with the single entry (node 2, -1, zero prefix).
void CreateEmptyLevel2File(const std::string& name, bool large);

}  // namespace flat
