/*
 * Compares records with a search image that holds the wanted values, and works out how far an
 * index can narrow such a search. KvtIndexServesLocate counts the leading index segments that the
 * locate keys cover, and KvtLocateNarrow orders a record against the search image over that many
 * segments. KvtLocateMatches tests every key on one record without using an index. A zero from
 * KvtLocateNarrow can be looser than a match, since it ignores keys outside the counted segments
 * and follows the index's own case rule.
 */
#include "tables/KvtLocateSearch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/Text.h"
#include "tables/KvtFieldValue.h"
#include "tables/KvtIndexKey.h"

namespace kvt {

using namespace platform;

namespace {

// The text of an ftString slot: up to its first zero byte.
std::string_view SlotText(const std::uint8_t* p, std::int32_t size) {
  // The view points into the record image, so it lasts only as long as that buffer. A text that
  // fills its slot has no zero byte and takes the whole size.
  const char* c = reinterpret_cast<const char*>(p);
  const std::size_t n = size > 0 ? std::size_t(size) : 0;
  const void* z = std::memchr(c, 0, n);
  return {c, z ? std::size_t(static_cast<const char*>(z) - c) : n};
}

// A type refused here ends the run of segments KvtIndexServesLocate can use; KvtLocateMatches
// still compares such fields.
bool ServesType(std::uint8_t type, const TKvtCollation& collation) {
  switch (type) {
    case ftString: return collation.FastMode();
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftWord:
    case ftBoolean: return true;
    default: return false;
  }
}

}  // namespace

bool KvtLocateMatches(const std::uint8_t* rec, const std::uint8_t* search, const RecordLayout& l,
                      std::span<const TKvtLocateKey> keys, TKvtLocateRule rule, const TKvtCollation& collation) {
  for (const TKvtLocateKey& k : keys) {
    if (k.Stored < 0) {
      if (GetRecordId(rec, l) != GetRecordId(search, l)) return false;
      continue;
    }
    const bool nullA = IsFieldNull(rec, l, k.Stored);
    const bool nullB = IsFieldNull(search, l, k.Stored);
    // A null equals only another null, and the slot's bytes are not looked at in either case.
    if (nullA || nullB) {
      if (!(nullA && nullB)) return false;
      continue;
    }
    bool same;
    if (k.Type == ftString || k.Type == ftWideString) {
      // Declared outside the branch because the views a and b refer to these converted strings
      // until the comparison below.
      std::string wideA, wideB;
      std::string_view a, b;
      if (k.Type == ftString) {
        const FieldSlot& slot = l.Field(k.Stored);
        a = SlotText(rec + slot.offset, slot.size);
        b = SlotText(search + slot.offset, slot.size);
      } else {
        wideA = Utf16ToCp1252(GetWideStringField(rec, l, k.Stored));
        wideB = Utf16ToCp1252(GetWideStringField(search, l, k.Stored));
        a = wideA;
        b = wideB;
      }
      // A partial match compares only as many characters as the search text has, so "Smithson"
      // matches a search for "Smith".
      same = rule.Partial ? collation.CompareN(a, b, b.size(), rule.CaseInsensitive) == 0
                          : collation.Compare(a, b, rule.CaseInsensitive) == 0;
    } else {
      const Bytes x = FieldBytes(rec, l, k.Stored);
      const Bytes y = FieldBytes(search, l, k.Stored);
      same = std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    if (!same) return false;
  }
  return true;
}

// Keys may come in any order, because each segment looks up its own key. With segments A, B, C,
// the keys B and A serve 2 segments, while A and C serve only 1, as the gap at B ends the run.
std::size_t KvtIndexServesLocate(const TKvtIndex& index, std::span<const TKvtLocateKey> keys, TKvtLocateRule rule,
                                 const TKvtCollation& collation) {
  const std::vector<std::int32_t>& fields = index.Header.Segments;
  const std::vector<TKvtKeySegment>& segments = index.Plan.Segments();
  // Fields and segments are read with the same subscript below, so lists of different lengths
  // serve nothing.
  if (segments.size() != fields.size()) return 0;
  std::size_t served = 0;
  for (; served < fields.size() && served < keys.size(); ++served) {
    const std::int32_t f = fields[served] < 0 ? kRecordIdSegment : fields[served];
    const auto key = std::find_if(keys.begin(), keys.end(), [f](const TKvtLocateKey& k) { return k.Stored == f; });
    if (key == keys.end()) break;
    // A field met twice among the leading segments narrows nothing the first did not.
    bool again = false;
    for (std::size_t j = 0; j < served; ++j) again = again || (fields[j] < 0 ? kRecordIdSegment : fields[j]) == f;
    if (again) break;
    const TKvtKeySegment& s = segments[served];
    if (s.RecordId != (f == kRecordIdSegment)) break;
    if (s.RecordId) continue;
    if (std::uint8_t(s.Type) != key->Type || !ServesType(key->Type, collation)) break;
    // Texts that differ only in case may lie apart in a case-sensitive index, so it cannot narrow
    // a case-insensitive search. The opposite pairing is served, as the index then keeps all case
    // variants together.
    if (key->Type == ftString && rule.CaseInsensitive && !s.CaseInsensitive) break;
  }
  return served;
}

int KvtLocateNarrow(const TKvtIndex& index, std::size_t segmentCount, const std::uint8_t* rec,
                    const std::uint8_t* search, TKvtLocateRule rule, const TKvtCollation& collation) {
  const std::vector<TKvtKeySegment>& segments = index.Plan.Segments();
  for (std::size_t i = 0; i < segmentCount; ++i) {
    const TKvtKeySegment& s = segments[i];
    if (s.RecordId) {
      const std::uint32_t a = LoadU32(rec + s.Offset), b = LoadU32(search + s.Offset);
      if (a != b) return a < b ? -1 : 1;
      continue;
    }
    const bool na = rec[s.NullByte] & s.NullMask, nb = search[s.NullByte] & s.NullMask;
    int r;
    bool last = false;
    if (na || nb) {
      // Nulls sort before every value, and two nulls are equal, so the next segment decides.
      r = na && nb ? 0 : na ? -1 : 1;
    } else if (s.Type == ftString && rule.Partial) {
      // Past a prefix the index orders by the rest of the text, not by the next segments.
      const std::string_view a = SlotText(rec + s.Offset, s.Size), b = SlotText(search + s.Offset, s.Size);
      // The segment's case rule is used here, not the caller's, because the entries are ordered by
      // it.
      r = collation.CompareN(a, b, b.size(), s.CaseInsensitive);
      last = true;
    } else {
      r = KvtCompareValues(s.Type, rec + s.Offset, search + s.Offset, s.Size, s.CaseInsensitive, collation);
    }
    // In a descending segment larger values come first: 5 against a wanted 7 compares as -1 and is
    // turned into 1, meaning the entry lies after the wanted place.
    if (r != 0) return s.Descending ? -r : r;
    if (last) break;
  }
  return 0;
}

// Record ids and other non-string segments have no case and are passed over, so an index without
// strings among its first keyCount segments answers true for either rule.
bool KvtIndexCaseRuleIs(const TKvtIndex& index, std::size_t keyCount, bool caseInsensitive) {
  const std::vector<TKvtKeySegment>& segments = index.Plan.Segments();
  for (std::size_t i = 0; i < keyCount && i < segments.size(); ++i)
    if (!segments[i].RecordId && segments[i].Type == ftString && segments[i].CaseInsensitive != caseInsensitive)
      return false;
  return true;
}

}  // namespace kvt
