#include "container/ItemPath.h"

#include <cstdint>

namespace ksfs {

SplitItemPath SplitPath(std::string_view path) {
  SplitItemPath r;
  std::size_t end = path.size();
  if (end > 0 && IsPathSeparator(path[end - 1])) --end;
  std::size_t sep = std::string_view::npos;
  for (std::size_t i = end; i-- > 0;) {
    if (IsPathSeparator(path[i])) {
      sep = i;
      break;
    }
  }
  if (sep == std::string_view::npos) {
    r.name = std::string(path.substr(0, end));
    return r;
  }
  r.hasFolder = true;
  r.folder = sep == 0 ? std::string("\\") : std::string(path.substr(0, sep));
  r.name = std::string(path.substr(sep + 1, end - sep - 1));
  return r;
}

namespace {

bool CharMatch(unsigned char a, unsigned char b) {
  if (a == b) return true;
  const int diff = a > b ? a - b : b - a;
  return diff == 32 && (a & b) > 64;
}

}  // namespace

bool ItemWildcardMatch(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*") return true;
  // Table of "pattern from i matches name from j", filled from the ends backwards; this is
  // the recursive rule without its exponential cost on patterns with many stars.
  const std::size_t m = pattern.size(), n = name.size();
  std::vector<std::uint8_t> next(n + 1), cur(n + 1);
  // Row i = m: only the empty rest of the name matches an exhausted pattern.
  for (std::size_t j = 0; j <= n; ++j) next[j] = j == n;
  for (std::size_t i = m; i-- > 0;) {
    const unsigned char p = static_cast<unsigned char>(pattern[i]);
    if (p == '*' && i + 1 == m) {
      for (std::size_t j = 0; j <= n; ++j) cur[j] = 1;
    } else if (p == '*') {
      // Some non-empty tail name[k..] with k >= j matches the pattern's rest.
      bool any = false;
      cur[n] = 0;
      for (std::size_t j = n; j-- > 0;) {
        any = any || next[j];
        cur[j] = any;
      }
    } else {
      cur[n] = 0;
      for (std::size_t j = 0; j < n; ++j) {
        cur[j] = (p == '?' || CharMatch(p, static_cast<unsigned char>(name[j]))) && next[j + 1];
      }
    }
    std::swap(cur, next);
  }
  return next[0] != 0;
}

}  // namespace ksfs
