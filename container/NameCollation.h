// Item names compare case-insensitively by the user's locale (the same rule the table
// engine applies to its own names). Names are Windows-1252 bytes.
#pragma once

#include <string>
#include <string_view>

namespace ksfs {

// A byte string whose plain byte order is the names' order; equal keys mean equal names.
// The directory keeps one per item so its indexes compare with memcmp.
std::string NameSortKey(std::string_view ansiName);

// <0, 0, >0 like strcmp, in the locale's case-insensitive order.
int CompareNames(std::string_view a, std::string_view b);
inline bool SameName(std::string_view a, std::string_view b) { return CompareNames(a, b) == 0; }

}  // namespace ksfs
