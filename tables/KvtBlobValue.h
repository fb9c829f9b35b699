// From the bytes a user writes into a blob field to the bytes stored in T.bdf, and back:
// picture header dropped, check string taken, compressed at the table's level, enciphered
// with the table password. The failures carry the data manager's messages.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bytes.h"

namespace ksfs {
class TPageCipher;
}

namespace kvt {

// A value that starts 01 00 00 01, four more bytes, then "BM" carries an 8-byte picture
// header in front of a bitmap, which is not stored. Returns the bytes that are.
platform::Bytes WithoutPictureHeader(platform::Bytes value);

// How a table stores its values. cipher is null for a table that is not encrypted, or an
// encrypted one whose password is empty ("no password specified").
struct TBlobCodec {
  int Level = 0;  // BLOBCompression, 0..3
  bool Encrypted = false;
  const ksfs::TPageCipher* Cipher = nullptr;
  double Version = 4.5;  // the table's format version
};

struct TEncodedBlob {
  std::vector<std::uint8_t> Stored;  // StoredSize bytes
  std::int32_t ValueSize = 0;
  platform::AnsiString Check;
};

// The value after the picture-header rule; raises "Error in TKorvelDataManager.
// kvWriteBLOBValue - ..." on failure.
TEncodedBlob EncodeBlobValue(platform::Bytes value, const TBlobCodec& codec);

// stored holds at least storedSize bytes (the value's blocks). Returns valueSize bytes or
// raises "Error in TKorvelDataManager.kvReadBLOBValue - ...".
std::vector<std::uint8_t> DecodeBlobValue(std::vector<std::uint8_t> stored, std::int32_t storedSize,
                                          std::int32_t valueSize, const platform::AnsiString& check,
                                          const TBlobCodec& codec);
// The same into `value`, whose room is reused (a buffer the caller made, so that a value decoded
// on another thread is let go by the thread that made it). stored is left deciphered, or
// emptied for an uncompressed value.
void DecodeBlobValueInto(std::vector<std::uint8_t>& stored, std::int32_t storedSize, std::int32_t valueSize,
                         const platform::AnsiString& check, const TBlobCodec& codec,
                         std::vector<std::uint8_t>& value);

}  // namespace kvt
