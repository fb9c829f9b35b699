// Registry files (exports and Wine's system.reg) from outside: a file either parses whole or
// raises ERegistryError; the editions' probes then run over whatever was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/core/EditionsReport.h"
#include "platform/Registry.h"
#include "platform/WindowsPath.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const platform::Registry r = platform::Registry::Parse(bytes, "fuzz.reg");
    // Without a prefix the mapper touches no drive; relative folders resolve against the
    // working folder, which only reads directory listings.
    (void)app::EditionsReport(r, platform::PathMapper());
  } catch (const platform::ERegistryError&) {
  }
  return 0;
}
