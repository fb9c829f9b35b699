/*
 * Seals a record image in place and opens it again, with the check string as the link between the
 * two steps.
 */
#include "tables/KvtRecordCipher.h"

#include "tables/KvtCheckString.h"

namespace kvt {

void TkvRecordCipher::Encipher(std::uint8_t* rec, const RecordLayout& l) const {
  std::span<std::uint8_t> values(rec, std::size_t(l.DataSize()));
  // This must come before Encrypt: Decipher recomputes the check string from the decrypted values.
  platform::StoreShortString(rec + l.RecordCrcOffset(), kRecordCrcSlot, CheckString(values));
  cipher_.Encrypt(values);
}

bool TkvRecordCipher::Decipher(std::uint8_t* rec, const RecordLayout& l) const {
  std::span<std::uint8_t> values(rec, std::size_t(l.DataSize()));
  cipher_.Decrypt(values);
  return platform::LoadShortString(rec + l.RecordCrcOffset(), kRecordCrcSlot) == CheckString(values);
}

}  // namespace kvt
