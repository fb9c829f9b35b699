// A file of a disk folder (or a temporary disk file) as the table engine sees it.
#pragma once

#include <memory>
#include <string>

#include "container/files/AbstractFile.h"
#include "platform/File.h"

namespace ksfs {

class TDiskFile : public TAbstractFile {
 public:
  // folder: an operating-system path, empty or ending in a separator.
  TDiskFile(TAbstractPlainFileSystem* owner, platform::AnsiString fileName, std::string folder);
  ~TDiskFile() override;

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

  bool IsOpen() const { return file_ != nullptr; }
  std::string Path() const;

 private:
  bool TryOpen(bool create);
  void Reopen();
  std::string folder_;
  std::unique_ptr<platform::File> file_;
};

// The disk path of a name of the engine (Windows-1252) inside an operating-system folder.
std::string DiskPath(const std::string& folder, const platform::AnsiString& name);
// A folder path ending in a separator, or empty.
std::string FolderWithSeparator(std::string folder);

}  // namespace ksfs
