// Table locations for the engine tests: a folder, a container, memory or temporary files,
// each reached through the process-wide registry of plain file systems like the database
// managers reach them.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "container/files/PFSManager.h"
#include "tables/KvtDataManager.h"

namespace kvt::testing {

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = (std::filesystem::temp_directory_path() /
             ("kvt-tables-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                .string();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class TestLocation : public TkvTableLocation {
 public:
  // For the folder and temporary modes location is a folder; for a container the file name
  // (the container is made when missing); for memory a unique name.
  TestLocation(std::string location, ksfs::TFileStoreMode mode, std::string password = {})
      : location_(std::move(location)), mode_(mode), password_(std::move(password)) {
    if (mode_ == ksfs::fsmDisk || mode_ == ksfs::fsmTemporary) location_ += "/";
    if (mode_ == ksfs::fsmContainer && !std::filesystem::exists(location_))
      ksfs::PFSManager().CreateDatabase(location_, password_, ksfs::dfmCompact, false);
  }
  ~TestLocation() override { Release(); }
  // Closes the container (the next FileSystem call opens it again).
  void Release() {
    if (mode_ == ksfs::fsmContainer) ksfs::PFSManager().ReleaseHandle(location_);
  }

  const std::string& Location() const override { return location_; }
  ksfs::TAbstractPlainFileSystem* FileSystem(std::uint8_t tableStoreMode) override {
    bool readOnly = readOnly_;
    const auto mode = tableStoreMode == 0 ? mode_ : ksfs::TFileStoreMode(tableStoreMode);
    const std::string name = (tableStoreMode == 3 && mode_ != ksfs::fsmMemory) ? location_ + "#memory" : location_;
    return ksfs::PFSManager().GetPFSHandle(name, password_, ksfs::dfmCompact, false, readOnly, mode);
  }
  bool ReadOnly() const override { return readOnly_; }
  void SetReadOnly(bool v) { readOnly_ = v; }
  ksfs::TFileStoreMode Mode() const { return mode_; }

 private:
  std::string location_;
  ksfs::TFileStoreMode mode_;
  std::string password_;
  bool readOnly_ = false;
};

inline const char* ModeName(ksfs::TFileStoreMode m) {
  switch (m) {
    case ksfs::fsmDisk: return "folder";
    case ksfs::fsmContainer: return "container";
    case ksfs::fsmMemory: return "memory";
    case ksfs::fsmTemporary: return "temporary";
  }
  return "?";
}

// A location of each store mode with its own scratch space.
struct ModeFixture {
  explicit ModeFixture(ksfs::TFileStoreMode mode)
      : location(mode == ksfs::fsmContainer ? dir.Path() + "/db.edb"
                 : mode == ksfs::fsmMemory  ? "mem-" + dir.Path()
                                            : dir.Path(),
                 mode, mode == ksfs::fsmContainer ? "secret" : "") {}
  ScratchDir dir;
  TestLocation location;
};

}  // namespace kvt::testing
