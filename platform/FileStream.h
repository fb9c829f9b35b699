// Whole files written the way the forms save them: created (or replaced) and written in one
// go, failures raised as the file errors the forms report.
#pragma once

#include <string>
#include <string_view>

#include "platform/Exception.h"

namespace platform {

// A file that cannot be created: 'Cannot create file "path". reason'.
class EFCreateError : public Exception {
 public:
  using Exception::Exception;
};

// A file that was created but not written in full: "Stream write error".
class EWriteError : public Exception {
 public:
  using Exception::Exception;
};

// Creates path (replacing an existing file) and writes bytes to it. path is UTF-8; the
// messages are UTF-8 too.
void SaveToFile(const std::string& path, std::string_view bytes);

}  // namespace platform
