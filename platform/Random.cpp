/*
 * Fills a buffer from getrandom, looping because one call may deliver fewer bytes than asked.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>

#include "platform/Exception.h"

namespace platform {

void RandomBytes(void* buf, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      // A signal interrupted the call; nothing was written, so ask again.
      if (errno == EINTR) continue;
      throw Exception("The system cannot supply random bytes");
    }
    p += got;
    n -= std::size_t(got);
  }
}

}  // namespace platform
