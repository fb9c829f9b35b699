/*
 * Serves the table engine's named files from one container, which the constructor opens or creates
 * and this object owns. OpenFile wraps a name in a TKSFSFile working on that container and puts it
 * in the inherited list of open files. Deleting, renaming, existence checks and listing go
 * straight to the container by name.
 */
#include <set>

#include "container/DirGrowth.h"
#include "container/KSingleFileSystem.h"
#include "container/NameCollation.h"
#include "container/files/KSFSFile.h"
#include "container/files/PlainFileSystem.h"

namespace ksfs {

namespace {
// Open modes of a container file system: read access with full sharing, or read-write with
// other writers kept out.
constexpr std::uint16_t kReadShared = 0x40;
constexpr std::uint16_t kReadWriteDenyWrite = 0x22;
constexpr std::int64_t kPartSizeByFileSystem = -1;
constexpr std::uint32_t kFilesOnly = 0;
}  // namespace

TKSFSPlainFileSystem::TKSFSPlainFileSystem(const std::string& fileName, const platform::AnsiString& password,
                                           TDatabaseFileMode mode, bool readOnly, bool inMemory, bool create)
    : TAbstractPlainFileSystem(fileName, fsmContainer), readOnly_(readOnly) {
  // Creation takes precedence over readOnly; an existing container is opened with 0x40 or 0x22.
  const std::uint16_t openMode = create ? kOpenCreate : readOnly ? kReadShared : kReadWriteDenyWrite;
  const TPageGeometry g = GeometryOf(mode);
  SetDirectoryUniformThreshold(g.extentPageCount);
  container_ = std::make_unique<TKSingleFileSystem>(fileName, kPartSizeByFileSystem, g.extentPageCount, g.pageSize,
                                                    inMemory, password, openMode);
  // The container's own answer replaces the requested flag, and TPFSManager::GetPFSHandle reports
  // it to later callers.
  readOnly_ = container_->ReadOnly();
}

// Derived members are destroyed before base members, so without the clear container_ would go
// before files_.
TKSFSPlainFileSystem::~TKSFSPlainFileSystem() {
  // The files hold handles of the container: they go first.
  files_.clear();
}

bool TKSFSPlainFileSystem::IsEncrypted() const { return container_->IsEncrypted(); }

TAbstractFile* TKSFSPlainFileSystem::OpenFile(const platform::AnsiString& name, bool create, bool readOnly,
                                              bool exclusive) {
  if (FindOpenFile(name)) throw Exception("TKSFSPlainFileSystem.OpenFile - File \"" + name + "\" is already open.");
  auto file = std::make_unique<TKSFSFile>(this, name, *container_);
  // Both flags are set while the file has no handle, so they are only stored, and Open uses them
  // unless it creates. If Open throws, the file is destroyed without having entered the list.
  file->SetReadOnly(readOnly);
  file->SetExclusive(exclusive);
  file->Open(create);
  return Adopt(std::move(file));
}

bool TKSFSPlainFileSystem::DeleteFile(const platform::AnsiString& name) { return container_->FileDelete(name); }

bool TKSFSPlainFileSystem::RenameFile(const platform::AnsiString& oldName, const platform::AnsiString& newName) {
  return container_->FileRename(oldName, newName);
}

bool TKSFSPlainFileSystem::FileExists(const platform::AnsiString& name) { return container_->FileExists(name); }

void TKSFSPlainFileSystem::GetFileNames(const platform::AnsiString& extension,
                                        std::vector<platform::AnsiString>& names) {
  names.clear();
  std::set<std::string> seen;
  TSearchRec rec;
  if (container_->FindFirst("\\*" + extension, kFilesOnly, rec) == 0) {
    do {
      platform::AnsiString base = WithoutExtension(rec.Name);
      // Names with equal sort keys are listed once, in the spelling met first.
      if (seen.insert(NameSortKey(base)).second) names.push_back(std::move(base));
    } while (container_->FindNext(rec) == 0);
  }
  container_->FindClose(rec);
}

}  // namespace ksfs
