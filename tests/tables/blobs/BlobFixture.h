// A table's two blob files in a memory file system and a storage over them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/files/PlainFileSystem.h"
#include "platform/Stream.h"
#include "tables/KvtBlobStore.h"

namespace kvt::test {

inline std::string Text(std::size_t n, unsigned seed) {
  std::string s;
  s.reserve(n);
  std::uint32_t x = seed * 2654435761u + 1;
  static const char kWords[][8] = {"Level ", "cheat ", "key ", "press ", "door ", "boss ", "\r\n", "gold "};
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) & 7];
  }
  s.resize(n);
  return s;
}

struct BlobFiles {
  ksfs::TMemoryPlainFileSystem fs{"mem"};
  ksfs::TAbstractFile* bif = fs.OpenFile("T.bif", true, false, false);
  ksfs::TAbstractFile* bdf = fs.OpenFile("T.bdf", true, false, false);

  // A storage on these files as a data manager sets it up for a new table.
  std::unique_ptr<TkvBlobStorage> Create(std::int32_t fields, int level = 0, bool encrypted = false,
                                         const std::string& password = {}, std::int32_t blockSize = 512) {
    auto s = std::make_unique<TkvBlobStorage>("T", fields, blockSize);
    s->Attach(bif, bdf);
    s->SetCodec(level, encrypted, password, 4.5);
    s->CreateEmpty();
    return s;
  }
  // A storage that opens the files as they are.
  std::unique_ptr<TkvBlobStorage> Open(std::int32_t fields, int level = 0, bool encrypted = false,
                                       const std::string& password = {}, double version = 4.5) {
    auto s = std::make_unique<TkvBlobStorage>("T", fields);
    s->Attach(bif, bdf);
    s->SetCodec(level, encrypted, password, version);
    s->Load();
    return s;
  }
};

inline void Write(TkvBlobStorage& s, std::int32_t rank, std::int32_t rec, const std::string& value) {
  platform::TMemoryStream m(value);
  s.WriteValue(&m, rank, rec);
}

inline std::string Read(TkvBlobStorage& s, std::int32_t rank, std::int32_t rec) {
  platform::TMemoryStream m("left over");
  s.ReadValue(&m, rank, rec);
  EXPECT_EQ(m.Position(), 0);
  return m.Data();
}

inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace kvt::test
