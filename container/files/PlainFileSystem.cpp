/*
 * Holds what the store modes share: page geometry, splitting names at the extension, and the
 * owning list of open files. Adopt takes ownership and returns a borrowed pointer, FindOpenFile
 * looks a file up by name, and Destroy, which the default CloseFile calls, ends its life.
 */
#include "container/files/PlainFileSystem.h"

#include <algorithm>

#include "container/NameCollation.h"

namespace ksfs {

TPageGeometry GeometryOf(TDatabaseFileMode mode) {
  switch (mode) {
    case dfmCompact:
      return {544, 2};
    case dfmNormal:
      return {4096, 8};
    case dfmLarge:
      return {8192, 16};
  }
  throw Exception("Unknown database file mode " + std::to_string(int(mode)));
}

platform::AnsiString ExtensionOf(const platform::AnsiString& name) {
  // Separators are searched for too, so a dot in a folder name does not count: "a.b\c" has no
  // extension, while "a.b.c" gives ".c".
  const std::size_t dot = name.find_last_of(".\\/");
  if (dot == std::string::npos || name[dot] != '.') return {};
  return name.substr(dot);
}

platform::AnsiString WithoutExtension(const platform::AnsiString& name) {
  return name.substr(0, name.size() - ExtensionOf(name).size());
}

TAbstractFile* TAbstractPlainFileSystem::FindOpenFile(const platform::AnsiString& name) const {
  for (const auto& f : files_) {
    if (SameName(f->FileName(), name)) return f.get();
  }
  return nullptr;
}

TAbstractFile* TAbstractPlainFileSystem::Adopt(std::unique_ptr<TAbstractFile> file) {
  files_.push_back(std::move(file));
  return files_.back().get();
}

void TAbstractPlainFileSystem::Destroy(TAbstractFile* file) {
  auto it = std::find_if(files_.begin(), files_.end(), [file](const auto& f) { return f.get() == file; });
  // A pointer that is not in the list is ignored.
  if (it == files_.end()) return;
  // The file leaves the list before its destructor runs, so a lookup cannot find it half
  // destroyed.
  std::unique_ptr<TAbstractFile> owned = std::move(*it);
  files_.erase(it);
  owned.reset();
}

void TAbstractPlainFileSystem::CloseFile(TAbstractFile* file) { Destroy(file); }

}  // namespace ksfs
