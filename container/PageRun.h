// Reading and writing runs of consecutive data pages with one call into the page space.
// Each page of a run is exactly what ReadPage/WritePage of the page layer read and write
// (header, checksum over the stored payload, encryption by the page's own type); a run only
// saves the per-page system calls, which dominate sequential file I/O.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ksfs {

class TPageFileManager;

class TPageRunIO {
 public:
  explicit TPageRunIO(TPageFileManager& pages) : pages_(pages) {}

  // Reads pages first ... first + count - 1 into out (count payloads back to back), each
  // checked and decrypted. Returns the number of leading pages that read cleanly; LastError
  // holds the page error of the first that did not.
  std::int32_t Read(std::int32_t first, std::int32_t count, std::uint8_t* out, std::string_view key);
  // Writes count whole payloads from in as data pages first ... (encrypting a copy). Returns
  // the number of leading pages written in full.
  std::int32_t Write(std::int32_t first, std::int32_t count, const std::uint8_t* in, std::uint8_t pageType,
                     std::uint8_t encryptionType, std::string_view key);

  std::int32_t LastError() const { return lastError_; }

 private:
  TPageFileManager& pages_;
  std::vector<std::uint8_t> io_;
  std::int32_t lastError_ = 0;
};

}  // namespace ksfs
