// A file inside a container, used through a handle of the container object.
#pragma once

#include "container/files/AbstractFile.h"

namespace ksfs {

class TKSingleFileSystem;

class TKSFSFile : public TAbstractFile {
 public:
  TKSFSFile(TAbstractPlainFileSystem* owner, platform::AnsiString fileName, TKSingleFileSystem& container);
  ~TKSFSFile() override;

  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  void SetSize(std::int64_t size) override;
  std::int64_t GetSize() override;
  void Close() override;
  void Flush() override;
  void Open(bool create) override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, int origin) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;

  std::int32_t Handle() const { return handle_; }

 private:
  // Reports failure by its result, which lets Open retry read-only before it throws.
  bool TryOpen(bool create);
  void Reopen();
  // Not owned. The container must outlive this object, whose destructor still flushes it and
  // closes the handle.
  TKSingleFileSystem& container_;
  // -1 means closed; TryOpen folds every negative answer into it, and Close and Reopen do nothing
  // while it is negative.
  std::int32_t handle_ = -1;
  platform::AnsiString pathPrefix_;
};

}  // namespace ksfs
