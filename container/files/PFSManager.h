// The process-wide registry of plain file systems: one per database name and store mode,
// handed out to the table engine and released when a database closes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "container/files/PlainFileSystem.h"
#include "platform/Sync.h"

namespace ksfs {

class TPFSManager {
 public:
  TPFSManager() = default;
  ~TPFSManager();
  TPFSManager(const TPFSManager&) = delete;
  TPFSManager& operator=(const TPFSManager&) = delete;

  // The newest registered file system of that name (case-insensitive) and mode, or null.
  TAbstractPlainFileSystem* FindHandle(const std::string& name, TFileStoreMode mode);
  // Finds or makes the file system; null when it cannot be made (the reason is swallowed, as
  // the table engine reports the failure in its own words). readOnly is in/out for containers.
  TAbstractPlainFileSystem* GetPFSHandle(const std::string& name, const platform::AnsiString& password,
                                         TDatabaseFileMode mode, bool inMemory, bool& readOnly,
                                         TFileStoreMode storeMode);
  void ReleaseHandle(const std::string& name);
  bool CreateDatabase(const std::string& name, const platform::AnsiString& password, TDatabaseFileMode mode,
                      bool inMemory);
  std::size_t Count();

 private:
  std::unique_ptr<TAbstractPlainFileSystem> Make(const std::string& name, const platform::AnsiString& password,
                                                 TDatabaseFileMode mode, bool inMemory, bool& readOnly,
                                                 TFileStoreMode storeMode);
  platform::CriticalSection lock_;
  std::vector<std::unique_ptr<TAbstractPlainFileSystem>> systems_;
};

// The one instance of the process.
TPFSManager& PFSManager();

// Whether a container file on disk can be opened for writing here: another program holding
// it for writing, a read-only attribute, or attributes that cannot be set make it read-only.
bool ContainerFileWritable(const std::string& fileName);

}  // namespace ksfs
