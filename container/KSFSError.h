// The container's own exception: every raised message of the container layers is built
// exactly as the callers compare it, so the class carries nothing but the text.
#pragma once

#include "platform/Exception.h"

namespace ksfs {

class EKSFSError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace ksfs
