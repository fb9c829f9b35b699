#include "container/parts/KSFSDiskFile.h"

#include <algorithm>
#include <cstring>

#include "container/KSFSError.h"

namespace ksfs {

namespace {
// Writes shorter than this go out as they are (after any held bytes): a sequential writer's
// runs are longer, and holding back the end of a short write elsewhere in the file only adds
// a call when the next write does not continue it.
constexpr std::int64_t kLongWrite = 32 << 10;
}  // namespace

TKSFSDiskFile::~TKSFSDiskFile() {
  try {
    Close();
  } catch (...) {
  }
}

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
  holdBack_ = file_ != nullptr && access == FileAccess::ReadWrite && share == FileShare::Exclusive;
  tail_.clear();
  size_ = fileSize_ = holdBack_ ? file_->Size() : 0;
  return file_ != nullptr;
}

bool TKSFSDiskFile::WriteTail() {
  if (tail_.empty()) return true;
  if (file_->WriteAt(static_cast<std::uint64_t>(tailAt_), tail_.data(), tail_.size()) !=
      static_cast<std::int64_t>(tail_.size()))
    return false;
  fileSize_ = std::max(fileSize_, tailAt_ + static_cast<std::int64_t>(tail_.size()));
  tail_.clear();
  return true;
}

bool TKSFSDiskFile::WriteLength() {
  if (!holdBack_ || size_ <= fileSize_) return true;
  if (!file_->SetSize(static_cast<std::uint64_t>(size_))) return false;
  fileSize_ = size_;
  return true;
}

void TKSFSDiskFile::Close() {
  if (file_) {
    // Nothing is left to report a failure to here; Flush reports it.
    WriteTail();
    WriteLength();
  }
  file_.reset();
  position_ = 0;
  tail_.clear();
}

void TKSFSDiskFile::Flush() {
  if (!file_) return;
  if (!WriteTail() || !WriteLength())
    throw EKSFSError(std::string("Cannot write file ") + FileName() + ": " +
                     platform::FileErrorText(file_->LastError()));
  file_->Flush();
}

std::int64_t TKSFSDiskFile::GetSize() {
  if (!file_) return 0;
  return holdBack_ ? size_ : file_->Size();
}

void TKSFSDiskFile::SetSize(std::int64_t size) {
  bool ok = file_ && size >= 0;
  if (ok && holdBack_) {
    // Growth waits for the flush; a cut goes out now, after the bytes it cuts into.
    if (size >= size_) {
      size_ = size;
      return;
    }
    ok = (tail_.empty() || tailAt_ + static_cast<std::int64_t>(tail_.size()) <= size || WriteTail()) &&
         (size >= fileSize_ || file_->SetSize(static_cast<std::uint64_t>(size)));
    if (ok) {
      if (!tail_.empty() && tailAt_ >= size) tail_.clear();
      size_ = size;
      fileSize_ = std::min(fileSize_, size);
    }
  } else if (ok) {
    ok = file_->SetSize(static_cast<std::uint64_t>(size));
  }
  if (!ok)
    throw EKSFSError(std::string("Cannot set the size of file ") + FileName() + ": " +
                     platform::FileErrorText(file_ ? file_->LastError() : platform::FileError::Other));
}

std::int64_t TKSFSDiskFile::Read(void* buffer, std::int64_t count) {
  if (!file_ || count <= 0) return 0;
  if (holdBack_) {
    count = std::min(count, size_ - position_);
    if (count <= 0) return 0;
    // Held bytes the read touches go out first.
    if (!tail_.empty() && position_ < tailAt_ + static_cast<std::int64_t>(tail_.size()) &&
        tailAt_ < position_ + count && !WriteTail())
      return 0;
  }
  std::int64_t got =
      file_->ReadAt(static_cast<std::uint64_t>(position_), buffer, static_cast<std::size_t>(count));
  if (got < 0) got = 0;
  if (holdBack_ && got < count && position_ + got >= fileSize_) {
    // Past the file's end but within the part's length: zeros, as the grown file will hold.
    std::memset(static_cast<std::uint8_t*>(buffer) + got, 0, static_cast<std::size_t>(count - got));
    got = count;
  }
  if (got <= 0) return 0;
  position_ += got;
  return got;
}

bool TKSFSDiskFile::PrepareConcurrentRead(std::int64_t offset, std::int64_t count) {
  if (!file_ || offset < 0 || count < 0) return false;
  return tail_.empty() || offset >= tailAt_ + static_cast<std::int64_t>(tail_.size()) ||
         tailAt_ >= offset + count || WriteTail();
}

std::int64_t TKSFSDiskFile::ReadConcurrently(std::int64_t offset, void* buffer, std::int64_t count) {
  if (!file_ || count <= 0 || offset < 0) return 0;
  // As Read, without its position: the file's length and held bytes do not change meanwhile.
  if (holdBack_) {
    count = std::min(count, size_ - offset);
    if (count <= 0) return 0;
  }
  std::int64_t got = file_->ReadAt(static_cast<std::uint64_t>(offset), buffer, static_cast<std::size_t>(count));
  if (got < 0) got = 0;
  if (holdBack_ && got < count && offset + got >= fileSize_) {
    std::memset(static_cast<std::uint8_t*>(buffer) + got, 0, static_cast<std::size_t>(count - got));
    got = count;
  }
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
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  if (!file_) return 0;
  if (count == 0) {
    SetSize(position_);
    return 0;
  }
  if (count < 0) return 0;
  if (!holdBack_) {
    const std::int64_t put =
        file_->WriteAt(static_cast<std::uint64_t>(position_), in, static_cast<std::size_t>(count));
    if (put <= 0) return 0;
    position_ += put;
    return put;
  }
  // A long write keeps the bytes after its last 64 KiB boundary back (all of it when it
  // crosses none).
  const std::int64_t keep = count >= kLongWrite ? std::min(count, (position_ + count) % kHeldMax) : 0;
  const std::int64_t now = count - keep;
  const std::int64_t tailEnd = tailAt_ + static_cast<std::int64_t>(tail_.size());
  if (!tail_.empty() && position_ == tailEnd) {
    // This write continues the held bytes: they go out in front of it with one call (two
    // calls for one stretch of the file cost the file system far more than the slices).
    const auto held = static_cast<std::int64_t>(tail_.size());
    if (now > 0) {
      const platform::ConstIoSlice slices[] = {{tail_.data(), tail_.size()}, {in, static_cast<std::size_t>(now)}};
      const std::int64_t put = file_->WriteVAt(static_cast<std::uint64_t>(tailAt_), slices);
      if (put != held + now) {
        if (put > 0) fileSize_ = std::max(fileSize_, tailAt_ + put);
        return 0;  // the held bytes stay held; this write counts as not done
      }
      fileSize_ = std::max(fileSize_, tailAt_ + put);
      tail_.clear();
    }
  } else {
    if (!WriteTail()) return 0;
    if (now > 0) {
      std::int64_t put =
          file_->WriteAt(static_cast<std::uint64_t>(position_), in, static_cast<std::size_t>(now));
      if (put < 0) put = 0;
      fileSize_ = std::max(fileSize_, position_ + put);
      if (put < now) {
        position_ += put;
        size_ = std::max(size_, position_);
        return put;
      }
    }
  }
  if (keep > 0) {
    if (tail_.empty()) tailAt_ = position_ + now;
    tail_.insert(tail_.end(), in + now, in + count);
  }
  position_ += count;
  size_ = std::max(size_, position_);
  return count;
}

}  // namespace ksfs
