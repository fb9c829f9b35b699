// Files as the engines need them: open with access, share mode and disposition; positioned
// and sequential I/O with 64-bit offsets; size, truncate and flush. Share modes are enforced
// between processes (and between two opens in one process) with open-file-description
// locks, so "one writer or many readers" holds as it did on the original system.
// Existing names are found whatever their case ("News.nwt" opens "news.nwt").
//
// File names are UTF-8 (the operating system's encoding here).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class FileAccess { Read, Write, ReadWrite };
// What other opens of the same file may do while this one is open.
enum class FileShare { DenyNone, DenyWrite, DenyRead, Exclusive };
enum class FileDisposition {
  OpenExisting,  // fail when missing
  CreateNew,     // fail when present
  CreateAlways,  // create or truncate
  OpenAlways,    // open or create
};

// One piece of a vectored read (IoSlice) or write (ConstIoSlice).
struct IoSlice {
  void* data;
  std::size_t size;
};
struct ConstIoSlice {
  const void* data;
  std::size_t size;
};

enum class FileError {
  None,
  NotFound,
  PathNotFound,
  AccessDenied,
  SharingViolation,
  AlreadyExists,
  DiskFull,
  Other,
};
const char* FileErrorText(FileError e);

class File {
 public:
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Returns null and sets error when the file cannot be opened as asked.
  static std::unique_ptr<File> Open(const std::string& path, FileAccess access, FileShare share,
                                    FileDisposition disposition, FileError* error = nullptr);

  const std::string& Path() const { return path_; }
  FileAccess Access() const { return access_; }

  // Positioned I/O: returns the number of bytes moved (short at end of file), -1 on error.
  std::int64_t ReadAt(std::uint64_t pos, void* buf, std::size_t n);
  std::int64_t WriteAt(std::uint64_t pos, const void* buf, std::size_t n);
  // Vectored positioned I/O: the slices, in order, are the bytes from pos on, moved with
  // one system call where the system allows (a scattered layout costs no copy). Returns the
  // number of bytes moved (short at end of file), -1 on error.
  std::int64_t ReadVAt(std::uint64_t pos, std::span<const IoSlice> slices);
  std::int64_t WriteVAt(std::uint64_t pos, std::span<const ConstIoSlice> slices);
  // Sequential I/O from the file pointer.
  std::int64_t Read(void* buf, std::size_t n);
  std::int64_t Write(const void* buf, std::size_t n);
  enum class Whence { Begin, Current, End };
  // Returns the new position, or -1 on error.
  std::int64_t Seek(std::int64_t offset, Whence whence = Whence::Begin);
  std::uint64_t Position() const { return pos_; }

  std::int64_t Size() const;
  bool SetSize(std::uint64_t size);
  // SetSize at the file pointer (the system's "set end of file").
  bool SetEndOfFile() { return SetSize(pos_); }
  bool Flush();

  FileError LastError() const { return lastError_; }

 private:
  File(int fd, std::string path, FileAccess access);
  int fd_;
  std::string path_;
  FileAccess access_;
  std::uint64_t pos_ = 0;
  FileError lastError_ = FileError::None;
};

// The existing path whose components match path's case-insensitively (ASCII and Latin-1
// letters), or path itself when nothing matches. An exact match always wins.
std::string ResolvePath(const std::string& path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Whether the folder holds an entry of that name, a link that leads nowhere included.
bool EntryExists(const std::string& path);
bool DeleteFile(const std::string& path);
bool RenameFile(const std::string& from, const std::string& to);
bool CreateDirectories(const std::string& path);
// Names (not paths) in dir matching a wildcard pattern with '*' and '?', compared without
// regard to case; sorted.
std::vector<std::string> FindFiles(const std::string& dir, std::string_view pattern);
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& out);

}  // namespace platform
