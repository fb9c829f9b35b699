#include "platform/WindowsPath.h"

#include "platform/File.h"

namespace platform {
namespace {

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::string PathMapper::Map(std::string_view path) const {
  if (path.empty() || path.front() == '/') return std::string(path);
  // UNC paths name other machines: nothing here answers to them.
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return std::string(path);

  std::string base;
  std::string_view rest = path;
  if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
    if (prefix_.empty()) return std::string(path);
    const char drive = char(path[0] | 0x20);
    const std::string link = prefix_ + "/dosdevices/" + drive + ":";
    // The drive's link decides; one that leads nowhere (an unplugged disk, a removed folder)
    // leaves the drive absent rather than sending c: to drive_c behind the user's back.
    if (EntryExists(link)) {
      if (!DirectoryExists(link)) return std::string(path);
      base = link;
    } else if (drive == 'c' && DirectoryExists(prefix_ + "/drive_c")) {
      base = prefix_ + "/drive_c";
    } else {
      return std::string(path);
    }
    rest = path.substr(2);
  }

  std::string tail(rest);
  for (char& c : tail)
    if (c == '\\') c = '/';
  const bool trailing = !tail.empty() && tail.back() == '/';
  std::string joined;
  if (base.empty()) {
    joined = tail;
  } else {
    while (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
    joined = tail.empty() ? base : base + "/" + tail;
  }
  std::string resolved = ResolvePath(joined);
  if (trailing && (resolved.empty() || resolved.back() != '/')) resolved += '/';
  return resolved;
}

}  // namespace platform
