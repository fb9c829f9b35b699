// Cryptographically strong random bytes from the operating system (keys, salts).
#pragma once

#include <cstddef>

namespace platform {

// Fills buf; throws Exception when the system cannot supply randomness.
void RandomBytes(void* buf, std::size_t n);

}  // namespace platform
