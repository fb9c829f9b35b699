// Opens and walks a flat table whose files are a small valid table damaged by the input.
//
// Input: byte 0 picks the baseline (bit 0: format 4.0 with key prefixes, else 1.5 with the
// small index layout; bit 1: also run writes on a writable open). Then commands of four
// bytes: file (mod 7: definition, records, blobs, node and level-2 files of indexes 0 and
// 1), operation (below 224: XOR the byte at the offset with the operation byte + 1; else cut
// the file at the offset), offset (16 bits, modulo the file length + 1).
//
// A read-only open must never change a file; nothing may crash, hang or read outside. Repair
// runs last: a table it reports mended must open, and a second repair must find nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "flat/usNarweCreate.h"
#include "flat/usNarweEng.h"
#include "flat/usNarweRepair.h"

namespace {

using Files = std::vector<std::vector<std::uint8_t>>;

std::string Dir() {
  static const std::string dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("fuzz_flat_table_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

std::vector<std::string> Names(const std::string& t) {
  return {t,
          flat::RecordFileName(t),
          flat::BlobFileName(t),
          flat::NodeFileName(t, 0),
          flat::LevelTwoFileName(t, 0),
          flat::NodeFileName(t, 1),
          flat::LevelTwoFileName(t, 1)};
}

Files ReadFiles(const std::string& t) {
  Files out;
  for (const auto& n : Names(t)) {
    std::string s;
    platform::ReadWholeFile(n, s);
    out.emplace_back(s.begin(), s.end());
  }
  return out;
}

void WriteFiles(const std::string& t, const Files& files) {
  const auto names = Names(t);
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto f = platform::File::Open(names[i], platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                  platform::FileDisposition::CreateAlways);
    if (!f) std::abort();
    if (!files[i].empty()) f->WriteAt(0, files[i].data(), files[i].size());
  }
}

enum { fTitel, fText, fZahl, fWert };

void Stage(flat::TnrwDBEng& e, int i, bool fresh) {
  std::uint8_t* w = e.Work(0);
  if (fresh) {
    std::memset(w, 0, std::size_t(e.RecordLength()));
    e.ResetBlobCaches();
  }
  flat::SetFieldString(w, fTitel, e.FieldDesc(fTitel), "Title " + std::to_string(i));
  flat::SetFieldInt32(w, fZahl, e.FieldDesc(fZahl), i % 3);
  flat::SetFieldReal(w, fWert, e.FieldDesc(fWert), i / 3.0);
  if (flat::TBlob* b = e.LoadBlobCache(fText, w, fresh ? -1 : e.CurrentRecord())) {
    std::string memo(std::size_t(40 + 90 * (i % 4)), char('a' + i % 26));
    b->Truncate(0);
    b->Write(0, memo.data(), memo.size());
  }
}

// The valid baseline tables, made once.
const Files& Baseline(bool large) {
  static std::map<bool, Files> made;
  auto it = made.find(large);
  if (it != made.end()) return it->second;
  const std::string t = Dir() + (large ? "/base4.nwt" : "/base1.nwt");
  flat::TTableSchema schema;
  schema.FormatVersion = large ? 4.0 : 1.5;
  schema.Fields = {flat::FieldSchema("Titel", 'S', 21), flat::FieldSchema("Text", 'M'), flat::FieldSchema("Zahl", 'I'),
                 flat::FieldSchema("Wert", 'R')};
  schema.Indexes = {{"Primary", {"Titel"}}, {"ByZahl", {"Zahl"}, large, large}};
  schema.BlobBlockSize = 64;
  flat::CreateTable(t, schema);
  flat::TnrwDBEng e;
  if (e.OpenTable(t, flat::TnrwOpenMode::ReadWriteDenyWrite, 0) != 0) std::abort();
  for (int i = 0; i < 12; ++i) {
    Stage(e, i, true);
    e.InsertRecord();
  }
  for (int r : {3, 7}) {
    e.GoToRecord(r);
    e.DeleteRecord();
  }
  e.CloseTable();
  return made[large] = ReadFiles(t);
}

void Walk(flat::TnrwDBEng& e) {
  std::vector<std::uint8_t> rec(std::size_t(e.RecordLength()));
  for (int k = 0; k < e.Indexes().Count(); ++k) {
    flat::TIndex& ix = e.Indexes().Index(k);
    int steps = 0;
    for (std::int32_t r = ix.First(); r >= 0 && steps < 2000; r = ix.Next(), ++steps) {
      e.ReadRecord(r, rec.data());
      e.ResetBlobCaches();
      e.LoadBlobCache(fText, rec.data(), r);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool large = data[0] & 1;
  const bool writes = data[0] & 2;
  Files files = Baseline(large);
  for (std::size_t i = 1; i + 4 <= size; i += 4) {
    auto& f = files[data[i] % files.size()];
    const std::uint8_t op = data[i + 1];
    const std::size_t off = (std::size_t(data[i + 2]) | std::size_t(data[i + 3]) << 8) % (f.size() + 1);
    if (op < 224) {
      if (off < f.size()) f[off] ^= std::uint8_t(op + 1);
    } else {
      f.resize(off);
    }
  }
  const std::string t = Dir() + "/t.nwt";
  WriteFiles(t, files);

  {
    flat::TnrwDBEng e;
    if (e.OpenTable(t, flat::TnrwOpenMode::ReadDenyWrite, 0) == 0) {
      try {
        Walk(e);
      } catch (const Exception&) {
      }
    }
    e.CloseTable();
    if (ReadFiles(t) != files) std::abort();  // a read-only open changed the table
  }
  if (writes) {
    flat::TnrwDBEng e;
    if (e.OpenTable(t, flat::TnrwOpenMode::ReadWriteDenyWrite, 0) == 0) {
      try {
        Stage(e, 100, true);
        e.InsertRecord();
      } catch (const Exception&) {
      }
      try {
        if (e.GoToRecord(1)) {
          Stage(e, 101, false);
          e.UpdateRecord();
        }
      } catch (const Exception&) {
      }
      try {
        if (e.GoToRecord(2)) e.DeleteRecord();
      } catch (const Exception&) {
      }
      try {
        Walk(e);
      } catch (const Exception&) {
      }
    }
    e.CloseTable();
  }
  // Whatever the damage, repair ends in a report or an exception; a table it reports mended
  // opens, and a second repair finds nothing more.
  try {
    const flat::TTableRepairReport first = flat::RepairTable(t, false);
    if (first.unrepaired.empty()) {
      flat::TnrwDBEng e;
      if (e.OpenTable(t, flat::TnrwOpenMode::ReadShareAll, 0) != 0) std::abort();
      e.CloseTable();
      const flat::TTableRepairReport second = flat::RepairTable(t, false);
      if (!second.changes.empty()) std::abort();
    }
  } catch (const std::exception&) {
  }
  return 0;
}
