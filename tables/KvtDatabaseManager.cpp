/*
 * Keeps one object per database location and hands out the plain file system behind it. The first
 * component to connect supplies password, modes and page size and causes the open; after that the
 * file system is asked of the registry again on each call. Components and datasets are listed as
 * bare pointers, so they must disconnect before they go away. The process-wide list makes managers
 * on demand and destroys one once both its lists are empty.
 */
#include "tables/KvtDatabaseManager.h"

#include <algorithm>
#include <filesystem>

#include "container/KSingleFileSystem.h"
#include "container/NameCollation.h"
#include "container/crypto/PageCipher.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "tables/KvtDatabase.h"

namespace kvt {

namespace {

constexpr const char* kMemoryName = "MEMORY";

// The folder part of a file name, without its last separator; empty for a bare name.
std::string FolderOf(const std::string& fileName) {
  const std::size_t cut = fileName.find_last_of("/\\");
  if (cut == std::string::npos) return {};
  // A separator at the very start is the root folder: "/a.db" gives "/", since an empty text would
  // mean that the name has no folder at all.
  if (cut == 0) return fileName.substr(0, 1);
  return fileName.substr(0, cut);
}

std::string TemporaryFolder() {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::temp_directory_path(ec);
  return ec ? std::string("/tmp") : p.string();
}

}  // namespace

bool kvIsMemoryName(const std::string& databaseName) { return ksfs::SameName(databaseName, kMemoryName); }

bool kvIsPathName(const std::string& databaseName) {
  // Besides the colon of a drive and the backslash, a slash makes a path here: folders of
  // this system's own file names are written with it.
  return databaseName.empty() || databaseName.find_first_of(":\\/") != std::string::npos;
}

ksfs::TFileStoreMode kvStoreModeOf(const std::string& databaseName, const std::string& databaseFileName) {
  if (!databaseFileName.empty()) return ksfs::fsmContainer;
  if (kvIsMemoryName(databaseName)) return ksfs::fsmMemory;
  return ksfs::fsmDisk;
}

TKorvelDatabaseManager::TKorvelDatabaseManager(std::string location, ksfs::TFileStoreMode storeMode)
    : location_(std::move(location)), storeMode_(storeMode) {}

TKorvelDatabaseManager::~TKorvelDatabaseManager() {
  // A container held in memory outlives its manager: it is the only copy of its data.
  if (storeMode_ == ksfs::fsmContainer && !inMemory_) ksfs::PFSManager().ReleaseHandle(location_);
  ksfs::WipeString(password_);
}

platform::AnsiString TKorvelDatabaseManager::Password() const {
  // Components are asked before the stored copy, so a password set on a connected component after
  // the open is the one the next FileSystem call hands over.
  for (const TKorvelDatabase* db : databases_) {
    if (ksfs::SameName(db->DatabaseFileName(), location_)) return db->Password();
  }
  return password_;
}

bool TKorvelDatabaseManager::Open(const platform::AnsiString& password, bool readOnly, bool inMemory,
                                  ksfs::TDatabaseFileMode fileMode) {
  // The values are stored first because FileSystem takes no arguments and reads them from these
  // fields.
  password_ = password;
  readOnly_ = readOnly;
  inMemory_ = inMemory;
  fileMode_ = fileMode;
  opened_ = FileSystem() != nullptr;
  return opened_;
}

ksfs::TAbstractPlainFileSystem* TKorvelDatabaseManager::FileSystem() {
  bool readOnly = readOnly_;
  ksfs::TAbstractPlainFileSystem* fs =
      ksfs::PFSManager().GetPFSHandle(location_, Password(), fileMode_, inMemory_, readOnly, storeMode_);
  // A container that could only be had for reading makes the whole location read-only; an
  // earlier read-only open is never undone by a later writable one.
  if (fs && readOnly) readOnly_ = true;
  return fs;
}

// Unlike the overload above, the read-only outcome stays in a local copy here: memory or temporary
// files that come back read-only do not turn the whole location read-only. Those two modes also
// pass an empty password.
ksfs::TAbstractPlainFileSystem* TKorvelDatabaseManager::FileSystem(std::uint8_t tableStoreMode) {
  bool readOnly = readOnly_;
  switch (tableStoreMode) {
    case 0:
      return FileSystem();
    case ksfs::fsmMemory:
      return ksfs::PFSManager().GetPFSHandle(location_, {}, fileMode_, true, readOnly, ksfs::fsmMemory);
    case ksfs::fsmTemporary:
      return ksfs::PFSManager().GetPFSHandle(TemporaryFolder(), {}, fileMode_, false, readOnly, ksfs::fsmTemporary);
    default:
      return ksfs::PFSManager().GetPFSHandle(location_, Password(), fileMode_, inMemory_, readOnly,
                                             static_cast<ksfs::TFileStoreMode>(tableStoreMode));
  }
}

bool kvIsDatabaseFileEncrypted(const std::string& fileName) {
  // The cast relies on handles registered under fsmContainer being TKSFSPlainFileSystem objects.
  if (auto* fs = ksfs::PFSManager().FindHandle(fileName, ksfs::fsmContainer)) {
    return static_cast<ksfs::TKSFSPlainFileSystem*>(fs)->IsEncrypted();
  }
  if (!platform::FileExists(fileName)) return false;
  try {
    return ksfs::TKSingleFileSystem::IsFileEncrypted(fileName);
  } catch (const std::exception&) {
    return false;
  }
}

bool TKorvelDatabaseManager::IsEncrypted() {
  return storeMode_ == ksfs::fsmContainer && kvIsDatabaseFileEncrypted(location_);
}

// Connecting the same component twice does nothing. The component is listed before Open runs
// because Password looks for it in that list. Whether the open worked is told by Opened, not by
// this method. A manager kept open by datasets alone is not opened again and keeps its earlier
// values.
void TKorvelDatabaseManager::ConnectDatabase(TKorvelDatabase& database) {
  if (std::find(databases_.begin(), databases_.end(), &database) != databases_.end()) return;
  if (!databases_.empty() && database.InMemory() != inMemory_) {
    throw Exception("TKorvelDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
  }
  const bool first = databases_.empty();
  databases_.push_back(&database);
  if (first && !opened_) Open(database.Password(), database.ReadOnly(), database.InMemory(), database.DatabaseFileMode());
}

void TKorvelDatabaseManager::DisconnectDatabase(TKorvelDatabase& database) { std::erase(databases_, &database); }

void TKorvelDatabaseManager::ConnectDataset(TKorvelDataset* dataset) {
  if (std::find(datasets_.begin(), datasets_.end(), dataset) == datasets_.end()) datasets_.push_back(dataset);
}

void TKorvelDatabaseManager::DisconnectDataset(TKorvelDataset* dataset) { std::erase(datasets_, dataset); }

void TKorvelDatabaseManager::CreateDatabase(const platform::AnsiString& password, ksfs::TDatabaseFileMode fileMode,
                                            bool inMemory) {
  // An open dataset would go on using the old container's records, so creation is refused before
  // anything is touched.
  if (!datasets_.empty()) throw Exception("TKorvelDatabaseManager.CreateDatabase - Some datasets are connected.");
  const std::string folder = FolderOf(location_);
  if (!inMemory && !folder.empty() && !platform::DirectoryExists(folder)) {
    throw Exception("TKorvelDatabaseManager.CreateDatabase - Cannot create database file \"" + location_ +
                    "\" as the directory \"" + folder + "\" does not exist");
  }
  if (!ksfs::PFSManager().CreateDatabase(location_, password, fileMode, inMemory)) {
    throw Exception("TKorvelDatabaseManager.CreateDatabase - Cannot create database file \"" + location_ + "\"");
  }
}

TKorvelDatabaseManagerList& DatabaseManagers() {
  // Never destroyed: components living in statics may still leave their managers at exit.
  static auto* list = new TKorvelDatabaseManagerList;
  return *list;
}

// Find takes the lock that is already held here, so the lock has to be one its holder can take
// again. An existing manager is returned whatever storeMode was asked for. The reference stays
// good when the list grows, because the list holds pointers.
TKorvelDatabaseManager& TKorvelDatabaseManagerList::Get(const std::string& location, ksfs::TFileStoreMode storeMode) {
  platform::CriticalSectionGuard guard(lock_);
  if (TKorvelDatabaseManager* found = Find(location)) return *found;
  managers_.push_back(std::make_unique<TKorvelDatabaseManager>(location, storeMode));
  return *managers_.back();
}

TKorvelDatabaseManager* TKorvelDatabaseManagerList::Find(const std::string& location) {
  platform::CriticalSectionGuard guard(lock_);
  for (const auto& m : managers_) {
    if (ksfs::SameName(m->Location(), location)) return m.get();
  }
  return nullptr;
}

void TKorvelDatabaseManagerList::ReleaseIfUnused(TKorvelDatabaseManager* manager) {
  platform::CriticalSectionGuard guard(lock_);
  auto it = std::find_if(managers_.begin(), managers_.end(), [&](const auto& m) { return m.get() == manager; });
  if (it == managers_.end() || (*it)->InUse()) return;
  // The manager is moved out so that its entry is gone before its destructor runs. That happens at
  // the end of the scope while the lock is still held, so no other thread can make a second
  // manager for the location while the container is being released.
  std::unique_ptr<TKorvelDatabaseManager> gone = std::move(*it);
  managers_.erase(it);
}

std::size_t TKorvelDatabaseManagerList::Count() {
  platform::CriticalSectionGuard guard(lock_);
  return managers_.size();
}

}  // namespace kvt
