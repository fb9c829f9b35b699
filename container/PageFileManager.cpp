/*
 * Reads and writes the container's numbered pages, with a checksum and optional encryption for
 * each. Opening loads or builds the header, takes the page key from the password block and tries
 * it on the first directory item; while the key is unconfirmed, page writes, growth and header
 * saves are refused. Writes encode the payload, then go to the file or, with write-back on, into a
 * map of held pages that a flush writes in runs, the header last. Reads lay held bytes over the
 * file's. Page failures set lastError_, while a damaged header or a failed flush raises.
 */
#include "container/PageFileManager.h"

#include <climits>
#include <cstring>

#include "container/KSFSError.h"
#include "container/MapGeometry.h"
#include "container/crypto/Checksums.h"
#include "container/crypto/PageWorkers.h"
#include "container/crypto/PasswordBlock.h"
#include "platform/File.h"

namespace ksfs {
namespace {

// Write-back holds at most this much before it writes everything out: enough for the map,
// directory and free-space pages of many thousands of small files, little beside the page
// cache.
constexpr std::size_t kMaxPendingBytes = 16u << 20;
// Runs shorter than this are encrypted on the calling thread alone: waking the workers
// costs about as much as a page.
constexpr std::int32_t kParallelPages = 4;
// Most pages one worker encrypts side by side (the cipher library runs four blocks at a time).
constexpr std::size_t kMaxPagesPerGroup = 8;

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Sums from kVersion to the end of the header. SaveHeader computes this while the previous
// checksum is still in place, so the checksum field has to stay ahead of kVersion.
std::uint32_t HeaderChecksum(std::span<const std::uint8_t, kContainerHeaderSize> h) {
  return XorChecksum32(h.subspan(hdr::kVersion));
}

[[noreturn]] void CorruptedHeader() {
  throw EKSFSError("TKSingleFileSystem.LoadHeader - Invalid KSFS file, header is corrupted.");
}

// Directory item fields that every item written by this system has at zero (reserved words
// at 44 and 223 and the 28 bytes from 484) and its three flag bytes (220-222, 0 or 1). Bytes
// decrypted with a wrong key look like noise and fail this with near certainty.
bool LooksLikeDirectoryItem(const std::uint8_t* item) {
  for (std::size_t i = 44; i < 48; ++i)
    if (item[i] != 0) return false;
  for (std::size_t i = 220; i < 223; ++i)
    if (item[i] > 1) return false;
  if (item[223] != 0) return false;
  for (std::size_t i = 484; i < 512; ++i)
    if (item[i] != 0) return false;
  return true;
}

}  // namespace

std::string ContainerNotFoundMessage(const std::string& fileName) {
  return "File '" + fileName + "' not found";
}

TPageFileManager::TPageFileManager(const std::string& fileName, std::uint16_t openMode,
                                   const platform::AnsiString& password, std::int64_t partSize, bool inMemory,
                                   std::int32_t pageSize, std::int32_t extentPageCount,
                                   TKSFSPartFactory partFactory)
    : fileName_(fileName),
      inMemory_(inMemory),
      readOnly_((openMode & kOpenAccessMask) == 0),
      exclusive_((openMode & kOpenExclusive) != 0),
      password_(password),
      pendingLimit_(kMaxPendingBytes) {
  // These limits are checked for an existing container too, although its page and extent sizes
  // then come from the header and the arguments are not used further.
  if (pageSize < kMinPageSize)
    throw EKSFSError("TPageFileManager.Create - page size should be >= " + std::to_string(kMinPageSize) + "bytes .");
  if (extentPageCount <= 0)
    throw EKSFSError("TPageFileManager.Create - extent page count should be >= 1 Page.");
  if (openMode == kOpenCreate) {
    if (pageSize > kMaxPageSize)
      throw EKSFSError("TPageFileManager.Create - page size should be <= " + std::to_string(kMaxPageSize) + " bytes.");
    // Map pages must cover whole extents, or the bits and the places of the map pages
    // drift apart; such a geometry is never made.
    if (!TMapGeometry::For(pageSize, extentPageCount).IsWhole())
      throw EKSFSError("TPageFileManager.Create - page size " + std::to_string(pageSize) + " with " +
                       std::to_string(extentPageCount) +
                       " pages per extent gives no whole number of extents per map page.");
    // The length limit applies only when a container is made; on opening, an overlong password
    // simply goes to the password check.
    if (password.size() > kMaxPasswordLength)
      throw EKSFSError("Password length should be shorter then " + std::to_string(kMaxPasswordLength));
    file_ = std::make_unique<TKSFSHugeFile>(fileName, partSize, inMemory, exclusive_, readOnly_,
                                            std::move(partFactory));
    CreateNew(pageSize, extentPageCount);
  } else {
    if (!platform::FileExists(fileName)) throw EKSFSError(ContainerNotFoundMessage(fileName));
    file_ = std::make_unique<TKSFSHugeFile>(fileName, TKSFSHugeFile::kPartSizeBySystem, inMemory,
                                            exclusive_, readOnly_, std::move(partFactory));
    OpenExisting();
  }
}

// A flush that matters should be made with Flush beforehand, because a failure here is swallowed.
// The flush also comes before the keys are wiped, since the flush hooks may still write pages that
// need encrypting.
TPageFileManager::~TPageFileManager() {
  if (writeBack_) {
    try {
      FlushPending();
    } catch (...) {
      // Nothing is left to report the failure to while the object goes.
    }
  }
  WipeKeys();
  WipeString(pageKey_);
  WipeString(password_);
}

void TPageFileManager::CreateNew(std::int32_t pageSize, std::int32_t extentPageCount) {
  if (!file_->Open(true)) throw EKSFSError("TPageFileManager.Create - can not create file " + fileName_);
  header_.fill(0);
  std::memcpy(header_.data() + hdr::kSignature, kContainerSignature.data(), kContainerSignature.size());
  platform::StoreU32(header_.data() + hdr::kVersion, kContainerVersionBits);
  SetField(hdr::kPageSize, pageSize);
  SetField(hdr::kExtentPageCount, extentPageCount);
  SetField(hdr::kFirstExtentPage, 1);
  // Page 0 is the header's own page, so a new container counts one page and the first extent
  // starts at page 1.
  SetField(hdr::kPageCount, 1);
  if (!password_.empty()) {
    header_[hdr::kEncryptionType] = kEncryptionAES256;
    BuildPasswordBlock(password_, std::span<std::uint8_t, kPasswordBlockSize>(header_.data() + hdr::kPasswordBlock,
                                                                           kPasswordBlockSize));
  }
  SaveHeader();
  // Checking the block that was just built is what fills pageKey_, so a new container gets its key
  // the same way as a reopened one.
  if (IsEncrypted())
    CheckPasswordBlock(std::span<const std::uint8_t, kPasswordBlockSize>(header_.data() + hdr::kPasswordBlock,
                                                                      kPasswordBlockSize),
                       password_, &pageKey_);
  io_.resize(static_cast<std::size_t>(pageSize));
}

void TPageFileManager::OpenExisting() {
  if (!file_->Open(false)) {
    file_.reset();
    throw EKSFSError("File " + BaseName(fileName_) + " has corrupted header.");
  }
  // The header must be loaded before io_ is sized, because the page size comes from it.
  LoadHeader();
  io_.resize(static_cast<std::size_t>(PageSize()));
  if (IsEncrypted()) {
    const bool right = CheckPasswordBlock(
        std::span<const std::uint8_t, kPasswordBlockSize>(header_.data() + hdr::kPasswordBlock, kPasswordBlockSize),
        password_, &pageKey_);
    // A wrong password does not raise here. The object stays open with keyConfirmed_ false, and
    // WritePage, WritePages, AddPages and SaveHeader then refuse to change the container.
    keyConfirmed_ = right;
    if (right) ConfirmKey();
  }
}

void TPageFileManager::ConfirmKey() {
  // The password check rests on 16 bits, so one wrong password in 65536 passes it. Before
  // anything may be written, the first directory item must decrypt to a sound item. With no
  // directory item yet nothing encrypted exists that a wrong key could garble.
  if (DIRItemCount() < 1 || DIRPageCount() < 1 || FirstDIRPage() < 1) return;
  const std::int32_t length = DirectoryPageLength();
  // A directory page too short for one item gives nothing to test, so the result of the password
  // check stands.
  if (length < kDirItemSize) return;
  TPageBuffer page(PayloadSize());
  // The page checksum covers the stored bytes and so says nothing about the key; only the look of
  // the decrypted item does. A failed read also leaves the key unconfirmed, so a container with a
  // damaged first directory page cannot be written.
  keyConfirmed_ = ReadPage(FirstDIRPage(), page.Record(), length) && LooksLikeDirectoryItem(page.Data());
  // The trial read may have set an error that belongs to no caller's request, so it is cleared.
  lastError_ = kErrNone;
}

void TPageFileManager::LoadHeader() {
  // Each test guards the next: the length makes the read possible, the signature tells that this
  // is a container at all, and the checksum must match before header_ is replaced.
  if (file_->GetSize() < kContainerHeaderSize) CorruptedHeader();
  file_->Seek(TSeekOrigin::soBeginning, 0);
  std::array<std::uint8_t, kContainerHeaderSize> h{};
  if (file_->Read(h.data(), kContainerHeaderSize) != kContainerHeaderSize) CorruptedHeader();
  if (std::memcmp(h.data(), kContainerSignature.data(), kContainerSignature.size()) != 0) CorruptedHeader();
  if (platform::LoadU32(h.data() + hdr::kChecksum) != HeaderChecksum(h)) CorruptedHeader();
  header_ = h;
  // Fields that every page computation divides or multiplies by: values no container can
  // have are damage, whatever the checksum says.
  if (PageSize() < kMinPageSize || PageSize() > kMaxPageSize || ExtentPageCount() < 1 ||
      FirstExtentPage() != 1 || PageCount() < 1)
    CorruptedHeader();
}

// Does nothing, without an error, when the container is read-only or the key is unconfirmed. With
// write-back on, only a copy is kept; a later save replaces it, and FlushPending writes the last
// one after the pages.
void TPageFileManager::SaveHeader() {
  if (readOnly_ || !keyConfirmed_) return;
  platform::StoreU32(header_.data() + hdr::kChecksum, HeaderChecksum(header_));
  if (writeBack_) {
    pendingHeader_ = header_;
    headerPending_ = true;
    return;
  }
  file_->Seek(TSeekOrigin::soBeginning, 0);
  file_->WriteBuffer(header_.data(), kContainerHeaderSize);
}

// An empty key means the container's own key and length -1 means the whole payload. The checksum
// is taken over exactly length bytes, so a page has to be read with the length it was written
// with. Length 0 fetches the page header alone and checks nothing.
bool TPageFileManager::ReadPage(std::int32_t pageNo, PageRecord& rec, std::int32_t length,
                                std::string_view key) {
  lastError_ = kErrNone;
  if (key.empty()) key = pageKey_;
  if (length == -1) length = PayloadSize();
  if (pageNo < 1 || length < 0 || length > PayloadSize()) return Fail(kErrReadHeader);
  // A run whose writing was put off is newer than the file, so it must be written or held before
  // this page is looked up.
  SettleDeferred(pageNo, 1);
  const std::int64_t offset = PageOffset(pageNo);
  const std::size_t want = static_cast<std::size_t>(kPageHeaderSize + length);
  // A held page may lie beyond the file's end until write-back writes it.
  const auto held = pending_.find(pageNo);
  if (offset >= file_->GetSize() && held == pending_.end()) return Fail(kErrReadHeader);
  std::int64_t got = 0;
  // When the held copy covers the whole request the file is not touched. A shorter one is laid
  // over the file's bytes below.
  if (held != pending_.end() && held->second.size() >= want) {
    std::memcpy(io_.data(), held->second.data(), want);
    got = static_cast<std::int64_t>(want);
  } else {
    if (offset < file_->GetSize()) {
      file_->Seek(TSeekOrigin::soBeginning, offset);
      got = file_->Read(io_.data(), static_cast<std::int64_t>(want));
    }
    if (held != pending_.end()) {
      // The held bytes are newer than the file's; the file supplies the rest of the page.
      const std::size_t n = std::min(held->second.size(), want);
      std::memcpy(io_.data(), held->second.data(), n);
      got = std::max(got, static_cast<std::int64_t>(n));
    }
  }
  if (got < kPageHeaderSize) return Fail(kErrReadHeader);
  const std::uint8_t* h = io_.data();
  rec.NextPageNo = platform::LoadI32(h + phdr::kNextPageNo);
  rec.Checksum = platform::LoadU32(h + phdr::kChecksum);
  rec.PageType = h[phdr::kPageType];
  rec.EncryptionType = h[phdr::kEncryptionType];
  rec.ChecksumType = h[phdr::kChecksumType];
  std::memcpy(rec.Reserved.data(), h + phdr::kReserved, phdr::kReservedSize);
  if (length == 0) return true;
  if (rec.pData == nullptr) throw EKSFSError("TPageFileManager.ReadPage - pData is nil.");
  const std::int64_t payload = got - kPageHeaderSize;
  // Whatever payload exists is handed over before the length is judged. If 4064 bytes are wanted
  // and 2080 arrive with the 32-byte header, 2048 are copied and the call fails with
  // kErrReadPayload.
  std::memcpy(rec.pData, h + kPageHeaderSize, static_cast<std::size_t>(payload));
  if (payload < length) return Fail(kErrReadPayload);
  const std::span<std::uint8_t> data(rec.pData, static_cast<std::size_t>(length));
  // The checksum was made over the encrypted bytes, so it must be compared before decoding, which
  // overwrites them in the same buffer.
  if (!PageChecksumMatches(rec.ChecksumType, data, rec.Checksum)) return Fail(kErrChecksum);
  if (!DecodeBuffer(rec.pData, length, key, rec.EncryptionType)) return Fail(kErrDecrypt);
  return true;
}

// The payload is encrypted in the caller's own buffer, so pData holds the stored form afterwards
// and must not be read as plain data or passed in again. A null pData writes only the page header,
// with the checksum the record already carries.
bool TPageFileManager::WritePage(std::int32_t pageNo, PageRecord& rec, std::int32_t length,
                                 std::string_view key) {
  lastError_ = kErrNone;
  if (key.empty()) key = pageKey_;
  if (length == -1) length = PayloadSize();
  if (rec.pData == nullptr) length = 0;
  // An unconfirmed key blocks unencrypted pages as well; only the error code differs.
  if (!keyConfirmed_) return Fail(rec.EncryptionType != kEncryptionNone ? kErrEncrypt : kErrWriteHeader);
  if (pageNo < 1 || length < 0 || length > PayloadSize()) return Fail(kErrWriteHeader);
  SettleDeferred(pageNo, 1);
  if (length > 0) {
    if (!EncodeBuffer(rec.pData, length, key, rec.EncryptionType)) return Fail(kErrEncrypt);
    rec.Checksum = PageChecksum(rec.ChecksumType, std::span<const std::uint8_t>(rec.pData, static_cast<std::size_t>(length)));
  }
  std::uint8_t* h = io_.data();
  platform::StoreI32(h + phdr::kNextPageNo, rec.NextPageNo);
  platform::StoreU32(h + phdr::kChecksum, rec.Checksum);
  h[phdr::kPageType] = rec.PageType;
  h[phdr::kEncryptionType] = rec.EncryptionType;
  h[phdr::kChecksumType] = rec.ChecksumType;
  std::memcpy(h + phdr::kReserved, rec.Reserved.data(), phdr::kReservedSize);
  if (length > 0) std::memcpy(h + kPageHeaderSize, rec.pData, static_cast<std::size_t>(length));
  // Held pages are already encoded, so flushing them later needs neither the record nor the key. A
  // false result here means that the flush forced by the size limit failed.
  if (writeBack_) {
    Hold(pageNo, io_.data(), static_cast<std::size_t>(kPageHeaderSize + length));
    return KeepPendingSmall();
  }
  std::int64_t put = 0;
  try {
    file_->Seek(TSeekOrigin::soBeginning, PageOffset(pageNo));
    put = file_->Write(io_.data(), kPageHeaderSize + length);
  } catch (const Exception&) {
    put = 0;  // growing the file behind a cut end failed: nothing written
  }
  if (put < kPageHeaderSize) return Fail(kErrWriteHeader);
  if (put < kPageHeaderSize + length) return Fail(kErrWritePayload);
  return true;
}

// Writes full pages with consecutive numbers in one call. All records are encoded into one buffer
// before anything is written or held, so a bad record leaves the file alone, though the payloads
// before it have already been encrypted in place.
bool TPageFileManager::WritePages(std::int32_t first, std::span<PageRecord> recs, std::string_view key) {
  lastError_ = kErrNone;
  if (key.empty()) key = pageKey_;
  if (recs.empty()) return true;
  const std::int32_t length = PayloadSize();
  bool anyEncrypted = false;
  for (const PageRecord& rec : recs) anyEncrypted |= rec.EncryptionType != kEncryptionNone;
  if (!keyConfirmed_) return Fail(anyEncrypted ? kErrEncrypt : kErrWriteHeader);
  // The last page number is computed in 64 bits, since first plus the run's length could pass the
  // 32-bit range.
  if (first < 1 || static_cast<std::int64_t>(first) + static_cast<std::int64_t>(recs.size()) - 1 > INT32_MAX)
    return Fail(kErrWriteHeader);
  SettleDeferred(first, static_cast<std::int32_t>(recs.size()));
  const std::size_t pageSize = static_cast<std::size_t>(PageSize());
  std::vector<std::uint8_t> run(pageSize * recs.size());
  for (std::size_t i = 0; i < recs.size(); ++i) {
    PageRecord& rec = recs[i];
    if (rec.pData == nullptr) return Fail(kErrWriteHeader);
    if (!EncodeBuffer(rec.pData, length, key, rec.EncryptionType)) return Fail(kErrEncrypt);
    rec.Checksum = PageChecksum(rec.ChecksumType, std::span<const std::uint8_t>(rec.pData, static_cast<std::size_t>(length)));
    std::uint8_t* h = run.data() + i * pageSize;
    platform::StoreI32(h + phdr::kNextPageNo, rec.NextPageNo);
    platform::StoreU32(h + phdr::kChecksum, rec.Checksum);
    h[phdr::kPageType] = rec.PageType;
    h[phdr::kEncryptionType] = rec.EncryptionType;
    h[phdr::kChecksumType] = rec.ChecksumType;
    std::memcpy(h + phdr::kReserved, rec.Reserved.data(), phdr::kReservedSize);
    std::memcpy(h + kPageHeaderSize, rec.pData, static_cast<std::size_t>(length));
  }
  if (writeBack_) {
    for (std::size_t i = 0; i < recs.size(); ++i)
      Hold(first + static_cast<std::int32_t>(i), run.data() + i * pageSize, pageSize);
    return KeepPendingSmall();
  }
  std::int64_t put = 0;
  try {
    file_->Seek(TSeekOrigin::soBeginning, PageOffset(first));
    put = file_->Write(run.data(), static_cast<std::int64_t>(run.size()));
  } catch (const Exception&) {
    put = 0;
  }
  // The remainder tells where the write stopped. With 4096-byte pages, 8212 bytes written end 20
  // bytes into the third page's header, giving kErrWriteHeader; 8292 end 100 bytes into that page,
  // giving kErrWritePayload.
  if (put < static_cast<std::int64_t>(run.size()))
    return Fail(put % static_cast<std::int64_t>(pageSize) < kPageHeaderSize ? kErrWriteHeader : kErrWritePayload);
  return true;
}

// The file is grown first and the page count raised only once the new size is confirmed, so the
// header never counts pages that the file failed to get. Adding 8 pages to a new container of
// 4096-byte pages asks for 9 * 4096 = 36864 bytes.
bool TPageFileManager::AddPages(std::int32_t n) {
  if (n < 0 || readOnly_ || !keyConfirmed_) return false;
  const std::int64_t newCount = static_cast<std::int64_t>(PageCount()) + n;
  if (newCount > INT32_MAX) return false;
  const std::int64_t newSize = newCount * PageSize();
  const std::int64_t oldSize = file_->GetSize();
  bool ok = false;
  try {
    file_->SetSize(newSize);
    ok = file_->GetSize() == newSize;
  } catch (const Exception&) {
    ok = false;
  }
  if (!ok) {
    // Give back what the failed growth may have added (part files, length).
    try {
      file_->SetSize(oldSize);
    } catch (const Exception&) {
    }
    return false;
  }
  SetField(hdr::kPageCount, static_cast<std::int32_t>(newCount));
  SaveHeader();
  return true;
}

// An unknown encryption type raises here, because the caller supplied it. DecodeBuffer only
// returns false for one, because there it was read from the file and may be damage.
bool TPageFileManager::EncodeBuffer(std::uint8_t* buffer, std::int32_t length, std::string_view key,
                                    std::uint8_t encryptionType) {
  if (encryptionType == kEncryptionNone) return true;
  if (encryptionType != kEncryptionAES256)
    throw EKSFSError("TPageFileManager.EncodeBuffer - Unknown encryption type");
  if (key.empty() || length < 0 || (length > 0 && buffer == nullptr)) return false;
  ciphers_.Get(key).Encrypt(std::span<std::uint8_t>(buffer, static_cast<std::size_t>(length)));
  return true;
}

bool TPageFileManager::DecodeBuffer(std::uint8_t* buffer, std::int32_t length, std::string_view key,
                                    std::uint8_t encryptionType) {
  if (encryptionType == kEncryptionNone) return true;
  if (encryptionType != kEncryptionAES256) return false;
  if (key.empty() || length < 0 || (length > 0 && buffer == nullptr)) return false;
  ciphers_.Get(key).Decrypt(std::span<std::uint8_t>(buffer, static_cast<std::size_t>(length)));
  return true;
}

// Encrypts the payloads in place and leaves the page headers alone; the caller stores the
// checksums itself, and may pass null for none. The result is the number of pages done, which is 0
// when a key is needed but missing.
std::int32_t TPageFileManager::EncodePages(std::uint8_t* run, std::int32_t count, std::string_view key,
                                           std::uint8_t encryptionType, std::uint32_t* checksums) {
  if (count <= 0) return std::max(count, 0);
  const std::size_t stride = static_cast<std::size_t>(PageSize());
  const std::size_t payload = static_cast<std::size_t>(PayloadSize());
  if (encryptionType == kEncryptionNone) {
    if (checksums != nullptr) {
      for (std::int32_t i = 0; i < count; ++i)
        checksums[i] = XorChecksum32(std::span<const std::uint8_t>(run + stride * static_cast<std::size_t>(i) + kPageHeaderSize, payload));
    }
    return count;
  }
  if (encryptionType != kEncryptionAES256)
    throw EKSFSError("TPageFileManager.EncodeBuffer - Unknown encryption type");
  if (key.empty() || run == nullptr) return 0;
  std::vector<std::span<std::uint8_t>> pages(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < pages.size(); ++i)
    pages[i] = std::span<std::uint8_t>(run + i * stride + kPageHeaderSize, payload);
  // Each page is encrypted on its own (its chain starts afresh), so the pages of a run are
  // independent: a handful at a time go through the cipher side by side, and the workers
  // take such groups in parallel, each with expanded keys of its own.
  const std::span<const std::span<std::uint8_t>> all(pages);
  if (count < kParallelPages) {
    ciphers_.Get(key).EncryptSeveral(all, checksums);
    return count;
  }
  // As many groups as threads, so each takes one and the run is done in about the time of one
  // group.
  const std::vector<const TPageCipher*> bySlot = WorkerCiphers(key);
  // The division rounds up. Ten pages on 4 slots give 3 per group and groups of 3, 3, 3 and 1. A
  // hundred pages would give 25 each, are capped at 8, and make 13 groups that the slots share.
  const std::size_t per = std::min(kMaxPagesPerGroup, (pages.size() + bySlot.size() - 1) / bySlot.size());
  const std::size_t groups = (pages.size() + per - 1) / per;
  TPageWorkers::Shared().Run(groups, [&](std::size_t g, std::size_t slot) {
    const std::size_t from = g * per;
    bySlot[slot]->EncryptSeveral(all.subspan(from, std::min(per, pages.size() - from)),
                                 checksums != nullptr ? checksums + from : nullptr);
  });
  return count;
}

// Slot 0 uses the object's main key cache and slot s uses slotCiphers_[s - 1], so no two slots
// share a cipher. All are fetched here, before the workers start, so the caches are not changed
// while they run.
std::vector<const TPageCipher*> TPageFileManager::WorkerCiphers(std::string_view key) {
  const std::size_t slots = TPageWorkers::Shared().Slots();
  while (slotCiphers_.size() + 1 < slots) slotCiphers_.push_back(std::make_unique<TCipherKeyCache>());
  std::vector<const TPageCipher*> bySlot(slots, nullptr);
  bySlot[0] = &ciphers_.Get(key);
  for (std::size_t s = 1; s < slots; ++s) bySlot[s] = &slotCiphers_[s - 1]->Get(key);
  return bySlot;
}

// Checked, then decrypted or copied to its target. The usual page (XOR-word checksum) is
// checked in the pass that decrypts or copies it.
std::int32_t TPageFileManager::OpenPage(const TPageCipher* cipher, const TReadPage& p, std::size_t length) {
  std::uint8_t* stored = p.page + kPageHeaderSize;
  const std::uint8_t type = p.page[phdr::kEncryptionType];
  const std::uint8_t checksumType = p.page[phdr::kChecksumType];
  const std::uint32_t checksum = platform::LoadU32(p.page + phdr::kChecksum);
  const std::span<const std::uint8_t> data(stored, length);
  // The sum comes out of the same pass that decrypts, so on a mismatch the target has already been
  // overwritten. Callers may use it only when the result is kErrNone.
  if (checksumType == kChecksumXor32 && type == kEncryptionAES256 && cipher != nullptr)
    return cipher->DecryptTo(stored, p.target, length) == checksum ? kErrNone : kErrChecksum;
  if (checksumType == kChecksumXor32 && type == kEncryptionNone) {
    const std::uint32_t got = p.target == stored ? XorChecksum32(data) : CopyXorChecksum32(p.target, stored, length);
    return got == checksum ? kErrNone : kErrChecksum;
  }
  if (!PageChecksumMatches(checksumType, data, checksum)) return kErrChecksum;
  if (type == kEncryptionNone) {
    if (p.target != stored) std::memcpy(p.target, stored, length);
    return kErrNone;
  }
  // An encrypted page without a cipher ends here, after its checksum has passed, so damage is
  // reported as damage and a missing key as kErrDecrypt.
  if (type != kEncryptionAES256 || cipher == nullptr) return kErrDecrypt;
  cipher->DecryptTo(stored, p.target, length);
  return kErrNone;
}

// Returns how many leading pages are good and sets error to the failure of the page after them.
// Both the serial and the parallel path keep this rule, but in the parallel one pages behind the
// failed one may have been opened as well.
std::int32_t TPageFileManager::OpenPages(const TReadPage* pages, std::int32_t count, std::int32_t length,
                                         std::string_view key, std::int32_t* error) {
  *error = kErrNone;
  if (count <= 0 || length < 0) return std::max(count, 0);
  const auto n = static_cast<std::size_t>(length);
  std::int32_t encrypted = 0;
  for (std::int32_t i = 0; i < count; ++i) encrypted += pages[i].page[phdr::kEncryptionType] == kEncryptionAES256;
  if (encrypted < kParallelPages || key.empty()) {
    const TPageCipher* cipher = key.empty() || encrypted == 0 ? nullptr : &ciphers_.Get(key);
    for (std::int32_t i = 0; i < count; ++i) {
      const std::int32_t e = OpenPage(cipher, pages[i], n);
      if (e != kErrNone) {
        *error = e;
        return i;
      }
    }
    return count;
  }
  // Each page decrypts on its own, like it was encrypted: the workers take them side by side,
  // each a stretch of neighbouring pages (taken page by page, the pages' cache lines and the
  // shared counter travel between the processors more).
  const std::vector<const TPageCipher*> bySlot = WorkerCiphers(key);
  opened_.assign(static_cast<std::size_t>(count), kErrNone);
  const std::size_t total = static_cast<std::size_t>(count);
  const std::size_t groups = std::min(bySlot.size(), total);
  const std::size_t per = (total + groups - 1) / groups;
  TPageWorkers::Shared().Run(groups, [&](std::size_t g, std::size_t slot) {
    // Rounding up can leave the last groups empty. Six pages on 5 slots give 2 per group, so
    // groups 3 and 4 start at 6 or beyond and the bound on total makes them do nothing.
    for (std::size_t i = g * per; i < std::min(total, (g + 1) * per); ++i) opened_[i] = OpenPage(bySlot[slot], pages[i], n);
  });
  // The workers finish in no fixed order, so the results are scanned by index to find the first
  // failure.
  for (std::int32_t i = 0; i < count; ++i) {
    if (opened_[static_cast<std::size_t>(i)] != kErrNone) {
      *error = opened_[static_cast<std::size_t>(i)];
      return i;
    }
  }
  return count;
}

// Every cache that WorkerCiphers may have filled has to be wiped along with the main one, or
// expanded keys would stay in memory.
void TPageFileManager::WipeKeys() {
  ciphers_.Wipe();
  for (auto& c : slotCiphers_) c->Wipe();
}

// ---- write-back ---------------------------------------------------------------------------

bool TPageFileManager::SetWriteBack(bool on) {
  if (!on) {
    // Flushing comes before the switch. If it raises, write-back stays on and the pages not yet
    // written remain held.
    FlushPending();
    writeBack_ = false;
    return true;
  }
  // Held pages are visible only through this object, so write-back needs exclusive use of the
  // file. A refusal leaves the current mode as it was.
  if (!exclusive_ || readOnly_ || inMemory_) return false;
  writeBack_ = true;
  return true;
}

void TPageFileManager::Hold(std::int32_t pageNo, const std::uint8_t* bytes, std::size_t n) {
  auto it = pending_.find(pageNo);
  if (it == pending_.end()) {
    std::unique_ptr<std::uint8_t[]> buffer;
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    } else {
      buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(PageSize()));
    }
    it = pending_.emplace(pageNo, THeldPage(std::move(buffer))).first;
  }
  THeldPage& held = it->second;
  // Only growth is counted. A page held with 544 bytes and then written with 4096 adds 3552, while
  // a shorter write replaces the front and keeps the older tail.
  if (held.size() < n) pendingBytes_ += n - held.size();
  held.grow(n);
  std::memcpy(held.data(), bytes, n);
}

void TPageFileManager::Release(std::map<std::int32_t, THeldPage>::iterator from,
                               std::map<std::int32_t, THeldPage>::iterator to) {
  for (auto it = from; it != to; ++it) {
    // The size has to be subtracted before the buffer is released from the entry. Spare buffers
    // all have the page size, so Hold can reuse one for any page.
    pendingBytes_ -= it->second.size();
    // As many as the limit lets write-back hold, so a steady stream of held pages allocates
    // nothing once it has filled up the first time.
    if (spare_.size() < pendingLimit_ / static_cast<std::size_t>(PageSize()) + 1)
      spare_.push_back(it->second.release());
  }
  pending_.erase(from, to);
}

// The returned id is needed to remove the hook. Flushing calls the hooks, and so does the
// destructor when write-back is on, so a hook must be removed before anything it refers to goes
// away.
int TPageFileManager::AddFlushHook(std::function<void()> hook) {
  hooks_.emplace(nextHook_, std::move(hook));
  return nextHook_++;
}

void TPageFileManager::RemoveFlushHook(int id) {
  hooks_.erase(id);
}

bool TPageFileManager::KeepPendingSmall() {
  // At 4096 bytes a page, 4096 full pages reach the 16 MiB limit exactly and the next one starts a
  // flush. Pages that hooks write during a flush do not start another; the flush under way picks
  // them up.
  if (pendingBytes_ <= pendingLimit_ || flushing_) return true;
  try {
    FlushPending();
  } catch (const EKSFSError&) {
    return Fail(kErrWritePayload);
  }
  return true;
}

void TPageFileManager::FlushPending() {
  if (flushing_) return;
  SettleDeferred();
  // The hooks hand over what they keep; their pages join the held ones.
  flushing_ = true;
  try {
    // The hooks must run before the loop below, so that the pages they write go out in this same
    // flush.
    for (auto& [id, hook] : hooks_) hook();
  } catch (...) {
    flushing_ = false;
    throw;
  }
  flushing_ = false;
  const std::size_t pageSize = static_cast<std::size_t>(PageSize());
  while (!pending_.empty()) {
    // Consecutive held pages go out with one write; every page but the last of a run is
    // held whole, so the run's bytes are exactly the pages' own.
    auto from = pending_.begin();
    // A page held only in part can end a run but not continue it, since the bytes after it would
    // land at the wrong offset.
    auto to = std::next(from);
    while (to != pending_.end() && to->first == std::prev(to)->first + 1 &&
           std::prev(to)->second.size() == pageSize)
      ++to;
    // A single page is written straight from its held buffer; only longer runs are gathered in
    // flushRun_, which grows as needed and is kept for the next flush.
    const std::uint8_t* bytes = from->second.data();
    std::size_t n = from->second.size();
    if (std::next(from) != to) {
      n = 0;
      for (auto it = from; it != to; ++it) n += it->second.size();
      if (flushRun_.size() < n) flushRun_.resize(n);
      std::size_t at = 0;
      for (auto it = from; it != to; ++it) {
        std::memcpy(flushRun_.data() + at, it->second.data(), it->second.size());
        at += it->second.size();
      }
      bytes = flushRun_.data();
    }
    std::int64_t put = 0;
    try {
      file_->Seek(TSeekOrigin::soBeginning, PageOffset(from->first));
      put = file_->Write(bytes, static_cast<std::int64_t>(n));
    } catch (const Exception&) {
      put = 0;
    }
    // A short write raises before the run is released, so this run and the later ones stay held
    // and another flush can try them again.
    if (put < static_cast<std::int64_t>(n))
      throw EKSFSError("TPageFileManager.FlushPending - can not save page, pageNo = " +
                       std::to_string(from->first));
    Release(from, to);
  }
  pendingBytes_ = 0;
  // The header goes out after all held pages, so a flush that fails on a page leaves the old
  // header in the file.
  if (headerPending_) {
    file_->Seek(TSeekOrigin::soBeginning, 0);
    file_->WriteBuffer(pendingHeader_.data(), kContainerHeaderSize);
    headerPending_ = false;
  }
}

// Lays held pages over raw, which has room for count whole pages, and returns how many leading
// bytes are valid. With got 4096 and 4096-byte pages, a full held second page raises it to 8192;
// if only the third is held, got stays at 4096 because of the gap.
std::int64_t TPageFileManager::OverlayPending(std::int32_t first, std::int32_t count, std::uint8_t* raw,
                                              std::int64_t got) {
  if (pending_.empty() || count <= 0) return got;
  const std::int64_t pageSize = PageSize();
  const std::int64_t end = static_cast<std::int64_t>(first) + count;
  for (auto it = pending_.lower_bound(first); it != pending_.end() && it->first < end; ++it) {
    const std::int64_t at = (static_cast<std::int64_t>(it->first) - first) * pageSize;
    const auto n = static_cast<std::int64_t>(it->second.size());
    std::memcpy(raw + at, it->second.data(), static_cast<std::size_t>(n));
    // Bytes the file did not have are valid now when they continue the valid ones.
    if (at <= got) got = std::max(got, at + n);
  }
  return got;
}

// Serves the run from held pages only if every one is held whole. The first loop checks them all
// before anything is copied, so raw is untouched when the result is false.
bool TPageFileManager::CopyPending(std::int32_t first, std::int32_t count, std::uint8_t* raw) const {
  if (pending_.empty() || count <= 0) return false;
  const std::size_t pageSize = static_cast<std::size_t>(PageSize());
  auto it = pending_.find(first);
  for (std::int32_t i = 0; i < count; ++i, ++it) {
    if (it == pending_.end() || it->first != first + i || it->second.size() != pageSize) return false;
  }
  it = pending_.find(first);
  for (std::int32_t i = 0; i < count; ++i, ++it)
    std::memcpy(raw + pageSize * std::size_t(i), it->second.data(), pageSize);
  return true;
}

// Takes a complete page image, header included and already encoded. False means either that
// write-back is off, with nothing held, or that the flush forced by the limit failed.
bool TPageFileManager::HoldPage(std::int32_t pageNo, const std::uint8_t* page) {
  if (!writeBack_) return false;
  SettleDeferred(pageNo, 1);
  Hold(pageNo, page, static_cast<std::size_t>(PageSize()));
  return KeepPendingSmall();
}

void TPageFileManager::DropPending(std::int32_t first, std::int32_t count) {
  if (pending_.empty() || count <= 0) return;
  // The end is computed in 64 bits because CutFile passes INT32_MAX as the count to mean
  // everything from first on.
  const std::int64_t end = static_cast<std::int64_t>(first) + count;
  const auto from = pending_.lower_bound(first);
  auto to = from;
  while (to != pending_.end() && to->first < end) ++to;
  Release(from, to);
}

void TPageFileManager::CutFile(std::int64_t size) {
  // Written first, as write-through would have, so that the cut removes what it would have.
  SettleDeferred();
  const std::int64_t pageSize = PageSize();
  // Rounds up to the first page that starts at or behind the cut. A size of 12288 with 4096-byte
  // pages gives page 3, and held pages from there on are dropped so that a later flush cannot grow
  // the file again.
  const std::int64_t firstGone = (size + pageSize - 1) / pageSize;
  if (firstGone <= INT32_MAX) DropPending(static_cast<std::int32_t>(firstGone), INT32_MAX);
  file_->SetSize(size);
}

// Only one run can be put off at a time: a new call replaces the previous run without writing it.
// A count of zero or less clears it.
void TPageFileManager::SetDeferredRun(std::int32_t first, std::int32_t count,
                                      std::function<void()> writeOut) {
  deferredFirst_ = first;
  deferredCount_ = std::max(count, 0);
  deferredWrite_ = std::move(writeOut);
}

void TPageFileManager::SettleDeferred(std::int32_t first, std::int32_t count) {
  if (deferredCount_ <= 0 || count <= 0) return;
  const std::int64_t end = static_cast<std::int64_t>(first) + count;
  const std::int64_t deferredEnd = static_cast<std::int64_t>(deferredFirst_) + deferredCount_;
  // Both ranges exclude their end. A deferred run of 4 pages from page 10 covers 10 to 13, so
  // touching page 14 does not force it out.
  if (end <= deferredFirst_ || first >= deferredEnd) return;
  // The writer clears the run before it writes, so a write it makes here does not come back.
  const std::function<void()> writeOut = deferredWrite_;
  // The local copy is called because the writer may clear the run through SetDeferredRun, which
  // replaces deferredWrite_ while the call is still running.
  writeOut();
  deferredCount_ = 0;
}

void TPageFileManager::Flush() {
  // Held pages must reach the file before the file itself is flushed, or that flush would miss
  // them.
  FlushPending();
  file_->Flush();
}

}  // namespace ksfs
