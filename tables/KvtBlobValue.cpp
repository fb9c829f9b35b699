/*
 * Turns a blob value into its stored form and back. Encoding drops a picture header, takes the
 * check string, compresses unless the level is clNone, and enciphers last; decoding undoes the
 * last two in reverse order and compares the check string at the end. The stored bytes do not
 * carry their own sizes or check, so a caller must keep ValueSize, the stored size and Check and
 * pass them back with the same codec settings.
 */
#include "tables/KvtBlobValue.h"

#include <limits>

#include "container/crypto/PageCipher.h"
#include "platform/Format.h"
#include "tables/KvtCheckString.h"
#include "tables/KvtCompress.h"

namespace kvt {

namespace {

constexpr std::size_t kPictureHeaderSize = 8;
constexpr std::size_t kCheckLength = 12;
// Tables before this version stored level-1 values in a form that is not read here.
constexpr double kFirstCurrentBlobVersion = 2.199;
// Deflate cannot expand beyond about 1032 to 1; a level-1 value claiming more is damaged,
// and refusing it spares the allocation of the size it claims.
constexpr std::int64_t kDeflateMaxRatio = 1032;

const char kRead[] = "Error in TKorvelDataManager.kvReadBLOBValue - ";
const char kWrite[] = "Error in TKorvelDataManager.kvWriteBLOBValue - ";

platform::AnsiString CheckOf(platform::Bytes value) { return CheckString(value).substr(0, kCheckLength); }

platform::AnsiString Num(std::int64_t v) { return platform::IntToStr(v); }

}  // namespace

platform::Bytes WithoutPictureHeader(platform::Bytes value) {
  // The size test comes first because bytes up to index 9 are read. A matching value of 10 bytes
  // comes back as the 2 bytes "BM".
  if (value.size() >= 10 && value[0] == 1 && value[1] == 0 && value[2] == 0 && value[3] == 1 && value[8] == 'B' &&
      value[9] == 'M')
    return value.subspan(kPictureHeaderSize);
  return value;
}

TEncodedBlob EncodeBlobValue(platform::Bytes value, const TBlobCodec& codec) {
  value = WithoutPictureHeader(value);
  // Sizes are kept as signed 32-bit numbers, so this must precede the cast below.
  if (value.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
    throw Exception(std::string(kWrite) + "value is larger than 2 GB.");
  if (codec.Encrypted && codec.Cipher == nullptr) throw Exception(std::string(kWrite) + "no password specified.");
  TEncodedBlob out;
  out.ValueSize = static_cast<std::int32_t>(value.size());
  // Taken from the plain value, before compression and enciphering, because the decoder compares
  // it after undoing both.
  out.Check = CheckOf(value);
  if (codec.Level != clNone) {
    try {
      if (!kvCompressBuffer(value.data(), out.ValueSize, codec.Level, out.Stored) || out.Stored.empty() ||
          out.Stored.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw Exception(std::string(kWrite) + "kvCompress compressing error! mode = " + Num(codec.Level) +
                        ", tSize = " + Num(out.ValueSize) + ", hSize = " + Num(std::int64_t(out.Stored.size())));
    } catch (const std::exception&) {
      // The writer's last word names the reader, as it always has.
      throw Exception(std::string(kRead) + "decompressing error, mode=" + Num(codec.Level) + ".");
    }
  } else {
    out.Stored.assign(value.begin(), value.end());
  }
  if (codec.Encrypted) {
    try {
      // Enciphering follows compression, since enciphered bytes hardly compress.
      codec.Cipher->Encrypt(out.Stored);
    } catch (const std::exception&) {
      throw Exception(std::string(kWrite) + "decoding error.");
    }
  }
  return out;
}

std::vector<std::uint8_t> DecodeBlobValue(std::vector<std::uint8_t> stored, std::int32_t storedSize,
                                          std::int32_t valueSize, const platform::AnsiString& check,
                                          const TBlobCodec& codec) {
  std::vector<std::uint8_t> value;
  // The by-value copy of stored serves as scratch space, so the caller's own bytes stay untouched.
  DecodeBlobValueInto(stored, storedSize, valueSize, check, codec, value);
  return value;
}

void DecodeBlobValueInto(std::vector<std::uint8_t>& stored, std::int32_t storedSize, std::int32_t valueSize,
                         const platform::AnsiString& check, const TBlobCodec& codec,
                         std::vector<std::uint8_t>& value) {
  value.clear();
  if (codec.Encrypted && codec.Cipher == nullptr) throw Exception(std::string(kRead) + "no password specified.");
  // A storedSize of 0 is refused even when valueSize is 0 too.
  if (storedSize <= 0 || std::size_t(storedSize) > stored.size() || valueSize < 0)
    throw Exception(std::string(kRead) + "crc error");
  // The buffer may hold whole blocks. With 100 bytes stored in a 512-byte buffer, the 412 after
  // them are cut off, so the cipher and the uncompressed path see only the value's bytes.
  stored.resize(std::size_t(storedSize));
  if (codec.Encrypted) {
    try {
      // Into a buffer of its own: deciphering in place borrows scratch space from the cipher,
      // and values read ahead are decoded on several threads with the table's one cipher.
      std::vector<std::uint8_t> plain(stored.size());
      codec.Cipher->DecryptTo(stored.data(), plain.data(), plain.size());
      stored.swap(plain);
    } catch (const std::exception&) {
      throw Exception(std::string(kRead) + "decoding error.");
    }
  }
  if (codec.Level == clNone) {
    // Without compression both sizes must agree. The swap then hands the buffer over without
    // copying and leaves stored empty, as value was cleared above.
    if (valueSize != storedSize) throw Exception(std::string(kRead) + "crc error");
    value.swap(stored);
  } else {
    // Tested outside the try below, whose handler would replace this message with the general one.
    if (codec.Level == clFastest && codec.Version < kFirstCurrentBlobVersion)
      throw Exception(std::string(kRead) + "table version too old. Try to open it by Korvel version 2.20");
    try {
      // The product is taken in 64 bits so that it cannot overflow. For 10 stored bytes the limit
      // is 10 * 1032 + 64 = 10384, so a claimed size of 10385 is refused before decompressing.
      if (codec.Level == clFastest && valueSize > std::int64_t(storedSize) * kDeflateMaxRatio + 64)
        throw Exception("impossible ratio");
      const bool ok = kvDecompressBuffer(stored.data(), storedSize, codec.Level, valueSize, value);
      if (!ok || value.size() != std::size_t(valueSize)) {
        const std::string sizes = "mode = " + Num(codec.Level) + ", k = " + Num(std::int64_t(value.size())) +
                                  ", tSize = " + Num(valueSize) + ", hSize = " + Num(storedSize);
        if (!ok) throw Exception(std::string(kRead) + "kvDecompress decompressing error! " + sizes);
        throw Exception(std::string(kRead) + "decompressing error! " + sizes);
      }
    } catch (const std::exception&) {
      throw Exception(std::string(kRead) + "decompressing error, mode=" + Num(codec.Level) + ".");
    }
  }
  // Checked last, on the plain bytes. On a mismatch value is already filled, so a caller that
  // catches the exception must not use it.
  if (CheckOf(value) != check) throw Exception(std::string(kRead) + "crc error");
}

}  // namespace kvt
