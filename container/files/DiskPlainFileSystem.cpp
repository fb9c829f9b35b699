/*
 * Serves the engine's file names from a disk folder, in a plain and a temporary variant. Both
 * create a TDiskFile, set its flags, open it and pass it to Adopt. The plain variant refuses a
 * name that is already open, while the temporary one hands back the same object, because its
 * CloseFile does nothing and files stay open between uses.
 */
#include <algorithm>

#include "container/files/DiskFile.h"
#include "container/files/PlainFileSystem.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace ksfs {

// The base is initialised before folder_, so it receives the folder before the string is moved
// away.
TDiskPlainFileSystem::TDiskPlainFileSystem(std::string folder, TFileStoreMode mode)
    : TAbstractPlainFileSystem(folder, mode), folder_(FolderWithSeparator(std::move(folder))) {}

TAbstractFile* TDiskPlainFileSystem::OpenFile(const platform::AnsiString& name, bool create, bool readOnly,
                                              bool exclusive) {
  if (FindOpenFile(name)) {
    throw Exception("TDiskPlainFileSystem.OpenFile - File \"" + platform::Utf8ToCp1252(folder_) + name +
                    "\" is already open.");
  }
  auto file = std::make_unique<TDiskFile>(this, name, folder_);
  // Both flags are set before Open: with no handle yet they are only recorded, and Open then
  // applies them at once instead of reopening.
  file->SetReadOnly(readOnly);
  file->SetExclusive(exclusive);
  file->Open(create);
  return Adopt(std::move(file));
}

bool TDiskPlainFileSystem::DeleteFile(const platform::AnsiString& name) {
  return platform::DeleteFile(DiskPath(folder_, name));
}

bool TDiskPlainFileSystem::RenameFile(const platform::AnsiString& oldName, const platform::AnsiString& newName) {
  return platform::RenameFile(DiskPath(folder_, oldName), DiskPath(folder_, newName));
}

bool TDiskPlainFileSystem::FileExists(const platform::AnsiString& name) {
  return platform::FileExists(DiskPath(folder_, name));
}

// Nothing is put between the star and the extension, so ".dat" searches for "*.dat" and the dot
// must come from the caller. Names come back in Windows-1252 without their extension.
void TDiskPlainFileSystem::GetFileNames(const platform::AnsiString& extension,
                                        std::vector<platform::AnsiString>& names) {
  names.clear();
  const std::string dir = folder_.empty() ? std::string(".") : folder_;
  std::string pattern(1, '*');
  pattern.append(platform::Cp1252ToUtf8(extension));
  for (const std::string& found : platform::FindFiles(dir, pattern)) {
    names.push_back(WithoutExtension(platform::Utf8ToCp1252(found)));
  }
}

TTemporaryPlainFileSystem::TTemporaryPlainFileSystem(std::string folder)
    : TDiskPlainFileSystem(std::move(folder), fsmTemporary) {}

TAbstractFile* TTemporaryPlainFileSystem::OpenFile(const platform::AnsiString& name, bool create, bool readOnly,
                                                   bool exclusive) {
  // The readOnly and exclusive arguments have no effect on a file that is already open. It is
  // emptied if create is set, and rewound either way, as a new open would start at 0.
  if (TAbstractFile* open = FindOpenFile(name)) {
    if (create) open->SetSize(0);
    open->SetPosition(0);
    return open;
  }
  auto file = std::make_unique<TDiskFile>(this, name, folder_);
  file->SetTemporary(true);
  file->SetReadOnly(readOnly);
  file->SetExclusive(exclusive);
  file->Open(create);
  return Adopt(std::move(file));
}

// Temporary files stay open (and on disk) until deleted or the file system goes.
void TTemporaryPlainFileSystem::CloseFile(TAbstractFile*) {}

bool TTemporaryPlainFileSystem::DeleteFile(const platform::AnsiString& name) {
  if (TAbstractFile* open = FindOpenFile(name)) Destroy(open);
  platform::DeleteFile(DiskPath(folder_, name));
  // Success means the file is absent, so a name that never existed also gives true. The result of
  // the delete itself is no guide, since closing a temporary TDiskFile already removes it.
  return !platform::FileExists(DiskPath(folder_, name));
}

bool TTemporaryPlainFileSystem::RenameFile(const platform::AnsiString& oldName, const platform::AnsiString& newName) {
  if (TAbstractFile* open = FindOpenFile(oldName)) Destroy(open);
  return TDiskPlainFileSystem::RenameFile(oldName, newName);
}

}  // namespace ksfs
