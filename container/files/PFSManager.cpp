/*
 * Keeps the process's plain file systems in one owning list and finds them by name and store mode.
 * GetPFSHandle returns a registered one or has Make build it, ReleaseHandle destroys a container
 * one, and CreateDatabase makes a new container. GetPFSHandle and CreateDatabase call other
 * locking methods while holding lock_, so the lock has to be re-entrant. Returned pointers are
 * borrowed and die with their list entry.
 */
#include "container/files/PFSManager.h"

#include <sys/stat.h>

#include <algorithm>

#include "container/NameCollation.h"
#include "platform/File.h"

namespace ksfs {

TPFSManager& PFSManager() {
  // Built on the first call; since C++11 that initialisation is thread-safe.
  static TPFSManager manager;
  return manager;
}

TPFSManager::~TPFSManager() {
  // Newest first, the reverse of their making.
  while (!systems_.empty()) systems_.pop_back();
}

std::size_t TPFSManager::Count() {
  platform::CriticalSectionGuard guard(lock_);
  return systems_.size();
}

TAbstractPlainFileSystem* TPFSManager::FindHandle(const std::string& name, TFileStoreMode mode) {
  platform::CriticalSectionGuard guard(lock_);
  for (auto it = systems_.rbegin(); it != systems_.rend(); ++it) {
    if ((*it)->StoreMode() == mode && SameName((*it)->Name(), name)) return it->get();
  }
  return nullptr;
}

bool ContainerFileWritable(const std::string& fileName) {
  auto probe = platform::File::Open(fileName, platform::FileAccess::ReadWrite, platform::FileShare::DenyWrite,
                                    platform::FileDisposition::OpenExisting);
  if (!probe) return false;
  // The probe keeps other writers out, so it is closed before the caller opens the container
  // itself.
  probe.reset();
  const std::string path = platform::ResolvePath(fileName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // The owner's write bit plays the read-only attribute (root ignores permissions, so the
  // bit is looked at, not whether a write would be allowed).
  if ((st.st_mode & S_IWUSR) == 0) return false;
  // Setting the same permission bits again (0100644 & 07777 is 0644) shows whether attributes can
  // be set here.
  return ::chmod(path.c_str(), st.st_mode & 07777) == 0;
}

std::unique_ptr<TAbstractPlainFileSystem> TPFSManager::Make(const std::string& name,
                                                            const platform::AnsiString& password,
                                                            TDatabaseFileMode mode, bool inMemory, bool& readOnly,
                                                            TFileStoreMode storeMode) {
  switch (storeMode) {
    case fsmDisk:
      return std::make_unique<TDiskPlainFileSystem>(name);
    case fsmContainer: {
      // A missing container file gives null instead of being created; CreateDatabase is the way to
      // make one.
      if (!platform::FileExists(name)) return nullptr;
      // The downgrade goes through the reference, so the caller of GetPFSHandle learns of it.
      if (!readOnly && !ContainerFileWritable(name)) readOnly = true;
      return std::make_unique<TKSFSPlainFileSystem>(name, password, mode, readOnly, inMemory, false);
    }
    case fsmMemory:
      return std::make_unique<TMemoryPlainFileSystem>(name);
    case fsmTemporary:
      return std::make_unique<TTemporaryPlainFileSystem>(name);
  }
  throw Exception("TPFSManager.GetPFSHandle - Unsuuported file store mode.");
}

TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const std::string& name, const platform::AnsiString& password,
                                                    TDatabaseFileMode mode, bool inMemory, bool& readOnly,
                                                    TFileStoreMode storeMode) {
  platform::CriticalSectionGuard guard(lock_);
  if (TAbstractPlainFileSystem* found = FindHandle(name, storeMode)) {
    // A registered container keeps the access it was opened with, and the caller's flag is
    // overwritten to match. The password, mode and inMemory arguments play no part then.
    if (storeMode == fsmContainer) readOnly = static_cast<TKSFSPlainFileSystem*>(found)->ReadOnly();
    return found;
  }
  std::unique_ptr<TAbstractPlainFileSystem> made;
  try {
    made = Make(name, password, mode, inMemory, readOnly, storeMode);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (!made) return nullptr;
  systems_.push_back(std::move(made));
  return systems_.back().get();
}

void TPFSManager::ReleaseHandle(const std::string& name) {
  platform::CriticalSectionGuard guard(lock_);
  for (auto it = systems_.rbegin(); it != systems_.rend(); ++it) {
    if ((*it)->StoreMode() == fsmContainer && SameName((*it)->Name(), name)) {
      // Ownership moves out first, so the entry is off the list when gone is destroyed, still
      // under the lock. std::next(it).base() is the forward iterator to the element that the
      // reverse iterator refers to.
      std::unique_ptr<TAbstractPlainFileSystem> gone = std::move(*it);
      systems_.erase(std::next(it).base());
      return;
    }
  }
}

bool TPFSManager::CreateDatabase(const std::string& name, const platform::AnsiString& password,
                                 TDatabaseFileMode mode, bool inMemory) {
  platform::CriticalSectionGuard guard(lock_);
  try {
    // A registered container of this name is let go before the new one is created.
    ReleaseHandle(name);
    systems_.push_back(std::make_unique<TKSFSPlainFileSystem>(name, password, mode, false, inMemory, true));
    // Unless in memory, the new container is closed again, to be opened later through
    // GetPFSHandle; an in-memory one stays registered for FindHandle to return.
    if (!inMemory) ReleaseHandle(name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ksfs
