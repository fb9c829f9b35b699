// Comparing two records by an index. A key plan says, per segment, where the value and its
// null bit sit, the type, direction and case rule. The same plan form serves whole record
// images and the compact keys that a build extracts once per record, so both compare alike.
#pragma once

#include <cstdint>
#include <vector>

#include "tables/KvtIndexDefs.h"
#include "tables/KvtStrFunc.h"

namespace kvt {

struct TKvtKeySegment {
  bool RecordId = false;
  platform::TFieldType Type = platform::ftUnknown;
  std::int32_t Offset = 0;    // the value (or the 4-byte record id)
  std::int32_t Size = 0;      // stored size of the value
  std::int32_t NullByte = 0;  // byte holding the null flag
  std::uint8_t NullMask = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  // A compact ftString key already mapped to collation ranks (upper-case ranks under the case
  // rule), zero after the text: it compares byte by byte as the text would by the collation.
  bool Ranked = false;
};

class TKvtKeyPlan {
 public:
  // The plan over whole record images of the layout.
  static TKvtKeyPlan ForRecords(const IndexHeaderType& def, const TKvtIndexLayout& layout);
  // The plan over compact keys: per field segment a null byte then the value bytes, per record-id
  // segment the 4 id bytes. ExtractKey fills such a key from a record image. With a collation
  // in fast mode, ftString values are stored as ranks, so that sorting compares them as bytes.
  static TKvtKeyPlan ForKeys(const IndexHeaderType& def, const TKvtIndexLayout& layout,
                             const TKvtCollation* collation = nullptr);

  const std::vector<TKvtKeySegment>& Segments() const { return segments_; }
  std::size_t KeySize() const { return keySize_; }
  // Only for a key plan: copies the key of a record image (described by recordPlan) into key.
  void ExtractKey(const TKvtKeyPlan& recordPlan, const std::uint8_t* image, std::uint8_t* key) const;
  // True when the index is the record id alone.
  bool RecordIdOnly() const { return segments_.size() == 1 && segments_[0].RecordId; }

 private:
  std::vector<TKvtKeySegment> segments_;
  std::size_t keySize_ = 0;
  const TKvtCollation* collation_ = nullptr;
};

// <0, 0, >0: a sorts before, with, or after b under the plan.
int KvtCompareKeys(const TKvtKeyPlan& plan, const TKvtCollation& collation, const std::uint8_t* a,
                   const std::uint8_t* b);

// One value of a type, both present; caseInsensitive applies to the string types only.
int KvtCompareValues(platform::TFieldType type, const std::uint8_t* a, const std::uint8_t* b, std::int32_t size,
                     bool caseInsensitive, const TKvtCollation& collation);

}  // namespace kvt
