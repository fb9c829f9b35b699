// Shared helpers of the container tests: a scratch folder, whole-file reads, and a part
// file whose growth can be made to fail (the disk filling up) to show what failures leave.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "container/KSFSError.h"
#include "container/parts/KSFSHugeFile.h"
#include "container/parts/KSFSMemoryFile.h"
#include "platform/File.h"

namespace ksfs::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ksfs-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::string s;
  if (!platform::ReadWholeFile(path, s)) return {};
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  auto f = platform::File::Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                platform::FileDisposition::CreateAlways);
  if (!bytes.empty()) f->WriteAt(0, bytes.data(), bytes.size());
}

inline std::int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(n);
}

// A disk of limited size shared by the parts of one container: growth beyond it is
// refused as a full disk would refuse it.
struct Disk {
  explicit Disk(std::int64_t limit) : limit(limit) {}
  std::int64_t limit;
  std::int64_t used = 0;
};

class CappedMemoryFile : public TKSFSMemoryFile {
 public:
  CappedMemoryFile(const std::string& name, std::shared_ptr<Disk> disk)
      : TKSFSMemoryFile(name, false, false), disk_(std::move(disk)) {}
  ~CappedMemoryFile() override { disk_->used -= GetSize(); }
  void SetSize(std::int64_t size) override {
    const std::int64_t delta = size - GetSize();
    if (disk_->used + delta > disk_->limit) throw EKSFSError("There is not enough space on the disk.");
    disk_->used += delta;
    TKSFSMemoryFile::SetSize(size);
  }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    const std::int64_t grow = GetPosition() + count - GetSize();
    if (grow > 0 && disk_->used + grow > disk_->limit) count -= disk_->used + grow - disk_->limit;
    if (count <= 0) return 0;
    const std::int64_t before = GetSize();
    const std::int64_t put = TKSFSMemoryFile::Write(buffer, count);
    disk_->used += GetSize() - before;
    return put;
  }

 private:
  std::shared_ptr<Disk> disk_;
};

inline TKSFSPartFactory CappedFactory(std::shared_ptr<Disk> disk) {
  return [disk](const std::string& path, bool, bool, bool) -> std::unique_ptr<TKSFSAbstractFile> {
    return std::make_unique<CappedMemoryFile>(path, disk);
  };
}

}  // namespace ksfs::test
