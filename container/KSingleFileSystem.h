// The container object: opens or creates a container file (checking the password first),
// owns the page layer, free-space manager, directory and page maps, and offers a small file
// system over them: files are opened by path and used through integer handles. File-level
// operations report results and LastError instead of raising.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "container/PageLayout.h"
#include "container/SearchRec.h"
#include "container/parts/KSFSHugeFile.h"
#include "platform/Bytes.h"
#include "platform/Exception.h"

namespace ksfs {

class TPageFileManager;
class TFreeSpaceManager;
class TDIRManager;
class TUserFilePageMapManager;
class TPageRunIO;
struct TDirItem;

// LastError codes of the file-level operations (page errors -7 ... -13 pass through).
constexpr std::int32_t kErrOpenFailed = -1;
constexpr std::int32_t kErrBadHandle = -6;
constexpr std::int32_t kErrFileInUse = -16;
constexpr std::int32_t kErrNoSpace = -17;

// Asks the user for a file's own password: caption, prompt, the text (in/out). False when
// the asking was cancelled. The GUI installs a dialog; without one nothing is asked.
using TPasswordDialog = std::function<bool(const platform::AnsiString& caption,
                                           const platform::AnsiString& prompt,
                                           platform::AnsiString& value)>;
void SetPasswordDialog(TPasswordDialog dialog);

struct TOpenHandle {
  std::int32_t ItemIndex = -1;
  std::int64_t Position = 0;
  std::uint16_t Mode = 0;
  std::string PageKey;  // the file's own key; empty when it has none
};

class TKSingleFileSystem {
 public:
  // sender, file path, password (in/out), cancel (out)
  using TPasswordEvent = std::function<void(TKSingleFileSystem& sender, const platform::AnsiString& path,
                                            platform::AnsiString& password, bool& cancel)>;
  using TNoSpaceEvent = std::function<void(TKSingleFileSystem& sender)>;

  // partSize -1 lets the part layer choose; partFactory makes the part files (tests inject
  // faults through it). Raises when the container cannot be opened,
  // the password does not fit or the header is damaged.
  TKSingleFileSystem(const std::string& fileName, std::int64_t partSize, std::int32_t extentPageCount,
                     std::int32_t pageSize, bool inMemory, const platform::AnsiString& password,
                     std::uint16_t openMode, TKSFSPartFactory partFactory = {});
  ~TKSingleFileSystem();
  TKSingleFileSystem(const TKSingleFileSystem&) = delete;
  TKSingleFileSystem& operator=(const TKSingleFileSystem&) = delete;

  bool IsEncrypted() const;
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  const std::string& FileName() const { return fileName_; }

  std::int32_t FileOpen(std::string_view path, std::uint16_t mode, const platform::AnsiString& password = {});
  void FileClose(std::int32_t handle);
  std::int32_t FileRead(std::int32_t handle, void* buffer, std::int32_t count);
  std::int32_t FileWrite(std::int32_t handle, const void* buffer, std::int32_t count);
  std::int64_t FileSeek(std::int32_t handle, int origin, std::int64_t offset);
  std::int64_t FileSetSize(std::int32_t handle, std::int64_t size);
  // Size of the file behind a handle; -1 for an unknown handle.
  std::int64_t FileSize(std::int32_t handle);
  void Flush();
  bool FileDelete(std::string_view path);
  bool FileRename(std::string_view oldPath, std::string_view newPath);
  bool FileExists(std::string_view path);
  bool CreateDir(std::string_view path);
  bool ForceDirectories(std::string_view path);
  int FindFirst(std::string_view path, std::uint32_t attributeMask, TSearchRec& rec);
  int FindNext(TSearchRec& rec);
  void FindClose(TSearchRec& rec);

  static bool CheckPassword(const std::string& fileName, const platform::AnsiString& password);
  static bool IsFileEncrypted(const std::string& fileName);

  std::int32_t LastError() const { return lastError_; }

  TPasswordEvent OnPassword;
  TNoSpaceEvent OnNoSpace;

  // The layers, for tools that inspect a container.
  TPageFileManager& PageFile() { return *pages_; }
  TPageRunIO& PageRuns() { return *runs_; }
  TFreeSpaceManager& FreeSpace() { return *freeSpace_; }
  TDIRManager& Directory() { return *dir_; }
  TUserFilePageMapManager& PageMaps() { return *maps_; }

 private:
  std::int32_t FileCreate(std::string_view path, const platform::AnsiString& password);
  bool AskItemPassword(std::string_view path, platform::AnsiString& password);
  TOpenHandle* FindHandle(std::int32_t handle);
  // Zeros the bytes of the file's last page behind its size.
  bool ZeroTail(const TDirItem& item, std::string_view key);
  void NoSpace();

  std::string fileName_;
  std::uint16_t openMode_ = 0;
  bool inMemory_ = false;
  bool readOnly_ = false;
  bool exclusive_ = false;
  platform::AnsiString password_;
  std::unique_ptr<TPageFileManager> pages_;
  std::unique_ptr<TFreeSpaceManager> freeSpace_;
  std::unique_ptr<TDIRManager> dir_;
  std::unique_ptr<TUserFilePageMapManager> maps_;
  std::unique_ptr<TPageRunIO> runs_;
  std::map<std::int32_t, TOpenHandle> handles_;
  std::int32_t lastHandle_ = -1;
  std::int32_t lastError_ = 0;
};

}  // namespace ksfs
