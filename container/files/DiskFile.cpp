/*
 * Carries the abstract file calls over to one platform::File handle, which is null while the file
 * is closed. The read-only and exclusive flags choose the access and share modes at the moment the
 * handle is opened, so changing either on an open file closes and reopens it at the same position.
 * With no handle, Read and Write return 0 and Seek returns -1.
 */
#include "container/files/DiskFile.h"

#include "platform/Text.h"

namespace ksfs {

// "C:\data" becomes "C:/data/", while an empty folder stays empty so that DiskPath yields a bare
// relative name.
std::string FolderWithSeparator(std::string folder) {
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Adds no separator, so folder must already end in one or be empty.
std::string DiskPath(const std::string& folder, const platform::AnsiString& name) {
  return folder + platform::Cp1252ToUtf8(name);
}

TDiskFile::TDiskFile(TAbstractPlainFileSystem* owner, platform::AnsiString fileName, std::string folder)
    : TAbstractFile(owner, std::move(fileName)), folder_(FolderWithSeparator(std::move(folder))) {}

TDiskFile::~TDiskFile() {
  // Destructors are noexcept by default, so an exception leaving this one would end the program.
  try {
    Close();
  } catch (...) {
    // A flush failure while tearing down has nobody left to tell.
  }
}

std::string TDiskFile::Path() const { return DiskPath(folder_, fileName_); }

bool TDiskFile::TryOpen(bool create) {
  using platform::FileAccess;
  using platform::FileShare;
  file_ = platform::File::Open(Path(), readOnly_ ? FileAccess::Read : FileAccess::ReadWrite,
                               exclusive_ ? FileShare::Exclusive : FileShare::DenyNone,
                               create ? platform::FileDisposition::CreateAlways
                                      : platform::FileDisposition::OpenExisting);
  return file_ != nullptr;
}

void TDiskFile::Open(bool create) {
  const std::string message = platform::Utf8ToCp1252(Path());
  if (create) {
    if (!TryOpen(true)) throw Exception("Cannot create file \"" + message + "\"");
    return;
  }
  if (TryOpen(false)) return;
  // Another program may hold it for writing: reading is still possible.
  if (readOnly_) throw Exception("Cannot open file \"" + message + "\"");
  // Stays set when the second try succeeds, so ReadOnly() tells the caller what was granted and a
  // later Reopen asks for read access again.
  readOnly_ = true;
  if (!TryOpen(false)) {
    readOnly_ = false;
    throw Exception("Cannot open file \"" + message + "\"");
  }
}

void TDiskFile::Close() {
  if (!file_) return;
  file_->Flush();
  // The handle goes before the delete, as Windows can refuse to delete a file that is still open.
  file_.reset();
  if (temporary_) platform::DeleteFile(Path());
}

void TDiskFile::Flush() {
  if (file_) file_->Flush();
}

// Does not go through Close, which would delete a temporary file. The old handle is released first
// so that it cannot clash with an exclusive open, and Open(false) keeps the content. If Open
// throws, the object is left closed.
void TDiskFile::Reopen() {
  if (!file_) return;
  const std::int64_t at = std::int64_t(file_->Position());
  file_->Flush();
  file_.reset();
  Open(false);
  Seek(at, soFromBeginning);
}

void TDiskFile::SetExclusive(bool value) {
  if (value == exclusive_) return;
  exclusive_ = value;
  Reopen();
}

void TDiskFile::SetReadOnly(bool value) {
  if (value == readOnly_) return;
  readOnly_ = value;
  Reopen();
}

std::int32_t TDiskFile::Read(void* buffer, std::int32_t count) {
  if (!file_ || count <= 0) return 0;
  const std::int64_t n = file_->Read(buffer, std::size_t(count));
  // A failed read looks like the end of the file here; ReadBuffer reports both as a read error.
  return n < 0 ? 0 : std::int32_t(n);
}

std::int32_t TDiskFile::Write(const void* buffer, std::int32_t count) {
  if (!file_) return 0;
  if (count == 0) {
    // A write of nothing cuts the file at the position, as the system's call does.
    file_->SetEndOfFile();
    return 0;
  }
  if (count < 0) return 0;
  const std::int64_t n = file_->Write(buffer, std::size_t(count));
  return n < 0 ? 0 : std::int32_t(n);
}

std::int64_t TDiskFile::Seek(std::int64_t offset, int origin) {
  if (!file_) return -1;
  // An origin other than the two named here counts from the beginning.
  const auto whence = origin == soFromCurrent ? platform::File::Whence::Current
                      : origin == soFromEnd   ? platform::File::Whence::End
                                              : platform::File::Whence::Begin;
  return file_->Seek(offset, whence);
}

std::int64_t TDiskFile::GetSize() { return file_ ? file_->Size() : 0; }

void TDiskFile::SetSize(std::int64_t size) {
  if (!file_) return;
  if (size < 0 || !file_->SetSize(std::uint64_t(size))) {
    throw Exception(std::string("Cannot set the size of file \"") + platform::Utf8ToCp1252(Path()) + "\": " +
                    platform::FileErrorText(file_->LastError()));
  }
  file_->Seek(size);
}

}  // namespace ksfs
