/*
 * Provides file access on a POSIX system with case-insensitive names and share modes between
 * opens. Paths first go through ResolvePath, which finds existing entries whose case differs.
 * File::Open then opens the descriptor, takes locks on marker bytes and looks for conflicting
 * ones; the File keeps those locks until it closes the descriptor. Positional transfers leave the
 * file position alone, while Read, Write and Seek share it. Failed transfers record their cause in
 * lastError_, whereas Open reports through its error argument.
 */
#include "platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace platform {
namespace {

// Share-mode markers: one byte each, far beyond any real data. Every open holds a shared
// lock on the markers that describe it, then looks for locks of other opens that conflict.
// Taking before looking means two racing opens can both fail, never both succeed.
constexpr off_t kMarkerBase = off_t(0x7FFF'FFFF'0000'0000LL);
// Two markers say what an open does and two say what it denies to others. The locks on them are
// shared, so several opens can hold the same marker.
constexpr off_t kReaders = kMarkerBase + 1;
constexpr off_t kWriters = kMarkerBase + 2;
constexpr off_t kDenyRead = kMarkerBase + 3;
constexpr off_t kDenyWrite = kMarkerBase + 4;

// A shared lock needs a descriptor open for reading. F_OFD_SETLK does not wait, and its lock
// belongs to the open file description, so two opens within one process also see each other.
bool LockMarker(int fd, off_t at) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another open file description holds a lock on the marker.
bool MarkerHeldElsewhere(int fd, off_t at) {
  struct flock fl {};
  // Asks whether an exclusive lock would fit, which even a shared lock of another description
  // prevents. Locks held through fd itself do not count, and nothing is locked by asking.
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
  // The call changes the type to F_UNLCK when nothing is in the way.
  return fl.l_type != F_UNLCK;
}

FileError FromErrno(int e) {
  switch (e) {
    case ENOENT: return FileError::NotFound;
    case ENOTDIR: return FileError::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return FileError::AccessDenied;
    case EEXIST: return FileError::AlreadyExists;
    case ENOSPC:
    case EDQUOT: return FileError::DiskFull;
    default: return FileError::Other;
  }
}

char32_t FoldCodePoint(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // Covers the accented Latin-1 capitals, so 0xC9 becomes 0xE9. 0xD7 is the multiplication sign
  // and has no lower case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

// Decodes two-byte UTF-8 sequences and passes other bytes through one at a time. The bytes C3 89
// give 0xC9, which folds to 0xE9, the same as C3 A9.
std::u32string FoldName(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
      cp = char32_t(c & 0x1F) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      len = 2;
    }
    out += FoldCodePoint(cp);
    i += len;
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) { return a == b || FoldName(a) == FoldName(b); }

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  // A directory that cannot be opened counts as empty.
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(d);
  // readdir has no fixed order; sorting makes the choice among names that differ only in case
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

bool PathExists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

const char* FileErrorText(FileError e) {
  switch (e) {
    case FileError::None: return "no error";
    case FileError::NotFound: return "The system cannot find the file specified";
    case FileError::PathNotFound: return "The system cannot find the path specified";
    case FileError::AccessDenied: return "Access is denied";
    case FileError::SharingViolation:
      return "The process cannot access the file because it is being used by another process";
    case FileError::AlreadyExists: return "The file exists";
    case FileError::DiskFull: return "There is not enough space on the disk";
    case FileError::Other: break;
  }
  return "I/O error";
}

// Returns an existing path unchanged, so an exact match wins. Otherwise it walks the components
// and replaces each missing one by an entry that matches without case: "/data/ORDERS.DB" becomes
// "/data/Orders.db" if that is what the directory holds.
std::string ResolvePath(const std::string& path) {
  if (path.empty() || PathExists(path)) return path;
  std::string out = path[0] == '/' ? "/" : "";
  std::size_t i = path[0] == '/' ? 1 : 0;
  bool resolving = true;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string comp = path.substr(i, j - i);
    i = j + 1;
    // Skips the empty parts left by doubled or trailing slashes.
    if (comp.empty()) continue;
    std::string base = out.empty() ? "" : out;
    std::string candidate = base.empty() ? comp : (base.back() == '/' ? base + comp : base + "/" + comp);
    if (resolving && comp != "." && comp != ".." && !PathExists(candidate)) {
      bool found = false;
      for (const std::string& name : ListDir(base)) {
        if (SameName(name, comp)) {
          candidate = base.empty() ? name : (base.back() == '/' ? base + name : base + "/" + name);
          found = true;
          break;
        }
      }
      // Nothing can exist below a missing component, so the rest is appended as given. This is how
      // a new file keeps its requested name inside a resolved directory.
      if (!found) resolving = false;
    }
    out = candidate;
  }
  return out;
}

File::File(int fd, std::string path, FileAccess access) : fd_(fd), path_(std::move(path)), access_(access) {}

File::~File() {
  // Closing the descriptor also drops the marker locks.
  if (fd_ >= 0) ::close(fd_);
}

// Returns null on failure with the cause in error, which may be null itself. The order matters:
// open, take the markers, look for conflicts, and only then empty the file.
std::unique_ptr<File> File::Open(const std::string& rawPath, FileAccess access, FileShare share,
                                 FileDisposition disposition, FileError* error) {
  FileError dummy;
  FileError& err = error ? *error : dummy;
  err = FileError::None;
  const std::string path = ResolvePath(rawPath);
  const bool exists = PathExists(path);
  if (disposition == FileDisposition::OpenExisting && !exists) {
    const auto slash = path.rfind('/');
    // Tells a missing directory from a missing file. A file directly under the root reports
    // NotFound.
    err = (slash != std::string::npos && slash > 0 && !DirectoryExists(path.substr(0, slash)))
              ? FileError::PathNotFound
              : FileError::NotFound;
    return nullptr;
  }
  if (disposition == FileDisposition::CreateNew && exists) {
    err = FileError::AlreadyExists;
    return nullptr;
  }
  // Write-only opens also read so that the shared marker locks can be taken.
  int flags = O_CLOEXEC | (access == FileAccess::Read ? O_RDONLY : O_RDWR);
  if (disposition != FileDisposition::OpenExisting) flags |= O_CREAT;
  // The file may appear between the test above and this open; O_EXCL makes the system refuse it
  // then.
  if (disposition == FileDisposition::CreateNew) flags |= O_EXCL;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) {
    err = FromErrno(errno);
    // When creating, ENOENT means that a directory on the way is missing, not the file.
    if (errno == ENOENT && disposition != FileDisposition::OpenExisting) err = FileError::PathNotFound;
    return nullptr;
  }
  const bool reads = access != FileAccess::Write;
  const bool writes = access != FileAccess::Read;
  const bool denyRead = share == FileShare::DenyRead || share == FileShare::Exclusive;
  const bool denyWrite = share == FileShare::DenyWrite || share == FileShare::Exclusive;
  // All markers that apply are taken before the first look at other opens.
  bool ok = (!reads || LockMarker(fd, kReaders)) && (!writes || LockMarker(fd, kWriters)) &&
            (!denyRead || LockMarker(fd, kDenyRead)) && (!denyWrite || LockMarker(fd, kDenyWrite));
  if (ok) {
    // Tests both directions: what others deny against what this open does, and what it denies
    // against what others do. If one open denies writing, a later writer finds kDenyWrite held and
    // is refused.
    ok = !(reads && MarkerHeldElsewhere(fd, kDenyRead)) && !(writes && MarkerHeldElsewhere(fd, kDenyWrite)) &&
         !(denyRead && MarkerHeldElsewhere(fd, kReaders)) && !(denyWrite && MarkerHeldElsewhere(fd, kWriters));
  }
  if (!ok) {
    ::close(fd);  // releases the markers taken
    err = FileError::SharingViolation;
    return nullptr;
  }
  // Truncates only after the share check, so a refused open leaves a file in use intact.
  if (disposition == FileDisposition::CreateAlways && ::ftruncate(fd, 0) != 0) {
    // Saves the cause before close, which may change errno.
    err = FromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<File>(new File(fd, path, access));
}

// Repeats short reads until n bytes are in or the file ends, so a smaller count means end of file.
// An error returns -1 even if some bytes have already arrived.
std::int64_t File::ReadAt(std::uint64_t pos, void* buf, std::size_t n) {
  if (access_ == FileAccess::Write) {
    lastError_ = FileError::AccessDenied;
    return -1;
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_, static_cast<char*>(buf) + done, n - done, off_t(pos + done));
    if (got < 0) {
      // A signal interrupted the call before it moved anything, so it is simply repeated.
      if (errno == EINTR) continue;
      lastError_ = FromErrno(errno);
      return -1;
    }
    if (got == 0) break;
    done += std::size_t(got);
  }
  return std::int64_t(done);
}

std::int64_t File::WriteAt(std::uint64_t pos, const void* buf, std::size_t n) {
  if (access_ == FileAccess::Read) {
    lastError_ = FileError::AccessDenied;
    return -1;
  }
  std::size_t done = 0;
  while (done < n) {
    // A write may take only part of the bytes; the loop continues from there.
    const ssize_t put = ::pwrite(fd_, static_cast<const char*>(buf) + done, n - done, off_t(pos + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      lastError_ = FromErrno(errno);
      return -1;
    }
    done += std::size_t(put);
  }
  return std::int64_t(done);
}

namespace {

// Moves the bytes of slices from pos on with preadv/pwritev (op), a bounded number of
// slices per call, carrying on after short transfers.
template <typename Slice, typename Op>
std::int64_t TransferV(std::span<const Slice> slices, std::uint64_t pos, bool reading, Op op, FileError& error) {
  // The system limits the slices per call, so longer lists go out in batches.
  constexpr std::size_t kBatch = IOV_MAX < 1024 ? IOV_MAX : 1024;
  iovec iov[kBatch];
  std::size_t next = 0;    // first slice not yet handed to the system
  std::size_t skip = 0;    // bytes of that slice already moved
  std::uint64_t done = 0;
  while (next < slices.size()) {
    std::size_t count = 0;
    for (std::size_t i = next; i < slices.size() && count < kBatch; ++i) {
      const std::size_t off = i == next ? skip : 0;
      // Leaves out empty slices; if only those remain, count stays 0 and the loop ends.
      if (slices[i].size == off) continue;
      iov[count].iov_base = const_cast<char*>(static_cast<const char*>(slices[i].data)) + off;
      iov[count].iov_len = slices[i].size - off;
      ++count;
    }
    if (count == 0) break;
    const ssize_t moved = op(iov, int(count), off_t(pos + done));
    if (moved < 0) {
      if (errno == EINTR) continue;
      error = FromErrno(errno);
      return -1;
    }
    if (moved == 0 && reading) break;  // end of file
    done += std::uint64_t(moved);
    // Steps over what moved: whole slices, then part of one.
    std::size_t left = std::size_t(moved);
    // With slices of 100 and 50 bytes and 120 moved, next ends at the second slice and skip at 20,
    // so the following call sends its last 30 bytes.
    while (next < slices.size() && left >= slices[next].size - skip) {
      left -= slices[next].size - skip;
      skip = 0;
      ++next;
    }
    skip += left;
  }
  return std::int64_t(done);
}

}  // namespace

std::int64_t File::ReadVAt(std::uint64_t pos, std::span<const IoSlice> slices) {
  if (access_ == FileAccess::Write) {
    lastError_ = FileError::AccessDenied;
    return -1;
  }
  return TransferV(slices, pos, true, [this](const iovec* v, int n, off_t at) { return ::preadv(fd_, v, n, at); },
                   lastError_);
}

std::int64_t File::WriteVAt(std::uint64_t pos, std::span<const ConstIoSlice> slices) {
  if (access_ == FileAccess::Read) {
    lastError_ = FileError::AccessDenied;
    return -1;
  }
  return TransferV(slices, pos, false, [this](const iovec* v, int n, off_t at) { return ::pwritev(fd_, v, n, at); },
                   lastError_);
}

std::int64_t File::Read(void* buf, std::size_t n) {
  const std::int64_t got = ReadAt(pos_, buf, n);
  // The position moves only by bytes actually transferred, and not at all on an error.
  if (got > 0) pos_ += std::uint64_t(got);
  return got;
}

std::int64_t File::Write(const void* buf, std::size_t n) {
  const std::int64_t put = WriteAt(pos_, buf, n);
  if (put > 0) pos_ += std::uint64_t(put);
  return put;
}

std::int64_t File::Seek(std::int64_t offset, Whence whence) {
  std::int64_t base = 0;
  if (whence == Whence::Current) base = std::int64_t(pos_);
  if (whence == Whence::End) {
    base = Size();
    if (base < 0) return -1;
  }
  const std::int64_t target = base + offset;
  // A negative target fails and leaves the position as it was; a target beyond the end is
  // accepted. With 100 bytes, an offset of -10 from the end gives 90.
  if (target < 0) {
    lastError_ = FileError::Other;
    return -1;
  }
  pos_ = std::uint64_t(target);
  return target;
}

std::int64_t File::Size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return -1;
  return std::int64_t(st.st_size);
}

// Cuts the file or extends it with zero bytes. The position is not adjusted, so it can end up
// beyond the new end.
bool File::SetSize(std::uint64_t size) {
  if (access_ == FileAccess::Read) {
    lastError_ = FileError::AccessDenied;
    return false;
  }
  if (::ftruncate(fd_, off_t(size)) != 0) {
    lastError_ = FromErrno(errno);
    return false;
  }
  return true;
}

bool File::Flush() {
  // A read-only open has nothing of its own to write out, so this counts as success.
  if (access_ == FileAccess::Read) return true;
  if (::fdatasync(fd_) != 0) {
    lastError_ = FromErrno(errno);
    return false;
  }
  return true;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // Follows symbolic links and accepts regular files only.
  return ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool EntryExists(const std::string& path) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link counts even when its target is gone.
  return ::lstat(ResolvePath(path).c_str(), &st) == 0;
}

bool DeleteFile(const std::string& path) { return ::unlink(ResolvePath(path).c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  const std::string target = ResolvePath(to);
  // The target was resolved without regard to case, so a name differing only in case from an
  // existing entry also counts as taken.
  if (PathExists(target)) return false;  // never replaces, like the system's rename
  return ::rename(ResolvePath(from).c_str(), target.c_str()) == 0;
}

bool CreateDirectories(const std::string& path) {
  std::string p = ResolvePath(path);
  // Tries each prefix in turn, so "a/b/c" creates "a", "a/b" and "a/b/c". Starting at 1 keeps a
  // leading slash from giving an empty prefix.
  for (std::size_t i = 1; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == '/') {
      const std::string part = p.substr(0, i);
      // EEXIST is accepted because another process may have created the directory in between.
      if (!PathExists(part) && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  // Catches a path that exists but is not a directory.
  return DirectoryExists(p);
}

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // Iterative '*' backtracking; '?' matches one byte; letters compare without case.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Lets the star match nothing at first and remembers where to come back to. Only the latest
      // star has to be kept.
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the star takes one more byte and matching restarts behind it. For "*.db" and
      // "a.x.db" the star grows until it covers "a.x".
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up, so only trailing stars may have been left in the pattern.
  return p == pattern.size();
}

// Returns bare names in sorted order, without the directory, and only of regular files. An empty
// dir means the current directory.
std::vector<std::string> FindFiles(const std::string& dir, std::string_view pattern) {
  std::vector<std::string> out;
  const std::string d = ResolvePath(dir);
  for (const std::string& name : ListDir(d)) {
    struct stat st {};
    if (::stat((d.empty() ? name : d + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        WildcardMatch(pattern, name))
      out.push_back(name);
  }
  return out;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
  auto f = File::Open(path, FileAccess::Read, FileShare::DenyNone, FileDisposition::OpenExisting);
  if (!f) return false;
  const std::int64_t size = f->Size();
  if (size < 0) return false;
  out.resize(std::size_t(size));
  // A file that shrinks after its size was taken gives a short read and counts as failure; out has
  // been resized by then.
  return f->ReadAt(0, out.data(), out.size()) == size;
}

}  // namespace platform
