// One database manager per location (a folder of tables, a single-file database, or a
// memory database), shared by every database component and dataset that uses it. It owns
// the link to the location's plain file system; for a single-file database that is the open
// container, which stays open exactly as long as the manager lives.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "container/files/PFSManager.h"
#include "container/files/PlainFileSystem.h"
#include "platform/Bytes.h"
#include "platform/Sync.h"

namespace kvt {

class TKorvelDatabase;
class TKorvelDataset;

// Store mode of a database: 2 (container) with a file name, 3 (memory) for the name
// "MEMORY" in any case, else 1 (folder).
ksfs::TFileStoreMode kvStoreModeOf(const std::string& databaseName, const std::string& databaseFileName);
// A database name that is empty or holds a colon or a path separator names a folder.
bool kvIsPathName(const std::string& databaseName);
bool kvIsMemoryName(const std::string& databaseName);
// Whether a single-file database is encrypted: asked of its open container, else read from
// the file's header; false for a missing or unreadable file.
bool kvIsDatabaseFileEncrypted(const std::string& fileName);

class TKorvelDatabaseManager {
 public:
  // location: the folder (store mode 1), the container file name (2) or the database name
  // (3). Nothing is opened yet.
  TKorvelDatabaseManager(std::string location, ksfs::TFileStoreMode storeMode);
  // Releases the container of a store-mode-2 location not held in memory.
  ~TKorvelDatabaseManager();
  TKorvelDatabaseManager(const TKorvelDatabaseManager&) = delete;
  TKorvelDatabaseManager& operator=(const TKorvelDatabaseManager&) = delete;

  const std::string& Location() const { return location_; }
  ksfs::TFileStoreMode StoreMode() const { return storeMode_; }
  bool ReadOnly() const { return readOnly_; }
  bool InMemory() const { return inMemory_; }
  ksfs::TDatabaseFileMode FileMode() const { return fileMode_; }

  // The password handed to the container: that of the first connected database component
  // whose DatabaseFileName equals the location (without regard to case), else the one given
  // to Open.
  platform::AnsiString Password() const;

  // Takes the read-only, in-memory and page-size values (the first connection does this)
  // and opens the plain file system. False when it cannot be had (a missing container file,
  // a wrong password, a damaged container). A container that cannot be written here makes
  // the manager read-only.
  bool Open(const platform::AnsiString& password, bool readOnly, bool inMemory, ksfs::TDatabaseFileMode fileMode);
  bool Opened() const { return opened_; }

  // The plain file system of the location, asked of the registry each time (it hands back
  // the registered one); null when it cannot be had.
  ksfs::TAbstractPlainFileSystem* FileSystem();
  // The file system for a table's store mode: 0 the location's own, 3 memory files under the
  // location's name, 4 temporary disk files in the system's temporary folder.
  ksfs::TAbstractPlainFileSystem* FileSystem(std::uint8_t tableStoreMode);

  // Whether the single-file database is encrypted: asked of the open container, else read
  // from the file's header; false for other locations and for a missing file.
  bool IsEncrypted();

  // The first database component sets the values and opens the file system (see Open); a
  // later one must have the same in-memory value ("TKorvelDatabaseManager.ConnectDatabase -
  // database is already open with other in-memory mode value.") and becomes read-only when
  // the manager is.
  void ConnectDatabase(TKorvelDatabase& database);
  void DisconnectDatabase(TKorvelDatabase& database);
  void ConnectDataset(TKorvelDataset* dataset);
  void DisconnectDataset(TKorvelDataset* dataset);
  const std::vector<TKorvelDatabase*>& Databases() const { return databases_; }
  const std::vector<TKorvelDataset*>& Datasets() const { return datasets_; }
  bool InUse() const { return !databases_.empty() || !datasets_.empty(); }

  // Makes an empty container at the location (which must be a file name). Refused while
  // datasets are connected; the file's folder must exist.
  void CreateDatabase(const platform::AnsiString& password, ksfs::TDatabaseFileMode fileMode, bool inMemory);

 private:
  std::string location_;
  ksfs::TFileStoreMode storeMode_;
  bool readOnly_ = false;
  bool inMemory_ = false;
  ksfs::TDatabaseFileMode fileMode_ = ksfs::dfmNormal;
  bool opened_ = false;
  platform::AnsiString password_;
  std::vector<TKorvelDatabase*> databases_;
  std::vector<TKorvelDataset*> datasets_;
};

// The process-wide list of database managers, each found by its location without regard
// to case.
class TKorvelDatabaseManagerList {
 public:
  // The manager of the location, made (and listed) when there is none.
  TKorvelDatabaseManager& Get(const std::string& location, ksfs::TFileStoreMode storeMode);
  TKorvelDatabaseManager* Find(const std::string& location);
  // Destroys a listed manager that has neither database components nor datasets.
  void ReleaseIfUnused(TKorvelDatabaseManager* manager);
  std::size_t Count();

 private:
  friend TKorvelDatabaseManagerList& DatabaseManagers();
  TKorvelDatabaseManagerList() = default;
  platform::CriticalSection lock_;
  std::vector<std::unique_ptr<TKorvelDatabaseManager>> managers_;
};

TKorvelDatabaseManagerList& DatabaseManagers();

}  // namespace kvt
