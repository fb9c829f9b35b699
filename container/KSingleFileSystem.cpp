#include "container/KSingleFileSystem.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "container/DIRManager.h"
#include "container/FreeSpaceManager.h"
#include "container/KSFSError.h"
#include "container/PageFileManager.h"
#include "container/PageRun.h"
#include "container/UserFilePageMapManager.h"
#include "container/crypto/PasswordBlock.h"
#include "platform/File.h"

namespace ksfs {

namespace {

std::mutex gDialogLock;
TPasswordDialog gDialog;

std::string QuotedName(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The stand-alone checks open the header through a page layer of their own, read only.
constexpr std::int32_t kProbePageSize = 4096;
constexpr std::int32_t kProbeExtentPageCount = 8;
constexpr std::int64_t kPartSizeByFileSystem = -1;
// Longest run of pages moved with one call (1 MiB of 4 KiB pages).
constexpr std::size_t kMaxRunPages = 256;
// Runs of at least this many pages are a sequential writer's and go out at once.
constexpr std::int32_t kMinLongRunPages = 4;

}  // namespace

void SetPasswordDialog(TPasswordDialog dialog) {
  std::lock_guard<std::mutex> guard(gDialogLock);
  gDialog = std::move(dialog);
}

TKSingleFileSystem::TKSingleFileSystem(const std::string& fileName, std::int64_t partSize,
                                       std::int32_t extentPageCount, std::int32_t pageSize, bool inMemory,
                                       const platform::AnsiString& password, std::uint16_t openMode,
                                       TKSFSPartFactory partFactory)
    : fileName_(fileName), openMode_(openMode), inMemory_(inMemory), password_(password) {
  // An in-memory container made over an existing file starts from that file's content.
  if (inMemory_ && openMode_ == kOpenCreate && platform::FileExists(fileName_)) openMode_ = kOpenReadWrite;
  if (openMode_ != kOpenCreate && !CheckPassword(fileName_, password_)) {
    throw EKSFSError("TKSingleFileSystem.Create - invalid password specified, file name = " + QuotedName(fileName_));
  }
  pages_ = std::make_unique<TPageFileManager>(fileName_, openMode_, password_, partSize, inMemory_, pageSize,
                                              extentPageCount, std::move(partFactory));
  freeSpace_ = std::make_unique<TFreeSpaceManager>(*pages_);
  dir_ = std::make_unique<TDIRManager>(*pages_, *freeSpace_);
  maps_ = std::make_unique<TUserFilePageMapManager>(*pages_, *freeSpace_);
  runs_ = std::make_unique<TPageRunIO>(*pages_);
  readOnly_ = pages_->IsReadOnly();
  exclusive_ = pages_->IsExclusive();
  // Held exclusively, nobody else can read the container before this object flushes or
  // closes it: pages then wait in memory and go out together, with the bytes they would
  // have had. Any other open writes through.
  pages_->SetWriteBack(true);
  if (!pages_->IsEncrypted()) password_.clear();
}

TKSingleFileSystem::~TKSingleFileSystem() {
  handles_.clear();
  try {
    if (pages_) pages_->Flush();
  } catch (...) {
    // Nothing is left to report a flush failure to while the object goes.
  }
  WipeString(password_);
}

bool TKSingleFileSystem::IsEncrypted() const { return pages_->IsEncrypted(); }

bool TKSingleFileSystem::CheckPassword(const std::string& fileName, const platform::AnsiString& password) {
  TPageFileManager probe(fileName, kOpenReadOnly, password, kPartSizeByFileSystem, false, kProbePageSize,
                         kProbeExtentPageCount);
  if (!probe.IsEncrypted()) return true;
  std::array<std::uint8_t, kPasswordBlockSize> block{};
  std::memcpy(block.data(), probe.PasswordBlock().data(), block.size());
  std::string key;
  const bool ok = CheckPasswordBlock(block, password, &key);
  WipeString(key);
  return ok;
}

bool TKSingleFileSystem::IsFileEncrypted(const std::string& fileName) {
  TPageFileManager probe(fileName, kOpenReadOnly, {}, kPartSizeByFileSystem, false, kProbePageSize,
                         kProbeExtentPageCount);
  return probe.IsEncrypted();
}

TOpenHandle* TKSingleFileSystem::FindHandle(std::int32_t handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

void TKSingleFileSystem::NoSpace() {
  if (OnNoSpace) OnNoSpace(*this);
}

bool TKSingleFileSystem::AskItemPassword(std::string_view path, platform::AnsiString& password) {
  if (OnPassword) {
    bool cancel = false;
    OnPassword(*this, platform::AnsiString(path), password, cancel);
    return !cancel;
  }
  TPasswordDialog dialog;
  {
    std::lock_guard<std::mutex> guard(gDialogLock);
    dialog = gDialog;
  }
  if (!dialog) return false;
  return dialog("Password for \"" + platform::AnsiString(path) + "\"", "Enter password: ", password);
}

std::int32_t TKSingleFileSystem::FileCreate(std::string_view path, const platform::AnsiString& password) {
  if (dir_->FindItem(path) >= 0 && !FileDelete(path)) {
    lastError_ = kErrFileInUse;
    return kErrFileInUse;
  }
  const std::int32_t k = dir_->AddFileItem(path, password);
  if (k < 0) {
    lastError_ = dir_->LastError() != 0 ? dir_->LastError() : kErrOpenFailed;
    if (lastError_ == kErrNoSpace) NoSpace();
    return kErrOpenFailed;
  }
  return k;
}

std::int32_t TKSingleFileSystem::FileOpen(std::string_view path, std::uint16_t mode,
                                          const platform::AnsiString& password) {
  lastError_ = kErrNone;
  platform::AnsiString given = password;
  if (mode == kOpenCreate) {
    const std::int32_t r = FileCreate(path, given);
    if (r < 0) return r;
  } else {
    while (!dir_->CheckItemPassword(path, given)) {
      if (!AskItemPassword(path, given)) {
        lastError_ = kErrOpenFailed;
        return kErrOpenFailed;
      }
    }
  }
  TOpenHandle h;
  h.ItemIndex = dir_->OpenItem(path, given, h.PageKey);
  WipeString(given);
  if (h.ItemIndex < 0) {
    lastError_ = kErrOpenFailed;
    return kErrOpenFailed;
  }
  h.Mode = mode;
  const std::int32_t number = ++lastHandle_;
  handles_.emplace(number, std::move(h));
  return number;
}

bool TKSingleFileSystem::ZeroTail(const TDirItem& item, std::string_view key) {
  const std::int32_t payload = pages_->PayloadSize();
  if (item.Size <= 0 || item.Size % payload == 0 || item.FirstMapPageNo == kNoPage) return true;
  TFileRec rec{item.FirstMapPageNo, item.Size};
  std::vector<std::int32_t> pages;
  maps_->GetRangePages(rec, false, 1, item.Size - 1, pages);
  if (pages.empty()) return true;
  TPageBuffer page(payload);
  PageRecord& r = page.Record();
  if (!pages_->ReadPage(pages[0], r, -1, key)) {
    lastError_ = pages_->LastError();
    return false;
  }
  const std::int64_t from = item.Size % payload;
  std::memset(page.Data() + from, 0, std::size_t(payload - from));
  r.PageType = ptData;
  r.EncryptionType = item.OwnPassword ? kEncryptionAES256 : pages_->EncryptionType();
  r.ChecksumType = 0;
  if (!pages_->WritePage(pages[0], r, -1, key)) {
    lastError_ = pages_->LastError();
    return false;
  }
  return true;
}

void TKSingleFileSystem::FileClose(std::int32_t handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  dir_->CloseItem(it->second.ItemIndex);
  WipeString(it->second.PageKey);
  handles_.erase(it);
}

std::int64_t TKSingleFileSystem::FileSize(std::int32_t handle) {
  TOpenHandle* h = FindHandle(handle);
  return h ? dir_->Item(h->ItemIndex).Size : -1;
}

std::int32_t TKSingleFileSystem::FileRead(std::int32_t handle, void* buffer, std::int32_t count) {
  lastError_ = kErrNone;
  TOpenHandle* h = FindHandle(handle);
  if (!h || count <= 0 || h->Position < 0) return 0;
  const TDirItem item = dir_->ReadItem(h->ItemIndex);
  const std::int64_t n = std::min<std::int64_t>(count, item.Size - h->Position);
  if (n <= 0) return 0;
  TFileRec rec{item.FirstMapPageNo, item.Size};
  std::vector<std::int32_t> pages;
  maps_->GetRangePages(rec, false, n, h->Position, pages);
  if (pages.empty()) throw EKSFSError("TKSingleFileSystem.FileRead - no pages were found by UFM.");
  const std::string_view key = item.OwnPassword ? std::string_view(h->PageKey) : std::string_view();
  const std::int32_t payload = pages_->PayloadSize();
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  // Consecutive pages are read with one call, their bytes going straight to the caller.
  for (std::size_t i = 0; i < pages.size() && done < n;) {
    std::size_t j = i + 1;
    while (j < pages.size() && pages[j] == pages[j - 1] + 1 && j - i < kMaxRunPages) ++j;
    const auto runCount = std::int32_t(j - i);
    const std::int64_t skip = i == 0 ? h->Position % payload : 0;
    const std::int64_t want = std::min<std::int64_t>(n - done, std::int64_t(runCount) * payload - skip);
    const std::int32_t got = runs_->ReadRange(pages[i], runCount, skip, want, out + done, key);
    if (got < runCount) {
      done += std::clamp<std::int64_t>(std::int64_t(got) * payload - skip, 0, want);
      lastError_ = runs_->LastError();
      break;
    }
    done += want;
    i = j;
  }
  h->Position += done;
  return std::int32_t(done);
}

std::int32_t TKSingleFileSystem::FileWrite(std::int32_t handle, const void* buffer, std::int32_t count) {
  lastError_ = kErrNone;
  TOpenHandle* h = FindHandle(handle);
  if (!h || count <= 0 || h->Position < 0) return 0;
  if (readOnly_ || !pages_->KeyConfirmed()) {
    // Nothing may reach a container opened for reading or with a key it could not confirm.
    lastError_ = kErrWriteHeader;
    return 0;
  }
  TDirItem item = dir_->ReadItem(h->ItemIndex);
  const std::string_view key = item.OwnPassword ? std::string_view(h->PageKey) : std::string_view();
  // The last page keeps whatever lay behind the old end (bytes of an earlier, longer file);
  // a gap that starts there must read as zeros.
  if (h->Position > item.Size && !ZeroTail(item, key)) return 0;
  TFileRec rec{item.FirstMapPageNo, item.Size};
  std::vector<std::int32_t> pages;
  std::int64_t pagesBefore = 0;
  const bool got = maps_->GetRangePages(rec, true, count, h->Position, pages, true, &pagesBefore);
  const std::int64_t firstIndex = h->Position / pages_->PayloadSize();
  if (!got) {
    lastError_ = maps_->LastError() != 0 ? maps_->LastError() : kErrNoSpace;
    if (lastError_ == kErrNoSpace) NoSpace();
    return 0;
  }
  item.FirstMapPageNo = rec.FirstMapPageNo;
  const std::uint8_t encryption = item.OwnPassword ? kEncryptionAES256 : pages_->EncryptionType();
  const std::int32_t payload = pages_->PayloadSize();
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::int64_t done = 0;
  std::vector<std::int64_t> chunks;
  // Consecutive pages go out with one call, built in place in the run's buffer. A page the
  // write covers only in part is read first, so its other bytes keep their value, unless the
  // file did not have it before this write: then it starts as zeros.
  for (std::size_t i = 0; i < pages.size() && done < count;) {
    std::size_t j = i + 1;
    while (j < pages.size() && pages[j] == pages[j - 1] + 1 && j - i < kMaxRunPages) ++j;
    auto runCount = std::int32_t(j - i);
    runs_->Prepare(runCount);
    chunks.clear();
    std::int64_t consumed = done;
    bool readFailed = false;
    for (std::int32_t k = 0; k < runCount && consumed < count; ++k) {
      const std::size_t at = i + std::size_t(k);
      const std::int64_t offset = at == 0 ? h->Position % payload : 0;
      const std::int64_t chunk = std::min<std::int64_t>(count - consumed, payload - offset);
      std::uint8_t* dest = runs_->Slot(k);
      if (offset > 0 || chunk < payload) {
        if (firstIndex + std::int64_t(at) < pagesBefore) {
          if (runs_->Read(pages[at], 1, dest, key) != 1) {
            lastError_ = runs_->LastError();
            runCount = k;
            readFailed = true;
            break;
          }
        } else {
          std::memset(dest, 0, std::size_t(offset));
          std::memset(dest + offset + chunk, 0, std::size_t(payload - offset - chunk));
        }
      }
      std::memcpy(dest + offset, in + consumed, std::size_t(chunk));
      chunks.push_back(chunk);
      consumed += chunk;
    }
    runCount = std::min<std::int32_t>(runCount, std::int32_t(chunks.size()));
    // Under write-back, a short run waits whole, to go out later together with the pages
    // around it (a small file's map and directory pages wait too). Of a long run, a last
    // page this write fills only in part waits: the next write of a sequential writer fills
    // it further, and its run then starts where this one ended instead of writing the page
    // twice.
    std::int32_t held = 0;
    if (runCount < kMinLongRunPages) {
      held = runCount;
    } else if (!readFailed && consumed == count && (h->Position + count) % payload != 0) {
      held = 1;
    }
    const std::int32_t put = runs_->WritePrepared(pages[i], runCount, ptData, encryption, key, held);
    for (std::int32_t k = 0; k < put; ++k) done += chunks[std::size_t(k)];
    if (put < runCount) {
      lastError_ = runs_->LastError();
      break;
    }
    if (readFailed) break;
    i = j;
  }
  h->Position += done;
  if (h->Position > item.Size) item.Size = h->Position;
  item.LastWriteTime = DirItemNow();
  dir_->WriteItem(h->ItemIndex, item);
  return std::int32_t(done);
}

std::int64_t TKSingleFileSystem::FileSeek(std::int32_t handle, int origin, std::int64_t offset) {
  TOpenHandle* h = FindHandle(handle);
  if (!h) return 0;
  switch (origin) {
    case 0:
      h->Position = offset;
      break;
    case 1:
      h->Position += offset;
      break;
    case 2:
      h->Position = dir_->Item(h->ItemIndex).Size + offset;
      break;
    default:
      break;
  }
  return h->Position;
}

std::int64_t TKSingleFileSystem::FileSetSize(std::int32_t handle, std::int64_t size) {
  lastError_ = kErrNone;
  TOpenHandle* h = FindHandle(handle);
  if (!h) {
    lastError_ = kErrBadHandle;
    return kErrBadHandle;
  }
  if (readOnly_ || !pages_->KeyConfirmed()) {
    lastError_ = kErrWriteHeader;
    return lastError_;
  }
  TDirItem item = dir_->ReadItem(h->ItemIndex);
  if (size > item.Size && !ZeroTail(item, item.OwnPassword ? std::string_view(h->PageKey) : std::string_view())) {
    return lastError_;
  }
  TFileRec rec{item.FirstMapPageNo, item.Size};
  if (!maps_->SetFileSize(rec, true, size)) {
    lastError_ = maps_->LastError() != 0 ? maps_->LastError() : kErrOpenFailed;
    if (lastError_ == kErrNoSpace) NoSpace();
    return lastError_;
  }
  item.FirstMapPageNo = rec.FirstMapPageNo;
  item.Size = size;
  item.LastWriteTime = DirItemNow();
  dir_->WriteItem(h->ItemIndex, item);
  h->Position = size;
  return size;
}

void TKSingleFileSystem::Flush() { pages_->Flush(); }

bool TKSingleFileSystem::FileDelete(std::string_view path) {
  const std::int32_t k = dir_->FindItem(path);
  if (k < 0 || dir_->OpenCount(k) > 0 || !dir_->Writable()) return false;
  TDirItem item = dir_->ReadItem(k);
  // A folder with items below it stays: deleting it would strand them, pages and all.
  if (item.Folder && dir_->HasChildren(k)) return false;
  item.Deleted = true;
  item.LastWriteTime = DirItemNow();
  item.LastAccessTime = item.LastWriteTime;
  if (item.FirstMapPageNo != kNoPage) {
    TFileRec rec{item.FirstMapPageNo, item.Size};
    try {
      maps_->SetFileSize(rec, false, 0);
    } catch (const EKSFSError&) {
      // A damaged page map cannot be walked to free its pages; the item goes all the same
      // and the pages stay lost until the container is rebuilt.
      maps_->ClearCache();
    }
  }
  item.FirstMapPageNo = kNoPage;
  item.Size = 0;
  dir_->WriteItem(k, item);
  return true;
}

bool TKSingleFileSystem::FileRename(std::string_view oldPath, std::string_view newPath) {
  return dir_->RenameItem(oldPath, newPath);
}

bool TKSingleFileSystem::FileExists(std::string_view path) { return dir_->FindItem(path) >= 0; }

bool TKSingleFileSystem::CreateDir(std::string_view path) { return dir_->CreateDir(path); }

bool TKSingleFileSystem::ForceDirectories(std::string_view path) { return dir_->ForceDirectories(path); }

int TKSingleFileSystem::FindFirst(std::string_view path, std::uint32_t attributeMask, TSearchRec& rec) {
  return dir_->FindFirst(path, attributeMask, rec);
}

int TKSingleFileSystem::FindNext(TSearchRec& rec) { return dir_->FindNext(rec); }

void TKSingleFileSystem::FindClose(TSearchRec& rec) { dir_->FindClose(rec); }

}  // namespace ksfs
