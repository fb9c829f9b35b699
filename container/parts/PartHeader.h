// Layout of the 280-byte header at the start of every part file's data area:
//   0   8  signature "KVMVHFSS"
//   8   8  maximum part size S in bytes (signed 64-bit), the same in every part
//   16 261 file name of the next part (no folder), zero-terminated; all zero on the last
//   277  3 undefined, never read
#pragma once

#include <cstdint>
#include <string_view>

namespace ksfs {

inline constexpr std::int64_t kPartHeaderSize = 280;
inline constexpr std::string_view kPartSignature = "KVMVHFSS";
inline constexpr std::size_t kPartHeaderMaxSizeOffset = 8;
inline constexpr std::size_t kPartHeaderNextNameOffset = 16;
inline constexpr std::size_t kPartHeaderNextNameSize = 261;

// A part must carry at least this many data bytes behind its header.
inline constexpr std::int64_t kMinPartDataSize = 100;
inline constexpr std::int64_t kMinPartSize = kPartHeaderSize + kMinPartDataSize;  // 380

// The "any other file system" part size, also used for values <= 0.
inline constexpr std::int64_t kDefaultPartSize = 2147483647;

// The embedding search reads this many bytes at a time and matches the signature's first
// four bytes only inside one block.
inline constexpr std::int64_t kEmbedSearchBlock = 65535;

// A next-part name is followed only when it is a bare file name: no folder separators and
// not "." or "..". Anything else would let the bytes of a damaged or foreign file steer the
// engine to files outside the container's folder.
bool IsBarePartName(std::string_view name);

}  // namespace ksfs
