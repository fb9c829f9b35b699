// Index keys of the flat tables: which record bytes make up the key of an index, how two
// records compare under it, and the 12-byte KeyPrefix that settles most comparisons
// without reading the stored record.
//
// Record images have the record-file layout (usNarweRecord.h): one status byte per field at
// the field's number (0 null, 1 value, 2 upper sentinel in key buffers), the field data at
// the field's offset.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "flat/usNarweDef.h"

namespace flat {

// One key field as the comparisons need it, resolved from the field descriptors, with the
// direction and case rule of the index it belongs to.
struct TKeyField {
  int FieldNo = 0;
  char Type = 'X';
  std::uint16_t Size = 0;
  std::uint16_t Offset = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
};

// One part of a KeyPrefix: the key field it was taken from, its length and its offset within
// the 12 prefix bytes.
struct TKeyPrefixPart {
  TKeyField Field;
  int Length = 0;
  int Offset = 0;
};

inline constexpr int kKeyPrefixSize = 12;
using TKeyPrefix = std::array<std::uint8_t, kKeyPrefixSize>;

// The full key of index k: its own key fields with its own flags, followed (k > 0) by index
// 0's key fields as the tie-break with index 0's flags for both direction and case, so that
// equal keys including the tie-break mean equal primary keys.
struct TIndexKey {
  int IndexNo = 0;
  std::uint32_t Flags = 0;
  std::vector<TKeyField> Fields;  // own fields, then the tie-break fields
  int OwnFieldCount = 0;
  std::vector<TKeyPrefixPart> PrefixParts;  // empty in the small layout (format < 3.0)

  bool HasPrefix() const { return !PrefixParts.empty(); }
};

// The key of index `indexNo` of a table definition. The KeyPrefix layout is computed when
// the table uses the large index layout (format 3.0 and later). Key fields that do not
// exist raise ENarweDBError (a validated definition never has them).
TIndexKey MakeIndexKey(const TTableDef& def, int indexNo);

// Ordering of one field: status bytes first (null 0 < value 1 < upper sentinel 2), then the
// type's comparison. `partialLength` > 0 limits a string comparison to that many characters
// (Locate with a partial value). The field's Descending flag is not applied here. Types
// that cannot be keys raise ENarweDBError "Internal error in table operations".
int CompareField(const TKeyField& f, std::span<const std::uint8_t> a,
                 std::span<const std::uint8_t> b, bool caseInsensitive, int partialLength = 0);

// Full ordering of two record images under an index key, directions applied. 0 means equal
// keys including the tie-break.
int CompareKeys(const TIndexKey& key, std::span<const std::uint8_t> a,
                std::span<const std::uint8_t> b);
// Only the index's own key fields (the "did the key change" test ignores the tie-break).
int CompareOwnKeys(const TIndexKey& key, std::span<const std::uint8_t> a,
                   std::span<const std::uint8_t> b);

// The KeyPrefix of a record image under the key's prefix layout (all zero without one).
TKeyPrefix BuildKeyPrefix(const TIndexKey& key, std::span<const std::uint8_t> record);

// Compares a search image with a stored entry's KeyPrefix. Returns the sign of
// CompareKeys(key, search, stored record) when the prefix decides it, or 0 when only the
// stored record itself can tell.
int ComparePrefix(const TIndexKey& key, std::span<const std::uint8_t> search,
                  const TKeyPrefix& stored);

}  // namespace flat
