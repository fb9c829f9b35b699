// Shared fixtures of the index tests: a table definition built in code, an in-memory record
// file behind the index's record reader, and a scratch folder for the index files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "flat/usNarweConst.h"
#include "flat/usNarweDef.h"
#include "flat/usNarweIdx.h"
#include "flat/usNarweRecord.h"

namespace flat::testing {

// Compact field and index shapes go into MakeDef, and the resulting definition drives both the
// in-memory records and the index files. IndexedTable ties these together: it creates empty index
// files under a TempDir path, and on Open hands the index its record reader, which the index calls
// back for record images. Insert and Delete then change the records and the indexes as one step,
// and Walk and WalkBack read the resulting order back. The byte helpers work on the files
// directly, beside the index classes.
struct FieldShape {
  char Type;
  int Size;
};
struct IndexShape {
  std::vector<int> Fields;
  std::uint32_t Flags = 0;
};

// Fields follow the status bytes in order, each at the next free offset.
inline TTableDef MakeDef(int version10, const std::vector<FieldShape>& fields,
                         const std::vector<IndexShape>& indexes) {
  TTableDef def;
  def.FormatVersion = version10 / 10.0;
  def.Version10 = version10;
  // One status byte per field precedes the data. With an 'I' of 4 and an 'S' of 31, F0 starts at
  // 2, F1 at 6, and the record ends at 37.
  int offset = int(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TFieldDesc f;
    f.Name = "F" + std::to_string(i);
    f.TypeLetter = fields[i].Type;
    f.Size = std::uint16_t(fields[i].Size);
    f.Offset = std::uint16_t(offset);
    offset += fields[i].Size;
    def.Fields.push_back(f);
  }
  // Short records are padded to 8 bytes: a single 4-byte field needs 1 + 4 = 5 and still gets 8.
  def.RecordLength = std::max(offset, 8);
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    TIndexDesc d;
    d.Name = "I" + std::to_string(k);
    d.Fields = indexes[k].Fields;
    // The first index is always marked primary, whatever flags its shape carries.
    d.Flags = indexes[k].Flags | (k == 0 ? ixPrimary : 0);
    def.Indexes.push_back(d);
  }
  return def;
}

// The record file in memory. Reads of free or missing records fail like the record manager's.
class MemRecords : public TRecordReader {
 public:
  // Keeps only a reference, so the definition must outlive this object.
  explicit MemRecords(const TTableDef& def) : def_(def) {}

  void ReadIndexedRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) override {
    // The range tests come first, so free_ is never looked up with a bad number.
    if (recNo < 0 || recNo >= std::int32_t(recs_.size()) || free_[std::size_t(recNo)])
      throw ENarweRecMgrError(NwdIoErrorText(recNo, std::int64_t(recs_.size())));
    ++reads;
    // Copies the whole stored image, so the buffer must be at least that long.
    std::copy(recs_[std::size_t(recNo)].begin(), recs_[std::size_t(recNo)].end(), buffer.begin());
  }
  // Freed records still count, since Free removes nothing from the list.
  std::int32_t IndexedRecordCount() override { return std::int32_t(recs_.size()); }

  std::vector<std::uint8_t> Blank() const { return std::vector<std::uint8_t>(std::size_t(def_.RecordLength), 0); }
  // Returns the zero-based number of the new record. Freed numbers are not reused, because images
  // are only appended.
  std::int32_t Add(std::vector<std::uint8_t> image) {
    recs_.push_back(std::move(image));
    free_.push_back(false);
    return std::int32_t(recs_.size() - 1);
  }
  // Only indexed reads start failing; Image and GetInt still see the old bytes.
  void Free(std::int32_t recNo) { free_[std::size_t(recNo)] = true; }
  // Grows with blank records that are not free, or drops the tail, without touching any index.
  // Both vectors must keep the same length.
  void SetCount(std::int32_t n) {
    recs_.resize(std::size_t(n), Blank());
    free_.resize(std::size_t(n), false);
  }
  const std::vector<std::uint8_t>& Image(std::int32_t recNo) const { return recs_[std::size_t(recNo)]; }

  // Field setters on an image.
  void SetInt(std::vector<std::uint8_t>& rec, int field, std::int32_t v) const {
    SetFieldInt32(rec.data(), field, def_.Fields[std::size_t(field)], v);
  }
  void SetString(std::vector<std::uint8_t>& rec, int field, std::string_view s) const {
    SetFieldString(rec.data(), field, def_.Fields[std::size_t(field)], s);
  }
  void SetDouble(std::vector<std::uint8_t>& rec, int field, double v) const {
    SetFieldDouble(rec.data(), field, def_.Fields[std::size_t(field)], v);
  }
  void SetNull(std::vector<std::uint8_t>& rec, int field) const {
    SetFieldNull(rec.data(), field, def_.Fields[std::size_t(field)]);
  }
  std::int32_t GetInt(std::int32_t recNo, int field) const {
    return GetFieldInt32(recs_[std::size_t(recNo)].data(), def_.Fields[std::size_t(field)]);
  }

  // Counts successful reads through the reader interface only; Image and GetInt leave it alone.
  long reads = 0;

 private:
  const TTableDef& def_;
  std::vector<std::vector<std::uint8_t>> recs_;
  std::vector<bool> free_;
};

// A scratch folder removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "flatidxXXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string ReadAll(const std::string& path) {
  std::string out;
  platform::ReadWholeFile(path, out);
  return out;
}
inline void WriteAll(const std::string& path, const std::string& bytes) {
  auto f = platform::File::Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                platform::FileDisposition::CreateAlways);
  // A failed ASSERT returns from this helper only; the calling test runs on unless it checks for
  // fatal failures.
  ASSERT_TRUE(f);
  ASSERT_EQ(f->WriteAt(0, bytes.data(), bytes.size()), std::int64_t(bytes.size()));
}
inline void PatchI32(const std::string& path, std::uint64_t pos, std::int32_t v) {
  auto f = platform::File::Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                platform::FileDisposition::OpenExisting);
  ASSERT_TRUE(f);
  std::uint8_t b[4];
  platform::StoreI32(b, v);
  ASSERT_EQ(f->WriteAt(pos, b, 4), 4);
}
inline std::int32_t ReadI32(const std::string& path, std::uint64_t pos) {
  std::string all = ReadAll(path);
  // INT32_MIN means the four bytes do not all lie within the file: in 10 bytes, position 6 is the
  // last that works.
  if (pos + 4 > all.size()) return INT32_MIN;
  return platform::LoadI32(all.data() + pos);
}

// A table's indexes over an in-memory record file: inserts and deletes keep every index in
// step the way the engine does.
class IndexedTable {
 public:
  IndexedTable(TTableDef def, const TempDir& dir, const std::string& name = "t.nwt")
      : def_(std::move(def)), recs_(def_), table_(dir.File(name)) {
    TNarweIndex::CreateEmptyFiles(table_, def_);
  }
  void Open(bool readOnly = false) { idx_.Open(table_, def_, def_.RecordLength, recs_, readOnly); }
  void Close() { idx_.Close(); }
  void Reopen(bool readOnly = false) {
    Close();
    Open(readOnly);
  }

  std::int32_t Insert(const std::vector<std::uint8_t>& image) {
    // These checks do not stop the insert; a key already present is reported and the insert goes
    // on.
    for (int k = 0; k < idx_.Count(); ++k) {
      EXPECT_FALSE(idx_[k].Search(image)) << "index " << k;
    }
    // The record is stored before its index entries, so its number can already be read if an index
    // asks for it.
    const std::int32_t recNo = recs_.Add(image);
    for (int k = 0; k < idx_.Count(); ++k) {
      // Insert is given no place for the entry, so each index is searched for the same image right
      // before it.
      idx_[k].Search(image);
      idx_[k].Insert(recNo, image);
    }
    return recNo;
  }
  void Delete(std::int32_t recNo) {
    const auto image = recs_.Image(recNo);
    for (int k = 0; k < idx_.Count(); ++k) {
      // Delete takes no argument and relies on the entry Find has just reached. A failed Find
      // returns here, leaving later indexes and the record as they were.
      ASSERT_TRUE(idx_[k].Find(image, recNo)) << "index " << k << " record " << recNo;
      idx_[k].Delete();
    }
    // Freed last, because reading a free record throws and the index may still need it during the
    // loop.
    recs_.Free(recNo);
  }
  // Record numbers in the order of index k, walked with Next.
  std::vector<std::int32_t> Walk(int k) {
    std::vector<std::int32_t> out;
    TIndex& ix = idx_[k];
    for (std::int32_t r = ix.First(); r >= 0; r = ix.Next()) {
      out.push_back(r);
      // Ordinals count from 1, so the first record must report 1, the size of the list after it is
      // added.
      EXPECT_EQ(ix.Ordinal(), std::int32_t(out.size()));
      // Ends the walk if damaged links make it run in a circle.
      if (out.size() > 1000000) break;
    }
    return out;
  }
  std::vector<std::int32_t> WalkBack(int k) {
    std::vector<std::int32_t> out;
    TIndex& ix = idx_[k];
    for (std::int32_t r = ix.Last(); r >= 0; r = ix.Prior()) {
      // Adding at the front gives forward order, so the result compares directly with Walk.
      out.insert(out.begin(), r);
      if (out.size() > 1000000) break;
    }
    return out;
  }

  TTableDef& Def() { return def_; }
  MemRecords& Recs() { return recs_; }
  TNarweIndex& Idx() { return idx_; }
  TIndex& operator[](int k) { return idx_[k]; }
  const std::string& Name() const { return table_; }
  std::string NodeFile(int k) const { return NodeFileName(table_, k); }
  std::string Level2File(int k) const { return LevelTwoFileName(table_, k); }

 private:
  // Must stay declared before recs_, which binds a reference to it during construction.
  TTableDef def_;
  MemRecords recs_;
  std::string table_;
  TNarweIndex idx_;
};

// The two node layouts: format version x10, node size and entries per node.
struct Layout {
  int version10;
  std::int32_t nodeSize;
  std::int32_t maxEntries;
};
inline const Layout kLarge{30, 4096, 250};
inline const Layout kSmall{21, 32, 7};

// Integer primary key (field 0), a title string (field 1) with a case-insensitive index.
inline TTableDef IntTable(int version10) {
  return MakeDef(version10, {{'I', 4}, {'S', 31}}, {{{0}}, {{1}, ixCaseInsensitive}});
}

}  // namespace flat::testing
