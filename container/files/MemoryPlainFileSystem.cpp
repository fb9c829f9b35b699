/*
 * Keeps named memory files in the inherited list, which serves as the whole directory: a file
 * exists exactly as long as it is listed. Closing leaves it there, so opening the name again
 * returns the same object, and only DeleteFile or the end of the file system removes it.
 */
#include "container/NameCollation.h"
#include "container/files/MemoryFile.h"
#include "container/files/PlainFileSystem.h"

namespace ksfs {

TMemoryPlainFileSystem::TMemoryPlainFileSystem(std::string name) : TAbstractPlainFileSystem(std::move(name), fsmMemory) {}

TAbstractFile* TMemoryPlainFileSystem::OpenFile(const platform::AnsiString& name, bool create, bool readOnly,
                                                bool exclusive) {
  if (TAbstractFile* open = FindOpenFile(name)) {
    // Reopening rewinds the one shared object, and create also empties it.
    if (create) open->SetSize(0);
    open->SetPosition(0);
    open->SetReadOnly(readOnly);
    return open;
  }
  auto file = std::make_unique<TMemoryFile>(this, name);
  file->SetReadOnly(readOnly);
  file->SetExclusive(exclusive);
  // Without create this throws for an unknown name, and the file, not yet listed, is destroyed.
  file->Open(create);
  return Adopt(std::move(file));
}

// TMemoryFile::Close would discard the bytes, so it is not called.
void TMemoryPlainFileSystem::CloseFile(TAbstractFile*) {}

bool TMemoryPlainFileSystem::DeleteFile(const platform::AnsiString& name) {
  TAbstractFile* open = FindOpenFile(name);
  if (!open) return false;
  Destroy(open);
  return true;
}

bool TMemoryPlainFileSystem::RenameFile(const platform::AnsiString& oldName, const platform::AnsiString& newName) {
  TAbstractFile* open = FindOpenFile(oldName);
  if (!open) return false;
  // Renaming onto another memory file would leave two of one name; refuse that.
  TAbstractFile* target = FindOpenFile(newName);
  // Finding the file itself is allowed, so a rename that changes only letter case goes through.
  if (target && target != open) return false;
  open->SetFileName(newName);
  return true;
}

bool TMemoryPlainFileSystem::FileExists(const platform::AnsiString& name) { return FindOpenFile(name) != nullptr; }

void TMemoryPlainFileSystem::GetFileNames(const platform::AnsiString& extension,
                                          std::vector<platform::AnsiString>& names) {
  names.clear();
  for (const auto& f : files_) {
    if (SameName(ExtensionOf(f->FileName()), extension)) names.push_back(f->FileName());
  }
}

}  // namespace ksfs
