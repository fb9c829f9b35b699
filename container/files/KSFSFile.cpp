/*
 * Passes a table file's reads, writes, seeks and size calls to the container through one integer
 * handle, which Open obtains and Close gives back. Reopen applies a changed read-only or exclusive
 * flag to an open file by closing it and opening it again at the same position. With no handle,
 * the two setters only store the flag for the next Open.
 */
#include "container/files/KSFSFile.h"

#include "container/KSingleFileSystem.h"

namespace ksfs {

namespace {
// Handle modes of the table engine's files: read access or read-write, and either exclusive
// use or full sharing.
constexpr std::uint16_t kShareDenyNone = 0x40;
}  // namespace

TKSFSFile::TKSFSFile(TAbstractPlainFileSystem* owner, platform::AnsiString fileName, TKSingleFileSystem& container)
    : TAbstractFile(owner, std::move(fileName)), container_(container) {}

TKSFSFile::~TKSFSFile() {
  // An exception leaving a destructor would end the program, so a failing flush or close is
  // dropped here.
  try {
    Close();
  } catch (...) {
  }
}

bool TKSFSFile::TryOpen(bool create) {
  // Creating ignores both flags. Otherwise the value 2 asks for read-write: a shared read-write
  // open passes 0x42, a shared read-only one 0x40.
  const std::uint16_t mode = create ? kOpenCreate
                                    : std::uint16_t((readOnly_ ? 0 : 2) | (exclusive_ ? kOpenExclusive : kShareDenyNone));
  handle_ = container_.FileOpen(pathPrefix_ + fileName_, mode);
  if (handle_ < 0) handle_ = -1;
  return handle_ >= 0;
}

void TKSFSFile::Open(bool create) {
  const platform::AnsiString path = pathPrefix_ + fileName_;
  if (create) {
    if (!TryOpen(true)) throw Exception("Cannot create file \"" + path + "\"");
    return;
  }
  if (TryOpen(false)) return;
  if (readOnly_) throw Exception("Cannot open file \"" + path + "\"");
  // The second attempt asks for read access only. If it works, readOnly_ stays true and later
  // reopens ask for the same; if not, the flag is put back before the throw.
  readOnly_ = true;
  if (!TryOpen(false)) {
    readOnly_ = false;
    throw Exception("Cannot open file \"" + path + "\"");
  }
}

void TKSFSFile::Close() {
  if (handle_ < 0) return;
  container_.Flush();
  container_.FileClose(handle_);
  handle_ = -1;
}

void TKSFSFile::Flush() { container_.Flush(); }

void TKSFSFile::Reopen() {
  if (handle_ < 0) return;
  // The position is asked of the handle, so it must be read before Close gives that up.
  const std::int64_t at = container_.FileSeek(handle_, soFromCurrent, 0);
  Close();
  Open(false);
  Seek(at, soFromBeginning);
}

void TKSFSFile::SetExclusive(bool value) {
  if (value == exclusive_) return;
  exclusive_ = value;
  Reopen();
}

void TKSFSFile::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  readOnly_ = value;
  Reopen();
}

std::int32_t TKSFSFile::Read(void* buffer, std::int32_t count) { return container_.FileRead(handle_, buffer, count); }

std::int32_t TKSFSFile::Write(const void* buffer, std::int32_t count) {
  return container_.FileWrite(handle_, buffer, count);
}

std::int64_t TKSFSFile::Seek(std::int64_t offset, int origin) { return container_.FileSeek(handle_, origin, offset); }

std::int64_t TKSFSFile::GetSize() {
  const std::int64_t size = container_.FileSize(handle_);
  // A negative answer counts as an empty file here, while SetSize throws on one.
  return size < 0 ? 0 : size;
}

void TKSFSFile::SetSize(std::int64_t size) {
  const std::int64_t r = container_.FileSetSize(handle_, size);
  if (r < 0) {
    throw Exception("TKSFSFile.SetSize - cannot set the size of file \"" + fileName_ + "\", error " +
                    std::to_string(r));
  }
}

}  // namespace ksfs
