// Per-record encryption of an encrypted table: only the first DataSize bytes (the field
// values) are enciphered, each record as one message of the page cipher keyed by the table
// password; the trailer (RecordId, NullBits, RecordCrc) stays plain. RecordCrc holds the check
// string of the plain field values, so a wrong password shows as a mismatch.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "container/crypto/PageCipher.h"
#include "tables/KvtRecordLayout.h"

namespace kvt {

class TkvRecordCipher {
 public:
  // password must not be empty.
  explicit TkvRecordCipher(std::string_view password) : cipher_(password) {}

  // In place: stores the check string of the plain values, then enciphers them.
  void Encipher(std::uint8_t* rec, const RecordLayout& l) const;
  // In place: deciphers and compares the check string; false when it differs (the values
  // are then garbage).
  bool Decipher(std::uint8_t* rec, const RecordLayout& l) const;

 private:
  ksfs::TPageCipher cipher_;
};

}  // namespace kvt
