// Reading and writing runs of consecutive data pages with one call into the page space.
// Each page of a run is exactly what ReadPage/WritePage of the page layer read and write
// (header, checksum over the stored payload, encryption by the page's own type); a run only
// saves the per-page system calls and copies, which dominate sequential file I/O.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "container/PageFileManager.h"
#include "container/crypto/PageCipher.h"

namespace ksfs {

class TBackgroundJob;

class TPageRunIO {
 public:
  explicit TPageRunIO(TPageFileManager& pages);
  // Writes a deferred run (see WritePrepared); a failure is lost here, so the container
  // flushes before.
  ~TPageRunIO();
  TPageRunIO(const TPageRunIO&) = delete;
  TPageRunIO& operator=(const TPageRunIO&) = delete;

  // Reads pages first ... first + count - 1, checks and decrypts them, and copies bytes
  // skip ... skip + n - 1 of their payloads (taken back to back) to out. Returns the number
  // of leading pages that read cleanly (their bytes are copied); LastError holds the page
  // error of the first that did not.
  std::int32_t ReadRange(std::int32_t first, std::int32_t count, std::int64_t skip, std::int64_t n,
                         std::uint8_t* out, std::string_view key);
  // Whole payloads: count of them back to back in out.
  std::int32_t Read(std::int32_t first, std::int32_t count, std::uint8_t* out, std::string_view key) {
    return ReadRange(first, count, 0, std::int64_t(count) * Payload(), out, key);
  }

  // A run to be written is built in place: Prepare makes room for count pages, the caller
  // fills every payload (Slot(k), Payload() bytes each), and WritePrepared encodes and
  // writes them. Returns the number of leading pages written in full. held: under the page
  // layer's write-back, that many pages at the end of the run are handed to it instead of
  // written (a page a sequential writer will fill further and rewrite with its next run, or
  // the few pages of a short write that go out later together with their neighbours).
  // The last page of a longer run that is held (held 1) stays here unencoded instead: the
  // next write of a sequential writer reads it back from here (Read of that one page, same
  // key) and rewrites it whole with its run, so it is neither encrypted nor checksummed
  // until something else needs it; then it is encoded and handed to the page layer as
  // held would have.
  // Under write-back, the pages of an encrypted run that would go out are deferred instead:
  // a thread beside the caller encrypts them while the caller fills the next run, and they
  // are written at the next WritePrepared, before anything else reads or writes one of
  // them (the page layer knows the run), at FlushPending and at a cut of the file. The bytes
  // are those of writing each run at once; a write failure of deferred pages shows at the
  // call that writes them (FlushPending's "can not save page" when the page layer has them
  // written).
  void Prepare(std::int32_t count);
  std::uint8_t* Slot(std::int32_t k);
  std::int32_t WritePrepared(std::int32_t first, std::int32_t count, std::uint8_t pageType,
                             std::uint8_t encryptionType, std::string_view key, std::int32_t held = 0);

  std::int32_t Payload() const;
  std::int32_t LastError() const { return lastError_; }
  std::int32_t DeferredCount() const { return deferredCount_; }

 private:
  TPageFileManager& pages_;
  std::vector<std::uint8_t> readIo_;
  std::vector<TPageFileManager::TReadPage> open_;
  std::vector<std::int32_t> status_;
  // Reads and opens the run on the workers, each reading its own stretch of pages from the
  // part file, when the run is encrypted (a key), long enough, lies in one part that can be
  // read so and has no page held by the page layer; false (nothing done) otherwise.
  // target(i) is where page i's plain payload goes; *good and lastError_ as ReadRange.
  template <typename Target>
  bool ReadSideBySide(std::int32_t first, std::int32_t count, const Target& target, std::string_view key,
                      std::int32_t* good);
  // Encodes and writes the deferred run; false (lastError_ set) when the write fails.
  bool WriteDeferred();
  // Writes count pages from outIo_.
  bool WriteOut(std::int32_t first, std::int32_t count);
  // The kept page (see WritePrepared): Keep takes a copy of a page's payload, SettleKept
  // encodes it and hands it to the page layer, ForgetKept drops it (a run rewrote it).
  void Keep(const std::uint8_t* page, std::int32_t pageNo, std::uint8_t pageType, std::uint8_t encryptionType,
            std::string_view key);
  bool SettleKept();
  void ForgetKept();
  // Tells the page layer which pages this object still has to write or hand over: the
  // deferred run and the kept page (adjacent when both exist).
  void Announce();
  // What the page layer calls before it touches one of them.
  void Settle();

  // Runs of pages at page stride: the one being filled is in writeIo_, the deferred one in
  // deferIo_, the one going out in outIo_.
  std::vector<std::uint8_t> writeIo_;
  std::vector<std::uint8_t> deferIo_;
  std::vector<std::uint8_t> outIo_;
  // Checksums of the pages of a run as encoded: of the run written at once, and of the one
  // the thread beside the caller encodes.
  std::vector<std::uint32_t> sums_;
  std::vector<std::uint32_t> jobSums_;
  std::int32_t deferredFirst_ = 0;
  std::int32_t deferredCount_ = 0;
  std::int32_t lastError_ = 0;
  // Expanded keys for the encrypting thread only.
  TCipherKeyCache jobCiphers_;
  // The kept page: its number (0: none), a whole page's room (the payload after the header
  // bytes, so it is encoded in place when settled), and how it is to be encoded.
  std::int32_t keptPage_ = 0;
  std::vector<std::uint8_t> kept_;
  std::string keptKey_;
  std::uint8_t keptType_ = 0;
  std::uint8_t keptEncryption_ = 0;
  std::unique_ptr<TBackgroundJob> job_;  // last: goes first, after its job is done
};

}  // namespace ksfs
