#include "container/NameCollation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Text.h"

namespace ksfs {
namespace {

// Secondary strength: letters and accents count, case does not.
// The C/POSIX locale's collation is plain code-point order and knows no case; such a
// session gets the root collation, which every real user locale tailors.
icu::Locale UserLocale() {
  const icu::Locale& def = icu::Locale::getDefault();
  const std::string name = def.getName();
  if (name.empty() || name.find("POSIX") != std::string::npos || name == "c" || name == "C") {
    return icu::Locale::getRoot();
  }
  return def;
}

std::unique_ptr<icu::Collator> MakeCollator() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(UserLocale(), status));
  if (U_FAILURE(status) || !c) {
    status = U_ZERO_ERROR;
    c.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  if (c) c->setStrength(icu::Collator::SECONDARY);
  return c;
}

// One collator per thread: ICU collators are cheap to clone and need no lock that way.
icu::Collator* ThreadCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = MakeCollator();
  return collator.get();
}

icu::UnicodeString ToUnicode(std::string_view ansi) {
  icu::UnicodeString s;
  for (unsigned char c : ansi) s.append(static_cast<UChar32>(platform::Cp1252ToCodePoint(c)));
  return s;
}

std::string AsciiFoldKey(std::string_view ansi) {
  std::string k(ansi);
  for (char& c : k) c = platform::AsciiUpper(c);
  return k;
}

}  // namespace

std::string NameSortKey(std::string_view ansiName) {
  icu::Collator* c = ThreadCollator();
  if (!c) return AsciiFoldKey(ansiName);
  const icu::UnicodeString s = ToUnicode(ansiName);
  std::vector<uint8_t> key(64 + 4 * ansiName.size());
  int32_t n = c->getSortKey(s, key.data(), int32_t(key.size()));
  if (n > int32_t(key.size())) {
    key.resize(std::size_t(n));
    n = c->getSortKey(s, key.data(), int32_t(key.size()));
  }
  // The key ends in a zero byte; leave it out so keys compare like the strings.
  if (n > 0 && key[std::size_t(n) - 1] == 0) --n;
  return std::string(reinterpret_cast<const char*>(key.data()), std::size_t(n < 0 ? 0 : n));
}

int CompareNames(std::string_view a, std::string_view b) {
  icu::Collator* c = ThreadCollator();
  if (!c) return AsciiFoldKey(a).compare(AsciiFoldKey(b));
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = c->compare(ToUnicode(a), ToUnicode(b), status);
  if (U_FAILURE(status)) return AsciiFoldKey(a).compare(AsciiFoldKey(b));
  return r == UCOL_LESS ? -1 : (r == UCOL_EQUAL ? 0 : 1);
}

}  // namespace ksfs
