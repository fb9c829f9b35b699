// Rich text from the memos (outside bytes): the reader gives some text for anything,
// and what it gives is well-formed UTF-8 in runs that are never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/RtfReader.h"

namespace {

bool ValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)platform::LooksLikeRtf(bytes);
  const platform::RtfDocument doc = platform::ReadRtf(bytes);
  for (const platform::RtfParagraph& p : doc.paragraphs)
    for (const platform::RtfRun& r : p.runs)
      if (r.text.empty() || !ValidUtf8(r.text) || !ValidUtf8(r.format.fontName)) std::abort();
  if (!ValidUtf8(platform::RtfPlainText(doc))) std::abort();
  return 0;
}
