#include "flat/usNarweKey.h"

#include <algorithm>
#include <climits>

#include "flat/usNarweConst.h"
#include "flat/usNarweRecord.h"
#include "platform/Bytes.h"
#include "platform/Real48.h"
#include "platform/Text.h"

namespace flat {

namespace {

// Bytes a comparison reads from a field of the type.
int TypeDataSize(const TKeyField& f) {
  switch (f.Type) {
    case 'A':
    case 'I':
      return 4;
    case 'B':
      return 1;
    case 'C':
    case 'D':
    case 'F':
      return 8;
    case 'R':
      return 6;
    case 'S':
      return f.Size;
    default:
      return -1;
  }
}

template <typename T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Byte-wise comparison of at most n characters, stopping after the terminating zero.
int CompareText(const std::uint8_t* a, const std::uint8_t* b, int n, bool caseInsensitive) {
  for (int i = 0; i < n; ++i) {
    std::uint8_t ca = a[i], cb = b[i];
    if (caseInsensitive) {
      ca = std::uint8_t(platform::AsciiUpper(char(ca)));
      cb = std::uint8_t(platform::AsciiUpper(char(cb)));
    }
    if (ca != cb) return int(ca) - int(cb);
    if (ca == 0) return 0;
  }
  return 0;
}

bool AllZero(const std::uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The storage size a prefix part of this type needs, -1 when the type has no prefix form.
int PrefixPartSize(const TKeyField& f) {
  switch (f.Type) {
    case 'A':
    case 'I':
      return f.Size == 4 ? 4 : -1;
    case 'B':
      return f.Size >= 2 ? 2 : -1;
    case 'C':
    case 'D':
    case 'F':
      return f.Size == 8 ? 8 : -1;
    case 'R':
      return f.Size == 6 ? 6 : -1;
    case 'S':
      return f.Size >= 2 ? f.Size : -1;
    default:
      return -1;
  }
}

TKeyField Resolve(const TTableDef& def, int fieldNo, std::uint32_t flags) {
  if (fieldNo < 0 || fieldNo >= def.FieldCount()) throw ENarweDBError(kMsgTableOperations);
  const TFieldDesc& d = def.Fields[std::size_t(fieldNo)];
  TKeyField f;
  f.FieldNo = fieldNo;
  f.Type = d.TypeLetter;
  f.Size = d.Size;
  f.Offset = d.Offset;
  f.Descending = (flags & ixDescending) != 0;
  f.CaseInsensitive = (flags & ixCaseInsensitive) != 0;
  return f;
}

}  // namespace

TIndexKey MakeIndexKey(const TTableDef& def, int indexNo) {
  if (indexNo < 0 || indexNo >= def.IndexCount()) throw ENarweDBError(kMsgTableOperations);
  TIndexKey key;
  key.IndexNo = indexNo;
  const TIndexDesc& own = def.Indexes[std::size_t(indexNo)];
  key.Flags = own.Flags | (indexNo == 0 ? ixPrimary : 0);
  for (int fieldNo : own.Fields) key.Fields.push_back(Resolve(def, fieldNo, key.Flags));
  key.OwnFieldCount = int(key.Fields.size());
  if (indexNo != 0) {
    const TIndexDesc& primary = def.Indexes[0];
    for (int fieldNo : primary.Fields)
      key.Fields.push_back(Resolve(def, fieldNo, primary.Flags | ixPrimary));
  }
  if (!def.LargeIndexLayout()) return key;

  // Up to three parts in 12 bytes. A string reaching byte 12 is cut there and ends the
  // layout; any other part that would pass byte 12 ends it before that part.
  int offset = 0;
  for (const TKeyField& f : key.Fields) {
    if (key.PrefixParts.size() == 3 || offset >= kKeyPrefixSize) break;
    int size = PrefixPartSize(f);
    if (size < 0) break;
    if (f.Type == 'S' && offset + size >= kKeyPrefixSize) {
      key.PrefixParts.push_back({f, kKeyPrefixSize - offset, offset});
      break;
    }
    if (offset + size > kKeyPrefixSize) break;
    key.PrefixParts.push_back({f, size, offset});
    offset += size;
  }
  return key;
}

int CompareField(const TKeyField& f, std::span<const std::uint8_t> a,
                 std::span<const std::uint8_t> b, bool caseInsensitive, int partialLength) {
  const std::size_t status = std::size_t(f.FieldNo);
  if (f.FieldNo < 0 || status >= a.size() || status >= b.size())
    throw ENarweDBError(kMsgTableOperations);
  const std::uint8_t sa = a[status], sb = b[status];
  if (sa != kStatusValue || sb != kStatusValue) return int(sa) - int(sb);
  const int n = TypeDataSize(f);
  if (n < 0 || std::size_t(f.Offset) + std::size_t(n) > a.size() ||
      std::size_t(f.Offset) + std::size_t(n) > b.size())
    throw ENarweDBError(kMsgTableOperations);
  const std::uint8_t* pa = a.data() + f.Offset;
  const std::uint8_t* pb = b.data() + f.Offset;
  switch (f.Type) {
    case 'A':
    case 'I':
      // The sign of the true difference: a 32-bit subtraction would overflow for values
      // far apart and order them the wrong way round.
      return Sign(platform::LoadI32(pa), platform::LoadI32(pb));
    case 'B':
      return int(pa[0]) - int(pb[0]);
    case 'C':
    case 'D':
    case 'F':
      return Sign(platform::LoadF64(pa), platform::LoadF64(pb));
    case 'R':
      return Sign(platform::Real48ToDouble(pa), platform::Real48ToDouble(pb));
    case 'S': {
      int len = f.Size > 0 ? f.Size - 1 : 0;
      if (partialLength > 0 && partialLength < len) len = partialLength;
      return CompareText(pa, pb, len, caseInsensitive);
    }
    default:
      throw ENarweDBError(kMsgTableOperations);
  }
}

namespace {
int CompareFieldRange(const TIndexKey& key, int count, std::span<const std::uint8_t> a,
                      std::span<const std::uint8_t> b) {
  for (int i = 0; i < count; ++i) {
    const TKeyField& f = key.Fields[std::size_t(i)];
    int r = CompareField(f, a, b, f.CaseInsensitive);
    if (r != 0) return f.Descending ? -r : r;
  }
  return 0;
}
}  // namespace

int CompareKeys(const TIndexKey& key, std::span<const std::uint8_t> a,
                std::span<const std::uint8_t> b) {
  return CompareFieldRange(key, int(key.Fields.size()), a, b);
}

int CompareOwnKeys(const TIndexKey& key, std::span<const std::uint8_t> a,
                   std::span<const std::uint8_t> b) {
  return CompareFieldRange(key, key.OwnFieldCount, a, b);
}

// Prefix encodings. Every part is all zero exactly when the field is null, except where
// noted; a comparison that cannot tell from the part defers to the stored record.
//   "A", "I"  int32 with the top bit inverted, so the bytes order like the values; only the
//             smallest int32 also encodes as zero.
//   "C","D","F" the double; a zero value is stored as -0.0 (byte 7 = 0x80) so it is not zero.
//   "S"       the first part-length bytes of the text, zero padded; an empty text looks like
//             null, so that case defers.
//   "B"       byte 0 = 1 (present), byte 1 = the field's first byte, which is all the full
//             comparison looks at; null is 0, 0. So present never looks like null and the
//             part orders exactly as the full comparison does.
//   "R"       the six Real48 bytes; a zero value (exponent byte 0, whatever the fraction) is
//             stored canonically as 0,0,0,0,0,0x80 (a negative zero), so a present value is
//             never all zero, and decoding with the Real48 rules gives the very value the
//             full comparison uses.
TKeyPrefix BuildKeyPrefix(const TIndexKey& key, std::span<const std::uint8_t> record) {
  TKeyPrefix prefix{};
  for (const TKeyPrefixPart& part : key.PrefixParts) {
    const TKeyField& f = part.Field;
    if (std::size_t(f.FieldNo) >= record.size() || record[std::size_t(f.FieldNo)] != kStatusValue)
      continue;
    if (std::size_t(f.Offset) + std::size_t(f.Size) > record.size()) continue;
    const std::uint8_t* src = record.data() + f.Offset;
    std::uint8_t* dst = prefix.data() + part.Offset;
    switch (f.Type) {
      case 'A':
      case 'I':
        platform::StoreU32(dst, platform::LoadU32(src) ^ 0x80000000u);
        break;
      case 'C':
      case 'D':
      case 'F': {
        double d = platform::LoadF64(src);
        if (d == 0.0) {
          platform::StoreF64(dst, 0.0);
          dst[7] = 0x80;
        } else {
          std::copy_n(src, 8, dst);
        }
        break;
      }
      case 'S': {
        int room = std::min(part.Length, f.Size - 1);
        for (int i = 0; i < room && src[i] != 0; ++i) dst[i] = src[i];
        break;
      }
      case 'B':
        dst[0] = 1;
        dst[1] = src[0];
        break;
      case 'R':
        if (src[0] == 0) {
          dst[5] = 0x80;
        } else {
          std::copy_n(src, 6, dst);
        }
        break;
      default:
        break;
    }
  }
  return prefix;
}

namespace {

// Result of comparing one search field with one part.
struct PartResult {
  int Order;      // sign when decided
  bool Decided;   // the part settles this field (Order may be 0: equal field, go on)
};
constexpr PartResult kDefer{0, false};

PartResult ComparePart(const TKeyPrefixPart& part, std::span<const std::uint8_t> search,
                       const std::uint8_t* stored) {
  const TKeyField& f = part.Field;
  if (std::size_t(f.FieldNo) >= search.size()) return kDefer;
  const std::uint8_t status = search[std::size_t(f.FieldNo)];
  if (status == kStatusHigh) return {1, true};
  if (status != kStatusNull && status != kStatusValue) return kDefer;
  if (status == kStatusValue && std::size_t(f.Offset) + std::size_t(f.Size) > search.size())
    return kDefer;
  const std::uint8_t* value = search.data() + f.Offset;
  const bool partZero = AllZero(stored, part.Length);
  switch (f.Type) {
    case 'A':
    case 'I': {
      if (partZero) {
        // Null, or the smallest int32: a search value above it is above both.
        if (status == kStatusNull) return kDefer;
        return platform::LoadI32(value) == INT32_MIN ? kDefer : PartResult{1, true};
      }
      if (status == kStatusNull) return {-1, true};
      std::int32_t storedValue = std::int32_t(platform::LoadU32(stored) ^ 0x80000000u);
      return {Sign(platform::LoadI32(value), storedValue), true};
    }
    case 'C':
    case 'D':
    case 'F':
    case 'R':
    case 'B': {
      if (partZero) return {status == kStatusNull ? 0 : 1, true};
      if (status == kStatusNull) return {-1, true};
      if (f.Type == 'B') return {Sign(int(value[0]), int(stored[1])), true};
      if (f.Type == 'R')
        return {Sign(platform::Real48ToDouble(value), platform::Real48ToDouble(stored)), true};
      return {Sign(platform::LoadF64(value), platform::LoadF64(stored)), true};
    }
    case 'S': {
      if (partZero) {
        // Null or the empty text.
        if (status == kStatusNull) return kDefer;
        return value[0] == 0 ? kDefer : PartResult{1, true};
      }
      if (status == kStatusNull) return {-1, true};
      const int n = std::min(part.Length, f.Size - 1);
      for (int i = 0; i < n; ++i) {
        std::uint8_t ca = value[i], cb = stored[i];
        if (f.CaseInsensitive) {
          ca = std::uint8_t(platform::AsciiUpper(char(ca)));
          cb = std::uint8_t(platform::AsciiUpper(char(cb)));
        }
        if (ca != cb) return {int(ca) - int(cb) < 0 ? -1 : 1, true};
        if (ca == 0) return {0, true};
      }
      // Equal over the part: settled only when the part holds the whole field.
      return n >= f.Size - 1 ? PartResult{0, true} : kDefer;
    }
    default:
      return kDefer;
  }
}

}  // namespace

int ComparePrefix(const TIndexKey& key, std::span<const std::uint8_t> search,
                  const TKeyPrefix& stored) {
  for (const TKeyPrefixPart& part : key.PrefixParts) {
    PartResult r = ComparePart(part, search, stored.data() + part.Offset);
    if (!r.Decided) return 0;
    if (r.Order != 0) return part.Field.Descending ? -r.Order : r.Order;
  }
  return 0;
}

}  // namespace flat
