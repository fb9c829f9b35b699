// How a Locate decides that a record matches, and how an index narrows the records it has to
// look at.
//
// A record matches when every key field equals the searched value: NULL equals NULL only, the
// record id and every non-text type byte for byte, text by the engine's collation (case folded
// on request; with a partial key only as far as the searched text goes).
//
// An index whose leading segments are key fields holds the records that can match side by
// side: they compare equal to the search under the index's own order over those segments (a
// text searched as a partial key: its prefix, after which the index's order no longer keeps
// matches together). A halving search finds the first of them; each one is still checked by the
// match rule on every key, so an index over some of the keys narrows a search on more, and an
// index that folds case serves a case-sensitive search.
#pragma once

#include <cstdint>
#include <span>

#include "tables/KvtIndexSet.h"
#include "tables/KvtRecordLayout.h"
#include "tables/KvtStrFunc.h"

namespace kvt {

struct TKvtLocateKey {
  std::int32_t Stored = kRecordIdSegment;  // stored field number, kRecordIdSegment for the record id
  std::uint8_t Type = 0;                   // the stored field's type
};

struct TKvtLocateRule {
  bool CaseInsensitive = false;
  bool Partial = false;
};

// Whether the record image matches the search image on every key.
bool KvtLocateMatches(const std::uint8_t* rec, const std::uint8_t* search, const RecordLayout& layout,
                      std::span<const TKvtLocateKey> keys, TKvtLocateRule rule, const TKvtCollation& collation);

// How many leading segments of the index narrow the search (0: none). keys must be distinct. A
// segment serves when its field is a key and of a type whose index order treats equal bytes as
// equal neighbours (text in the collation's fast mode, the integer types, the record id); for a
// case-insensitive search a text segment must fold case too.
std::size_t KvtIndexServesLocate(const TKvtIndex& index, std::span<const TKvtLocateKey> keys, TKvtLocateRule rule,
                          const TKvtCollation& collation);

// <0, 0, >0: where the record stands to the search over the index's first segmentCount segments, in
// the index's order. Along the index the result never decreases; the records giving 0 are the
// candidates.
int KvtLocateNarrow(const TKvtIndex& index, std::size_t segmentCount, const std::uint8_t* rec, const std::uint8_t* search,
                    TKvtLocateRule rule, const TKvtCollation& collation);

// True when every text key among the index's first keyCount segments follows the given case
// rule: such an index gives no candidates beyond the matches' case variants.
bool KvtIndexCaseRuleIs(const TKvtIndex& index, std::size_t keyCount, bool caseInsensitive);

}  // namespace kvt
