#include "container/parts/KSFSDiskFile.h"

#include "container/KSFSError.h"

namespace ksfs {

TKSFSDiskFile::~TKSFSDiskFile() = default;

bool TKSFSDiskFile::Open(bool create) {
  Close();
  using platform::FileAccess;
  using platform::FileDisposition;
  using platform::FileShare;
  // Created parts are always writable: a part is created only while writing.
  const FileAccess access = ReadOnly() && !create ? FileAccess::Read : FileAccess::ReadWrite;
  const FileShare share = Exclusive() ? FileShare::Exclusive : FileShare::DenyNone;
  const FileDisposition disp = create ? FileDisposition::CreateAlways : FileDisposition::OpenExisting;
  file_ = platform::File::Open(FileName(), access, share, disp);
  position_ = 0;
  return file_ != nullptr;
}

void TKSFSDiskFile::Close() {
  file_.reset();
  position_ = 0;
}

void TKSFSDiskFile::Flush() {
  if (file_) file_->Flush();
}

std::int64_t TKSFSDiskFile::GetSize() { return file_ ? file_->Size() : 0; }

void TKSFSDiskFile::SetSize(std::int64_t size) {
  if (!file_ || size < 0 || !file_->SetSize(static_cast<std::uint64_t>(size)))
    throw EKSFSError(std::string("Cannot set the size of file ") + FileName() + ": " +
                     platform::FileErrorText(file_ ? file_->LastError() : platform::FileError::Other));
}

std::int64_t TKSFSDiskFile::Read(void* buffer, std::int64_t count) {
  if (!file_ || count <= 0) return 0;
  const std::int64_t got = file_->ReadAt(static_cast<std::uint64_t>(position_), buffer,
                                         static_cast<std::size_t>(count));
  if (got <= 0) return 0;
  position_ += got;
  return got;
}

std::int64_t TKSFSDiskFile::Seek(TSeekOrigin origin, std::int64_t offset) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = GetSize();
  if (base + offset >= 0) position_ = base + offset;
  return position_;
}

std::int64_t TKSFSDiskFile::Write(const void* buffer, std::int64_t count) {
  if (!file_) return 0;
  if (count == 0) {
    file_->SetSize(static_cast<std::uint64_t>(position_));
    return 0;
  }
  if (count < 0) return 0;
  const std::int64_t put = file_->WriteAt(static_cast<std::uint64_t>(position_), buffer,
                                          static_cast<std::size_t>(count));
  if (put <= 0) return 0;
  position_ += put;
  return put;
}

}  // namespace ksfs
