// Paths inside a container: components separated by "/" or backslash, names compared
// without regard to case, and the directory's own wildcard rule.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ksfs {

inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// A path cut at its last separator (a trailing one ignored).
struct SplitItemPath {
  bool hasFolder = false;  // false: the name lives in the current folder
  std::string folder;      // a single backslash for the root
  std::string name;        // without a trailing separator
};
SplitItemPath SplitPath(std::string_view path);

// True for a path that names the root alone: a single backslash or "/".
inline bool IsRootPath(std::string_view path) {
  return path.size() == 1 && IsPathSeparator(path[0]);
}

// "*.*" matches everything, "*" any rest, "?" one character; other characters match when
// equal or when they differ only in the case bit (codes 32 apart, common bits above 64).
// A "*" inside the pattern needs a non-empty rest of the name to match the pattern's rest.
bool ItemWildcardMatch(std::string_view name, std::string_view pattern);

}  // namespace ksfs
