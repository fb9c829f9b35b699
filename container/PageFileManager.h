// TPageFileManager: the page layer of a container. Owns the multi-part file that carries
// the page space, keeps the container header in memory, and reads, writes, checks,
// encrypts and grows pages. Page operations report failure through LastError (codes in
// PageLayout.h) instead of raising.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/PageRecord.h"
#include "container/crypto/PageCipher.h"
#include "container/parts/KSFSHugeFile.h"
#include "platform/Bytes.h"

namespace ksfs {

class TPageFileManager {
 public:
  // Creates (openMode 0xFFFF) or opens a container. partSize -1 lets the volume's file
  // system choose the part size. pageSize and extentPageCount shape a new container and are
  // validated in both cases. Raises on failure (messages as the callers compare them).
  TPageFileManager(const std::string& fileName, std::uint16_t openMode,
                   const platform::AnsiString& password, std::int64_t partSize, bool inMemory,
                   std::int32_t pageSize, std::int32_t extentPageCount,
                   TKSFSPartFactory partFactory = {});
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;
  // Wipes the key material. Pages and a header held back by write-back go out; nothing else
  // is written.
  ~TPageFileManager();

  void LoadHeader();
  // Writes the header copy (checksum recomputed); nothing on a read-only container or one
  // whose key could not be confirmed. Under write-back the bytes of this call are what
  // reaches the file at the next FlushPending.
  void SaveHeader();

  // length -1: whole payload; 0: the 32 header bytes only. An empty key means the
  // container's PageKey.
  bool ReadPage(std::int32_t pageNo, PageRecord& rec, std::int32_t length = -1,
                std::string_view key = {});
  // Encrypts the first length payload bytes in place (the caller's buffer holds ciphertext
  // afterwards), sets Checksum, and writes header and payload.
  bool WritePage(std::int32_t pageNo, PageRecord& rec, std::int32_t length = -1,
                 std::string_view key = {});
  // Writes recs.size() consecutive pages from first with one call, each exactly as
  // WritePage with its whole payload would (every record needs its buffer). False, with
  // LastError, when a page could not be encoded or the write fell short.
  bool WritePages(std::int32_t first, std::span<PageRecord> recs, std::string_view key = {});
  // Grows the page space by n pages; on failure the header and PageCount stay as they were.
  bool AddPages(std::int32_t n);

  std::int64_t PageOffset(std::int32_t pageNo) const {
    return static_cast<std::int64_t>(pageNo) * PageSize();
  }
  std::int32_t PayloadSize() const { return PageSize() - kPageHeaderSize; }
  // Used payload length of a directory page: whole 512-byte items.
  std::int32_t DirectoryPageLength() const { return PayloadSize() / kDirItemSize * kDirItemSize; }

  // Raises "TPageFileManager.EncodeBuffer - Unknown encryption type" for a type other than
  // 0 or 1; false when the cipher cannot run (empty key).
  bool EncodeBuffer(std::uint8_t* buffer, std::int32_t length, std::string_view key,
                    std::uint8_t encryptionType);
  // False for an unknown type or an empty key.
  bool DecodeBuffer(std::uint8_t* buffer, std::int32_t length, std::string_view key,
                    std::uint8_t encryptionType);

  // Encrypts the payloads of count pages laid out at page stride in run (each page's payload
  // after its 32 header bytes), each page on its own as EncodeBuffer would; several pages
  // run side by side. Returns count, or 0 when the cipher cannot run (nothing is then
  // encrypted). Raises as EncodeBuffer for an unknown type. checksums, when given, receives
  // the XOR-word checksum of each payload as encoded (taken in the same pass).
  std::int32_t EncodePages(std::uint8_t* run, std::int32_t count, std::string_view key,
                           std::uint8_t encryptionType, std::uint32_t* checksums = nullptr);

  // A page as read: its 32 header bytes and its stored payload after them, and where its
  // plain payload is to go (the stored payload itself, or room that does not overlap it).
  struct TReadPage {
    std::uint8_t* page;
    std::uint8_t* target;
  };
  // Checks each page's payload (length bytes) against its header's checksum and decrypts or
  // copies it to its target, as ReadPage would; several pages run side by side. Returns the
  // number of leading pages that came out whole; *error tells why the next did not
  // (kErrChecksum, or kErrDecrypt for an unknown encryption type or no key). Targets of
  // pages from that one on hold unspecified bytes.
  std::int32_t OpenPages(const TReadPage* pages, std::int32_t count, std::int32_t length, std::string_view key,
                         std::int32_t* error);
  // One page of OpenPages with the given cipher (null: no key), on any thread: kErrNone or
  // the page's error.
  static std::int32_t OpenPage(const TPageCipher* cipher, const TReadPage& page, std::size_t length);
  // The cipher of key for each worker slot of TPageWorkers::Shared() (slot 0 is the
  // caller's), for work on the pages of a run side by side.
  std::vector<const TPageCipher*> WorkerCiphers(std::string_view key);

  // Write-back: while on, WritePage, WritePages and SaveHeader keep the bytes they would
  // write (encrypted and checksummed as they would go out) in memory, and FlushPending,
  // Flush and destruction write them. The bytes that reach the file are the same as with
  // each write going out at once; only when differs. It may only be on while no other
  // process can open the container: SetWriteBack(true) is refused (false) unless the
  // container file is held exclusively (no other reader or writer), on disk and writable.
  bool SetWriteBack(bool on);
  bool WriteBack() const { return writeBack_; }
  // Writes every held page (consecutive pages with one call) and the held header.
  // Raises "TPageFileManager.FlushPending - can not save page, pageNo = N" when a write
  // fails; the pages not written stay held.
  void FlushPending();
  // Held pages in first ... first + count - 1 are copied over raw (count pages read from the
  // file at page stride, got bytes of them valid), so a caller reading the file directly
  // sees them. Returns how many leading bytes of raw are valid afterwards (a held page may
  // lie beyond the file's end until it is written).
  std::int64_t OverlayPending(std::int32_t first, std::int32_t count, std::uint8_t* raw, std::int64_t got);
  bool Holds(std::int32_t pageNo) const { return pending_.count(pageNo) != 0; }
  // Whether any of the pages first ... first + count - 1 is held.
  bool HoldsAny(std::int32_t first, std::int32_t count) const {
    const auto it = pending_.lower_bound(first);
    return it != pending_.end() && static_cast<std::int64_t>(it->first) < static_cast<std::int64_t>(first) + count;
  }
  // Copies the held pages first ... first + count - 1 to raw (page stride) when every one of
  // them is held whole; false (nothing copied) otherwise.
  bool CopyPending(std::int32_t first, std::int32_t count, std::uint8_t* raw) const;
  // Holds a whole page exactly as given (header and encoded payload), as WritePage would
  // have written it. Only under write-back; false when the limit forced a write that failed.
  bool HoldPage(std::int32_t pageNo, const std::uint8_t* page);
  // Forgets held pages in first ... first + count - 1 (the caller has just written them whole).
  void DropPending(std::int32_t first, std::int32_t count);
  // Cuts the page space's file to size bytes (a page boundary); held pages at or beyond it
  // are forgotten, as the cut would have removed them from the file.
  void CutFile(std::int64_t size);
  std::size_t PendingPageCount() const { return pending_.size(); }
  // Layers above that keep pages of their own unwritten under write-back (the free-space
  // maps, the directory) register a hook that writes them; FlushPending calls every hook
  // first. A hook must be removed before its owner goes.
  int AddFlushHook(std::function<void()> hook);
  void RemoveFlushHook(int id);
  // Bytes write-back may hold before it writes everything out (default 16 MiB).
  void SetPendingLimit(std::size_t bytes) { pendingLimit_ = bytes; }

  // A run of pages a layer above keeps unwritten under write-back while a thread encrypts it
  // beside the writer (TPageRunIO). Reading or writing one of its pages here, a cut of the
  // file and FlushPending first call writeOut, which must write the run and call
  // ClearDeferredRun. Only one run at a time.
  void SetDeferredRun(std::int32_t first, std::int32_t count, std::function<void()> writeOut);
  void ClearDeferredRun() { deferredCount_ = 0; }
  // Writes the deferred run when it has a page in first ... first + count - 1 (all of it
  // without arguments).
  void SettleDeferred(std::int32_t first = 0, std::int32_t count = INT32_MAX);

  // Writes what write-back holds, then flushes the part files to disk.
  void Flush();
  std::int32_t LastError() const { return lastError_; }

  // Header fields (the copy in memory).
  std::int32_t PageSize() const { return Field(hdr::kPageSize); }
  std::int32_t ExtentPageCount() const { return Field(hdr::kExtentPageCount); }
  std::int32_t FirstExtentPage() const { return Field(hdr::kFirstExtentPage); }
  std::int32_t GAMPageCount() const { return Field(hdr::kGAMPageCount); }
  void SetGAMPageCount(std::int32_t v) { SetField(hdr::kGAMPageCount, v); }
  std::int32_t PFSPageCount() const { return Field(hdr::kPFSPageCount); }
  void SetPFSPageCount(std::int32_t v) { SetField(hdr::kPFSPageCount, v); }
  std::int32_t DIRPageCount() const { return Field(hdr::kDIRPageCount); }
  void SetDIRPageCount(std::int32_t v) { SetField(hdr::kDIRPageCount, v); }
  std::int32_t FirstDIRPage() const { return Field(hdr::kFirstDIRPage); }
  void SetFirstDIRPage(std::int32_t v) { SetField(hdr::kFirstDIRPage, v); }
  std::int32_t DIRItemCount() const { return Field(hdr::kDIRItemCount); }
  void SetDIRItemCount(std::int32_t v) { SetField(hdr::kDIRItemCount, v); }
  std::int32_t PageCount() const { return Field(hdr::kPageCount); }
  std::uint8_t EncryptionType() const { return header_[hdr::kEncryptionType]; }
  std::span<const std::uint8_t> PasswordBlock() const {
    return std::span<const std::uint8_t>(header_).subspan(hdr::kPasswordBlock, 172);
  }
  std::span<const std::uint8_t, kContainerHeaderSize> HeaderBytes() const { return header_; }

  const std::string& FileName() const { return fileName_; }
  bool InMemory() const { return inMemory_; }
  bool IsReadOnly() const { return readOnly_; }
  bool IsExclusive() const { return exclusive_; }
  bool IsEncrypted() const { return EncryptionType() != kEncryptionNone; }
  // The container's PageKey (33 bytes), empty when not encrypted.
  const std::string& PageKey() const { return pageKey_; }
  const platform::AnsiString& Password() const { return password_; }
  // False when the container is encrypted and the password did not prove right (its
  // password check failed, or the first directory item does not decrypt to a sound item).
  // Such a container is never written: writing with a wrong key would garble it for its
  // owner.
  bool KeyConfirmed() const { return keyConfirmed_; }

  TKSFSHugeFile& HugeFile() { return *file_; }
  // Forgets every cached expanded key (also done on destruction).
  void WipeKeys();

 private:
  std::int32_t Field(std::size_t at) const { return platform::LoadI32(header_.data() + at); }
  void SetField(std::size_t at, std::int32_t v) { platform::StoreI32(header_.data() + at, v); }
  void CreateNew(std::int32_t pageSize, std::int32_t extentPageCount);
  void OpenExisting();
  void ConfirmKey();
  bool Fail(std::int32_t code) {
    lastError_ = code;
    return false;
  }

  std::string fileName_;
  bool inMemory_;
  bool readOnly_;
  bool exclusive_;
  platform::AnsiString password_;
  std::string pageKey_;
  bool keyConfirmed_ = true;
  std::int32_t lastError_ = kErrNone;
  std::array<std::uint8_t, kContainerHeaderSize> header_{};
  std::unique_ptr<TKSFSHugeFile> file_;
  // A held page: a page-sized buffer of which the first size bytes are valid.
  class THeldPage {
   public:
    explicit THeldPage(std::unique_ptr<std::uint8_t[]> bytes) : bytes_(std::move(bytes)) {}
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    void grow(std::size_t n) { size_ = n > size_ ? n : size_; }
    std::unique_ptr<std::uint8_t[]> release() { return std::move(bytes_); }

   private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
  };
  // Holds one page write: the page's bytes from its start (header and payload as written),
  // or the bytes of several writes merged. Bytes beyond them are the file's.
  void Hold(std::int32_t pageNo, const std::uint8_t* bytes, std::size_t n);
  // Forgets the held pages from ... to (keeping their buffers for reuse).
  void Release(std::map<std::int32_t, THeldPage>::iterator from,
               std::map<std::int32_t, THeldPage>::iterator to);
  // Writes everything held once it passes its limit; false (LastError set) when that fails.
  bool KeepPendingSmall();

  TCipherKeyCache ciphers_;
  // Expanded keys of the worker threads that encrypt the pages of a run side by side (one
  // cache per worker slot beyond the caller's).
  std::vector<std::unique_ptr<TCipherKeyCache>> slotCiphers_;
  std::vector<std::uint8_t> io_;  // one whole page, so a page moves in one call
  std::vector<std::int32_t> opened_;  // OpenPages: each page's outcome
  bool writeBack_ = false;
  std::map<std::int32_t, THeldPage> pending_;
  // Buffers of pages written out, for the next pages held (allocations dominate otherwise).
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
  std::vector<std::uint8_t> flushRun_;
  std::map<int, std::function<void()>> hooks_;
  int nextHook_ = 0;
  bool flushing_ = false;
  std::size_t pendingBytes_ = 0;
  std::size_t pendingLimit_;
  std::int32_t deferredFirst_ = 0;
  std::int32_t deferredCount_ = 0;
  std::function<void()> deferredWrite_;
  bool headerPending_ = false;
  std::array<std::uint8_t, kContainerHeaderSize> pendingHeader_{};
};

// Raised messages, so callers and tests compare the same text.
std::string ContainerNotFoundMessage(const std::string& fileName);

}  // namespace ksfs
