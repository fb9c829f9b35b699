/*
 * Judges next-part names by their text alone, refusing both kinds of slash.
 */
#include "container/parts/PartHeader.h"

namespace ksfs {

bool IsBarePartName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos;
}

}  // namespace ksfs
