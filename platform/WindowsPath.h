// Windows paths read from the registry, mapped onto the local file system: drive letters
// through a Wine prefix's "dosdevices" links (c: through "drive_c" when there is no c: link),
// backslashes to slashes, and each existing component, the link included, found whatever its
// case. A POSIX path (starting with "/") is taken as it is.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class PathMapper {
 public:
  // prefix: the Wine prefix folder, or empty when there is none.
  explicit PathMapper(std::string prefix = {}) : prefix_(std::move(prefix)) {}

  // A drive that no prefix maps, whose link leads nowhere, or no prefix at all leaves the
  // path unchanged: it names nothing here, and opening it fails as on a machine without that
  // drive. A relative path stays relative to the working folder. A trailing separator is
  // kept, since callers append file names directly.
  std::string Map(std::string_view windowsPath) const;

  const std::string& Prefix() const { return prefix_; }

 private:
  std::string prefix_;
};

}  // namespace platform
