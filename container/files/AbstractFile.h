// The file interface the table engine programs against, whatever stores the bytes: a disk
// folder, a container, memory or temporary disk files.
#pragma once

#include <cstdint>

#include "platform/Bytes.h"
#include "platform/Exception.h"

namespace ksfs {

class TAbstractPlainFileSystem;

enum TFileSeekOrigin : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// Derived classes supply the pure virtual calls; the flags kept here are plain records until a
// derived class acts on them.
class TAbstractFile {
 public:
  TAbstractFile(TAbstractPlainFileSystem* owner, platform::AnsiString fileName);
  virtual ~TAbstractFile() = default;
  TAbstractFile(const TAbstractFile&) = delete;
  TAbstractFile& operator=(const TAbstractFile&) = delete;

  // Only records the flag; TDiskFile overrides this to reopen an open file with the new share
  // mode.
  virtual void SetExclusive(bool value) { exclusive_ = value; }
  virtual void SetPosition(std::int64_t position) { Seek(position, soFromBeginning); }
  virtual std::int64_t GetPosition() { return Seek(0, soFromCurrent); }
  virtual void SetReadOnly(bool value) { readOnly_ = value; }
  virtual void SetSize(std::int64_t size) = 0;
  virtual std::int64_t GetSize();
  // TDiskFile reads this flag in Close, where it decides whether the file is deleted from disk.
  virtual void SetTemporary(bool value) { temporary_ = value; }
  virtual void Close() = 0;
  virtual void Flush() = 0;
  virtual void Open(bool create) = 0;
  // May return fewer bytes than asked for; ReadBuffer turns a short count into an exception.
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  // Must return the resulting position from the start of the file: GetPosition and the default
  // GetSize use the result as such.
  virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;

  void ReadBuffer(void* buffer, std::int32_t count);
  void WriteBuffer(const void* buffer, std::int32_t count);
  // Copies count bytes from the source's position (0: all of it, from its start).
  std::int64_t CopyFrom(TAbstractFile& source, std::int64_t count);

  std::int64_t Position() { return GetPosition(); }
  std::int64_t Size() { return GetSize(); }
  const platform::AnsiString& FileName() const { return fileName_; }
  // Changes the stored name and renames nothing. TDiskFile builds its path from this name at each
  // use, so a later reopen or delete goes to the new name.
  void SetFileName(platform::AnsiString name) { fileName_ = std::move(name); }
  bool Exclusive() const { return exclusive_; }
  bool ReadOnly() const { return readOnly_; }
  bool Temporary() const { return temporary_; }
  TAbstractPlainFileSystem* FileSystem() const { return owner_; }

 protected:
  TAbstractPlainFileSystem* owner_;
  platform::AnsiString fileName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  bool temporary_ = false;
};

}  // namespace ksfs
