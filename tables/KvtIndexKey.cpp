/*
 * Orders records by the segments of an index. A plan made by ForRecords finds the values in whole
 * record images; ForKeys takes that plan and moves the offsets to a packed key, which ExtractKey
 * fills from an image. KvtCompareKeys walks either plan and lets the first differing segment
 * decide, handing present values to KvtCompareValues. Both plans must come from the same
 * definition, because ExtractKey pairs their segments by position.
 */
#include "tables/KvtIndexKey.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/DateTime.h"

namespace kvt {

using namespace platform;

// Segments must be filled first, since the bit arrays take their length from it, and i must lie
// below its size. Segment 10 is bit 2 of byte 1, mask 4.
void IndexHeaderType::SetBits(std::size_t i, bool ascending, bool caseInsensitive) {
  const std::size_t bytes = BitBytes(Segments.size());
  AscendingBits.resize(bytes, 0);
  CaseInsensitiveBits.resize(bytes, 0);
  const std::uint8_t bit = std::uint8_t(1u << (i % 8));
  if (ascending) AscendingBits[i / 8] |= bit; else AscendingBits[i / 8] &= std::uint8_t(~bit);
  if (caseInsensitive) CaseInsensitiveBits[i / 8] |= bit; else CaseInsensitiveBits[i / 8] &= std::uint8_t(~bit);
}

std::int32_t TKvtIndexLayout::FieldNo(std::string_view name) const {
  // Tested before the fields, so a stored field with the same name as the record id is not
  // reachable by name.
  if (KvtSameName(name, IdFieldName)) return kRecordIdSegment;
  for (std::size_t i = 0; i < Fields.size(); ++i)
    if (KvtSameName(name, Fields[i].Name)) return std::int32_t(i);
  return -2;
}

TKvtIndexLayout KvtIndexLayoutOf(const TableHeader& header, std::span<const FieldHeader> fields,
                                 const RecordLayout& layout) {
  TKvtIndexLayout out;
  // Stops at the shorter of the two lists; the names come from the headers, the offsets and sizes
  // from the record layout.
  for (std::int32_t i = 0; i < layout.FieldCount() && std::size_t(i) < fields.size(); ++i) {
    const FieldSlot& slot = layout.Field(i);
    out.Fields.push_back({fields[std::size_t(i)].Name, TFieldType(slot.type), slot.offset, slot.size});
  }
  out.DataSize = layout.DataSize();
  out.IdFieldName = header.IdFieldName;
  out.Version = header.Version;
  return out;
}

namespace {

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : b < a ? 1 : 0;
}

// The stored date-time (milliseconds since 1 January of year 1) as a date-time number, in
// doubles throughout so that no stored value can overflow a conversion.
double DateTimeNumber(double msecs) {
  const double days = std::floor(msecs / kMSecsPerDay);
  const double frac = (msecs - days * kMSecsPerDay) / kMSecsPerDay;
  const double d = days - kDateDelta;
  // Before day 0 the time of day counts away from zero: day -1 at 06:00 becomes -1.25, not -0.75.
  // CompareDateTimes relies on this form.
  return d >= 0 ? d + frac : d - frac;
}

int CompareDateTimes(double a, double b) {
  // 1e-8 of a day is about 0.86 milliseconds. The test is negated so that a NaN difference, which
  // fails the comparison, also ends up as equal.
  if (!(std::fabs(a - b) >= 1e-8)) return 0;  // close, or NaN
  // Within one day the magnitudes give the order of time: -1.25 (06:00) comes before -1.5 (12:00),
  // although it is the larger number.
  if (std::trunc(a) == std::trunc(b)) return Order(std::fabs(a), std::fabs(b));
  return Order(a, b);
}

// A zero-terminated UTF-16 value in its slot; copied because record offsets need not be even.
class WideValue {
 public:
  // The text ends at the first zero unit or at the end of the slot. Up to 256 units stay in the
  // inline buffer; data_ points into the object itself then, so the object must not be copied and
  // a View lasts no longer than it does.
  WideValue(const std::uint8_t* p, std::int32_t size) {
    const std::size_t units = size > 0 ? std::size_t(size) / 2 : 0;
    if (units > kInline) heap_.resize(units);
    char16_t* d = units > kInline ? heap_.data() : inline_;
    n_ = 0;
    while (n_ < units) {
      const char16_t u = char16_t(LoadU16(p + 2 * n_));
      if (u == 0) break;
      d[n_++] = u;
    }
    data_ = d;
  }
  std::u16string_view View() const { return {data_, n_}; }

 private:
  static constexpr std::size_t kInline = 256;
  char16_t inline_[kInline];
  std::u16string heap_;
  const char16_t* data_ = nullptr;
  std::size_t n_ = 0;
};

// Returns a view into the slot without copying; a value that fills its slot has no terminator and
// takes the full size.
std::string_view AnsiValue(const std::uint8_t* p, std::int32_t size) {
  const char* c = reinterpret_cast<const char*>(p);
  const std::size_t n = size > 0 ? std::size_t(size) : 0;
  const void* z = std::memchr(c, 0, n);
  return {c, z ? std::size_t(static_cast<const char*>(z) - c) : n};
}

}  // namespace

// Both values must be present: null flags are the business of KvtCompareKeys.
int KvtCompareValues(TFieldType type, const std::uint8_t* a, const std::uint8_t* b, std::int32_t size,
                     bool caseInsensitive, const TKvtCollation& collation) {
  switch (type) {
    case ftString:
      return collation.Compare(AnsiValue(a, size), AnsiValue(b, size), caseInsensitive);
    case ftSmallint:
      return Order(LoadI16(a), LoadI16(b));
    case ftInteger:
      return Order(LoadI32(a), LoadI32(b));
    case ftLargeint:
      return Order(LoadI64(a), LoadI64(b));
    case ftWord:
      return Order(LoadU16(a), LoadU16(b));
    case ftBoolean:
      // Any nonzero byte is true, so 1 and 255 compare equal.
      return Order(a[0] != 0, b[0] != 0);
    case ftFloat:
    case ftCurrency:
      return Order(LoadF64(a), LoadF64(b));
    // Day numbers below 1 count as day 1: 0 and -5 are equal, and both come before 2.
    case ftDate: {
      // Whole days, so "closer than 1e-8" is plain equality of the raised day numbers.
      const std::int32_t da = std::max<std::int32_t>(LoadI32(a), 1), db = std::max<std::int32_t>(LoadI32(b), 1);
      return Order(da, db);
    }
    case ftTime:
      return Order(LoadI32(a), LoadI32(b));
    case ftDateTime:
      return CompareDateTimes(DateTimeNumber(LoadF64(a)), DateTimeNumber(LoadF64(b)));
    case ftWideString: {
      WideValue wa(a, size), wb(b, size);
      return collation.CompareWide(wa.View(), wb.View(), caseInsensitive);
    }
    default:  // ftBCD and anything else: no order
      // A segment of such a type does not decide, and the comparison goes on to the next one.
      return 0;
  }
}

int KvtCompareKeys(const TKvtKeyPlan& plan, const TKvtCollation& collation, const std::uint8_t* a,
                   const std::uint8_t* b) {
  for (const TKvtKeySegment& s : plan.Segments()) {
    int r;
    if (s.RecordId) {
      // Ids are compared as unsigned numbers, so -1 sorts after 1. TKvtIndexSet::Head reads the id
      // the same way and has to agree with this.
      r = Order(LoadU32(a + s.Offset), LoadU32(b + s.Offset));
      if (r != 0) return r;  // always ascending
      continue;
    }
    const bool na = a[s.NullByte] & s.NullMask, nb = b[s.NullByte] & s.NullMask;
    // Null equals null and comes before a value; a descending segment reverses this too, which
    // puts nulls last.
    if (na || nb)
      r = na && nb ? 0 : na ? -1 : 1;
    else if (s.Ranked)
      r = std::memcmp(a + s.Offset, b + s.Offset, std::size_t(s.Size));
    else
      r = KvtCompareValues(s.Type, a + s.Offset, b + s.Offset, s.Size, s.CaseInsensitive, collation);
    if (r != 0) return s.Descending ? -r : r;
  }
  return 0;
}

TKvtKeyPlan TKvtKeyPlan::ForRecords(const IndexHeaderType& def, const TKvtIndexLayout& layout) {
  TKvtKeyPlan plan;
  for (std::size_t i = 0; i < def.Segments.size(); ++i) {
    const std::int32_t f = def.Segments[i];
    TKvtKeySegment s;
    // A number outside the field list is taken as the record id. Descending keeps its default
    // there, so the id ascends even in a descending index.
    if (f < 0 || f >= layout.FieldCount()) {
      s.RecordId = true;
      s.Offset = layout.RecordIdOffset();
      s.Size = 4;
    } else {
      const TKvtIndexField& field = layout.Fields[std::size_t(f)];
      s.Type = field.Type;
      s.Offset = field.Offset;
      s.Size = field.Size;
      // Field 10 has its flag in the second null byte, under mask 4.
      s.NullByte = layout.NullBitsOffset() + f / 8;
      s.NullMask = std::uint8_t(1u << (f % 8));
      // The index-wide flags override the segment's own bits.
      s.Descending = def.Descending || !def.SegmentAscending(i);
      s.CaseInsensitive = def.CaseInsensitive || def.SegmentCaseInsensitive(i);
    }
    plan.segments_.push_back(s);
  }
  plan.keySize_ = std::size_t(layout.NullBitsOffset()) + std::size_t(layout.FieldCount() + 7) / 8;
  return plan;
}

TKvtKeyPlan TKvtKeyPlan::ForKeys(const IndexHeaderType& def, const TKvtIndexLayout& layout,
                                  const TKvtCollation* collation) {
  TKvtKeyPlan plan = ForRecords(def, layout);
  // Ranks compare as the texts do only when the terminator ranks below every character.
  if (collation && collation->FastMode() && collation->Rank(0) == 0) plan.collation_ = collation;
  // Packs the segments without gaps: an ftInteger followed by the record id gives the null byte at
  // 0, the value at 1 to 4, the id at 5 to 8 and a key size of 9.
  std::int32_t at = 0;
  for (TKvtKeySegment& s : plan.segments_) {
    if (!s.RecordId) {
      s.NullByte = at++;
      s.NullMask = 1;
      s.Ranked = plan.collation_ && s.Type == ftString;
    }
    s.Offset = at;
    at += s.Size;
  }
  plan.keySize_ = std::size_t(at);
  return plan;
}

void TKvtKeyPlan::ExtractKey(const TKvtKeyPlan& recordPlan, const std::uint8_t* image, std::uint8_t* key) const {
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    const TKvtKeySegment& from = recordPlan.segments_[i];
    const TKvtKeySegment& to = segments_[i];
    if (!to.RecordId) key[to.NullByte] = (image[from.NullByte] & from.NullMask) ? 1 : 0;
    if (!to.Ranked) {
      // The bytes of a null value are copied as well; they have no effect, because the comparison
      // looks at the null flags first.
      std::memcpy(key + to.Offset, image + from.Offset, std::size_t(to.Size));
      continue;
    }
    const std::uint8_t* text = image + from.Offset;
    std::uint8_t* out = key + to.Offset;
    std::int32_t k = 0;
    for (; k < to.Size && text[k] != 0; ++k) {
      const std::uint8_t r = collation_->Rank(text[k]);
      out[k] = to.CaseInsensitive ? collation_->UpperRank(r) : r;
    }
    // The comparison covers the whole slot, so what the record holds after the terminator must not
    // get into the key. "Ab" in a 5-byte slot becomes two ranks and three zeros.
    std::memset(out + k, 0, std::size_t(to.Size - k));
  }
}

}  // namespace kvt
