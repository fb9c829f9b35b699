// On-disk layout of the container's page space.
//
// Container header (page 0, logical offset 0, 256 bytes):
//   0   8  signature "KVSFSSGN"
//   8   4  header checksum: XOR of the 61 little-endian words at offsets 12..255
//   12  4  version, IEEE single 2.6 (66 66 26 40); written at creation, never checked
//   16  4  PageSize (>= 544)          20  4  ExtentPageCount (>= 1)
//   24  4  FirstExtentPage (1)        28  4  GAMPageCount
//   32  4  PFSPageCount               36  4  DIRPageCount
//   40  4  FirstDIRPage (0: none)     44  4  DIRItemCount (deleted items included)
//   48  4  PageCount (page 0 included)
//   52 172 password block (all zero when not encrypted)
//   224 1  EncryptionType (0 none, 1 AES-256 chaining)
//   225 31 reserved, zero
//
// Page header (first 32 bytes of every page but page 0):
//   0 4 NextPageNo   4 4 Checksum (of the payload as stored)   8 1 PageType
//   9 1 EncryptionType   10 1 ChecksumType (0 XOR words, 1 CRC-16)   11 21 reserved
#pragma once

#include <cstdint>
#include <string_view>

namespace ksfs {

inline constexpr std::string_view kContainerSignature = "KVSFSSGN";
inline constexpr std::int32_t kContainerHeaderSize = 256;
inline constexpr std::uint32_t kContainerVersionBits = 0x40266666;  // 2.6f

namespace hdr {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kChecksum = 8;
inline constexpr std::size_t kVersion = 12;
inline constexpr std::size_t kPageSize = 16;
inline constexpr std::size_t kExtentPageCount = 20;
inline constexpr std::size_t kFirstExtentPage = 24;
inline constexpr std::size_t kGAMPageCount = 28;
inline constexpr std::size_t kPFSPageCount = 32;
inline constexpr std::size_t kDIRPageCount = 36;
inline constexpr std::size_t kFirstDIRPage = 40;
inline constexpr std::size_t kDIRItemCount = 44;
inline constexpr std::size_t kPageCount = 48;
inline constexpr std::size_t kPasswordBlock = 52;
inline constexpr std::size_t kEncryptionType = 224;
}  // namespace hdr

inline constexpr std::int32_t kPageHeaderSize = 32;
inline constexpr std::int32_t kMinPageSize = 544;
// Larger page sizes in a header are taken as damage: no container this system makes comes
// near it, and it bounds what one page read may allocate.
inline constexpr std::int32_t kMaxPageSize = 1 << 24;
inline constexpr std::int32_t kNoPage = -1;

namespace phdr {
inline constexpr std::size_t kNextPageNo = 0;
inline constexpr std::size_t kChecksum = 4;
inline constexpr std::size_t kPageType = 8;
inline constexpr std::size_t kEncryptionType = 9;
inline constexpr std::size_t kChecksumType = 10;
inline constexpr std::size_t kReserved = 11;
inline constexpr std::size_t kReservedSize = 21;
}  // namespace phdr

enum TPageType : std::uint8_t {
  ptDirectory = 1,
  ptGAM = 2,
  ptSGAM = 3,
  ptPFS = 4,
  ptMap = 5,
  ptData = 6,
};

inline constexpr std::uint8_t kEncryptionNone = 0;
inline constexpr std::uint8_t kEncryptionAES256 = 1;

// Directory items are 512 bytes; a directory page uses floor(payload / 512) * 512 bytes.
inline constexpr std::int32_t kDirItemSize = 512;

// Open modes: the low two bits give the access (0 read only, 1 or 2 read and write), 0x10
// asks for exclusive use; 0xFFFF creates a new container.
inline constexpr std::uint16_t kOpenCreate = 0xFFFF;
inline constexpr std::uint16_t kOpenAccessMask = 0x0003;
inline constexpr std::uint16_t kOpenExclusive = 0x0010;
inline constexpr std::uint16_t kOpenReadOnly = 0x0000;
inline constexpr std::uint16_t kOpenReadWrite = 0x0002;

// LastError codes of page operations.
inline constexpr std::int32_t kErrNone = 0;
inline constexpr std::int32_t kErrReadHeader = -7;
inline constexpr std::int32_t kErrWriteHeader = -8;
inline constexpr std::int32_t kErrReadPayload = -9;
inline constexpr std::int32_t kErrWritePayload = -10;
inline constexpr std::int32_t kErrChecksum = -11;
inline constexpr std::int32_t kErrDecrypt = -12;
inline constexpr std::int32_t kErrEncrypt = -13;

}  // namespace ksfs
