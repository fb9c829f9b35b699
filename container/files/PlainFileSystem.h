// A plain file system: where the table engine's named files live. The base keeps the list of
// open files (owned) and finds them by name without regard to case.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/files/AbstractFile.h"

namespace ksfs {

// Store modes as the table engine passes them (0, the database's own mode, is resolved by
// the engine before it calls here).
enum TFileStoreMode : std::uint8_t {
  fsmDisk = 1,       // files in a folder
  fsmContainer = 2,  // files inside a container
  fsmMemory = 3,     // files in memory
  fsmTemporary = 4,  // temporary disk files in a folder
};

// Page-size class of a new container.
enum TDatabaseFileMode : int { dfmCompact = 0, dfmNormal = 1, dfmLarge = 2 };
struct TPageGeometry {
  std::int32_t pageSize;
  std::int32_t extentPageCount;
};
// 544/2, 4096/8 or 8192/16; anything else is refused.
TPageGeometry GeometryOf(TDatabaseFileMode mode);

class TAbstractPlainFileSystem {
 public:
  TAbstractPlainFileSystem(std::string name, TFileStoreMode mode) : name_(std::move(name)), storeMode_(mode) {}
  virtual ~TAbstractPlainFileSystem() = default;
  TAbstractPlainFileSystem(const TAbstractPlainFileSystem&) = delete;
  TAbstractPlainFileSystem& operator=(const TAbstractPlainFileSystem&) = delete;

  virtual TAbstractFile* OpenFile(const platform::AnsiString& name, bool create, bool readOnly, bool exclusive) = 0;
  virtual void CloseFile(TAbstractFile* file);
  virtual bool DeleteFile(const platform::AnsiString& name) = 0;
  virtual bool RenameFile(const platform::AnsiString& oldName, const platform::AnsiString& newName) = 0;
  virtual bool FileExists(const platform::AnsiString& name) = 0;
  virtual void GetFileNames(const platform::AnsiString& extension, std::vector<platform::AnsiString>& names) = 0;

  TAbstractFile* FindOpenFile(const platform::AnsiString& name) const;
  const std::string& Name() const { return name_; }
  TFileStoreMode StoreMode() const { return storeMode_; }
  std::size_t OpenFileCount() const { return files_.size(); }

 protected:
  TAbstractFile* Adopt(std::unique_ptr<TAbstractFile> file);
  // Removes the file from the list and destroys it.
  void Destroy(TAbstractFile* file);

  std::string name_;
  TFileStoreMode storeMode_;
  std::vector<std::unique_ptr<TAbstractFile>> files_;
};

class TDiskPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TDiskPlainFileSystem(std::string folder, TFileStoreMode mode = fsmDisk);
  TAbstractFile* OpenFile(const platform::AnsiString& name, bool create, bool readOnly, bool exclusive) override;
  bool DeleteFile(const platform::AnsiString& name) override;
  bool RenameFile(const platform::AnsiString& oldName, const platform::AnsiString& newName) override;
  bool FileExists(const platform::AnsiString& name) override;
  void GetFileNames(const platform::AnsiString& extension, std::vector<platform::AnsiString>& names) override;
  const std::string& Folder() const { return folder_; }

 protected:
  std::string folder_;  // ends in a separator unless empty
};

// Temporary disk files: deleted when closed, reused by name while open.
class TTemporaryPlainFileSystem : public TDiskPlainFileSystem {
 public:
  explicit TTemporaryPlainFileSystem(std::string folder);
  TAbstractFile* OpenFile(const platform::AnsiString& name, bool create, bool readOnly, bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const platform::AnsiString& name) override;
  bool RenameFile(const platform::AnsiString& oldName, const platform::AnsiString& newName) override;
};

// Memory files live until the file system goes; closing one keeps its bytes.
class TMemoryPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  explicit TMemoryPlainFileSystem(std::string name);
  TAbstractFile* OpenFile(const platform::AnsiString& name, bool create, bool readOnly, bool exclusive) override;
  void CloseFile(TAbstractFile* file) override;
  bool DeleteFile(const platform::AnsiString& name) override;
  bool RenameFile(const platform::AnsiString& oldName, const platform::AnsiString& newName) override;
  bool FileExists(const platform::AnsiString& name) override;
  void GetFileNames(const platform::AnsiString& extension, std::vector<platform::AnsiString>& names) override;
};

class TKSingleFileSystem;

class TKSFSPlainFileSystem : public TAbstractPlainFileSystem {
 public:
  // Opens (or with create, makes) the container; raises like the container object.
  TKSFSPlainFileSystem(const std::string& fileName, const platform::AnsiString& password, TDatabaseFileMode mode,
                       bool readOnly, bool inMemory, bool create);
  ~TKSFSPlainFileSystem() override;
  TAbstractFile* OpenFile(const platform::AnsiString& name, bool create, bool readOnly, bool exclusive) override;
  bool DeleteFile(const platform::AnsiString& name) override;
  bool RenameFile(const platform::AnsiString& oldName, const platform::AnsiString& newName) override;
  bool FileExists(const platform::AnsiString& name) override;
  void GetFileNames(const platform::AnsiString& extension, std::vector<platform::AnsiString>& names) override;

  TKSingleFileSystem& Container() { return *container_; }
  bool ReadOnly() const { return readOnly_; }
  bool IsEncrypted() const;

 private:
  std::unique_ptr<TKSingleFileSystem> container_;
  bool readOnly_;
};

// A name without its extension (the part from the last dot on).
platform::AnsiString WithoutExtension(const platform::AnsiString& name);
// The extension of a name, dot included; empty without one.
platform::AnsiString ExtensionOf(const platform::AnsiString& name);

}  // namespace ksfs
