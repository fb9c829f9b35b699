/*
 * Finds an edition's row by scanning the constant table, so the pointer returned stays valid.
 */
#include "app/core/InstalledEdition.h"

#include "platform/Text.h"

namespace app {

const InstalledEdition* FindEdition(std::string_view keyName) {
  for (const InstalledEdition& e : kInstalledEditions)
    if (platform::SameTextAscii(e.keyName, keyName)) return &e;
  return nullptr;
}

}  // namespace app
