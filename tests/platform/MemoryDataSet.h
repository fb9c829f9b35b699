// A small in-memory dataset over the dataset base: rows of native field values, a cursor
// index, and a row id as bookmark. It implements the engine hooks the simplest way, so the
// tests exercise the base's protocol (states, buffers, cursor re-sync, notifications).
#pragma once

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/DataSet.h"

namespace testing_ds {

using namespace platform;

// Plain fields live in the record buffer, while blob values stay outside it: changed ones wait in
// blobs_ until InternalPost puts them into the row. The cursor pos_ is an index into rows, but
// buffers and bookmarks name a row by its id, which stays valid when rows shift.
class MemoryDataSet : public TDataSet {
 public:
  // values runs parallel to defs_, one entry per field in the same order.
  struct Row {
    int id;
    std::vector<std::optional<std::string>> values;  // native bytes per field; nullopt = null
  };

  explicit MemoryDataSet(std::vector<TFieldDef> defs) : defs_(std::move(defs)) {
    int offset = kHeader;
    // A temporary field tells the native size of its type. A first field of 4 bytes has its null
    // flag at offset 5 and its value at 6 to 9, so the next slot starts at 10.
    for (auto& d : defs_) {
      TField probe(d.DataType, d.Name, d.Size);
      offsets_.push_back(offset);
      sizes_.push_back(probe.DataSize());
      offset += 1 + probe.DataSize();
    }
    recordSize_ = offset;
  }
  // Closing has to happen here: once the base destructor runs, virtual calls no longer reach this
  // class's InternalClose.
  ~MemoryDataSet() override { Close(); }

  // Rows put in directly bring their own ids. nextId_ takes no notice of them, and IndexOf stops
  // at the first match, so ids must stay distinct.
  std::vector<Row> rows;
  int posts = 0;
  bool failOpen = false;
  bool readOnly = false;

  // Appends a row through the dataset itself, values by field name as text.
  void Add(std::initializer_list<std::pair<const char*, const char*>> values) {
    Append();
    for (auto& [name, value] : values) FieldByName(name).SetAsString(value);
    Post();
  }

 protected:
  // Buffer: row id (4), bookmark flag (1), then per field a null flag and the native value.
  static constexpr int kHeader = 5;

  void InternalOpen() override {
    // Failing before open_ is set leaves IsCursorOpen false after a refused open.
    if (failOpen) DatabaseError("cannot open");
    open_ = true;
    pos_ = -1;
    SetBookmarkSize(4);
  }
  void InternalClose() override {
    open_ = false;
    blobs_.clear();
  }
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override {
    for (auto& d : defs_) AddFieldDef(d);
  }
  std::size_t RecordBufferSize() override { return std::size_t(recordSize_); }

  // Running off an end parks the cursor just outside the rows, so a step back from there lands on
  // the last or first row. In the remaining mode the cursor stays put, and doCheck chooses between
  // an exception and grError when it is on no row.
  TGetResult GetRecord(TRecordBuffer buf, TGetMode mode, bool doCheck) override {
    const int n = int(rows.size());
    if (mode == gmNext) {
      if (pos_ + 1 >= n) {
        pos_ = n;
        return grEOF;
      }
      ++pos_;
    } else if (mode == gmPrior) {
      if (pos_ - 1 < 0) {
        pos_ = -1;
        return grBOF;
      }
      --pos_;
    } else if (pos_ < 0 || pos_ >= n) {
      if (doCheck) DatabaseError("No current record");
      return grError;
    }
    Load(buf, rows[std::size_t(pos_)]);
    blobs_.clear();
    return grOK;
  }
  void InternalFirst() override { pos_ = -1; }
  void InternalLast() override { pos_ = int(rows.size()); }
  void InternalSetToRecord(TRecordBuffer buf) override { pos_ = IndexOf(LoadI32(buf)); }

  void InternalInitRecord(TRecordBuffer buf) override {
    std::memset(buf, 0, std::size_t(recordSize_));
    // No row made by InternalPost has id -1, as those count up from 1, so blob lookups for a new
    // record find no stored value.
    StoreI32(buf, -1);
    blobs_.clear();
  }
  void InternalPost() override {
    TDataSet::InternalPost();
    TRecordBuffer buf = ActiveBuffer();
    Row row{State() == dsEdit ? LoadI32(buf) : nextId_++, {}};
    for (std::size_t i = 0; i < defs_.size(); ++i) {
      const std::uint8_t* slot = buf + offsets_[i];
      if (IsBlobType(defs_[i].DataType)) {
        // The buffer holds no blobs, so an untouched one must be fetched from the old row during
        // an edit, or posting would lose it. An empty blob is stored as null.
        std::optional<std::string> v;
        if (auto it = blobs_.find(int(i)); it != blobs_.end())
          v = it->second;
        else if (State() == dsEdit)
          v = rows[std::size_t(pos_)].values[i];
        row.values.push_back(v && !v->empty() ? v : std::nullopt);
      } else if (slot[0]) {
        row.values.emplace_back(std::string(reinterpret_cast<const char*>(slot + 1), std::size_t(sizes_[i])));
      } else {
        row.values.emplace_back();
      }
    }
    if (State() == dsEdit) {
      rows[std::size_t(pos_)] = row;
    } else if (GetBookmarkFlag(buf) == bfEOF || pos_ < 0 || pos_ >= int(rows.size())) {
      rows.push_back(row);
      pos_ = int(rows.size()) - 1;
    } else {
      rows.insert(rows.begin() + pos_, row);
    }
    blobs_.clear();
    ++posts;
  }
  void InternalCancel() override { blobs_.clear(); }
  void InternalDelete() override {
    rows.erase(rows.begin() + pos_);
    // Deleting the last row moves the cursor to the one before it, or to -1 when none is left.
    if (pos_ >= int(rows.size())) pos_ = int(rows.size()) - 1;
  }

  void GetBookmarkData(TRecordBuffer buf, void* data) override { std::memcpy(data, buf, 4); }
  void SetBookmarkData(TRecordBuffer buf, const void* data) override { std::memcpy(buf, data, 4); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buf) override { return TBookmarkFlag(buf[4]); }
  void SetBookmarkFlag(TRecordBuffer buf, TBookmarkFlag f) override { buf[4] = std::uint8_t(f); }
  void InternalGotoBookmark(const void* bookmark) override {
    // The lookup result is checked before pos_ changes, so a failed jump leaves the cursor where
    // it was.
    const int at = IndexOf(LoadI32(bookmark));
    if (at < 0) DatabaseError("The bookmarked record is unavailable or deleted");
    pos_ = at;
  }
  int GetRecordCount() override { return int(rows.size()); }
  int GetRecNo() override {
    if (IsEmpty() || State() == dsInsert) return -1;
    return IndexOf(LoadI32(ActiveBuffer())) + 1;
  }
  bool GetCanModify() override { return !readOnly; }

 public:
  // The size test comes first because LoadI32 reads four bytes.
  bool BookmarkValid(const TBookmark& b) override { return b.size() == 4 && IndexOf(LoadI32(b.data())) >= 0; }
  // A null dest just asks whether the field has a value. For a blob that is the sole answer: its
  // content comes through CreateBlobStream, and dest is not written.
  bool GetFieldData(TField& field, void* dest) override {
    TRecordBuffer buf = StateBuffer();
    if (!buf) return false;
    const std::size_t i = std::size_t(field.FieldNo() - 1);
    if (IsBlobType(field.DataType())) {
      if (auto it = blobs_.find(int(i)); it != blobs_.end()) return !it->second.empty();
      const int at = IndexOf(LoadI32(buf));
      return at >= 0 && rows[std::size_t(at)].values[i].has_value();
    }
    const std::uint8_t* slot = buf + offsets_[i];
    if (!slot[0]) return false;
    if (dest) std::memcpy(dest, slot + 1, std::size_t(sizes_[i]));
    return true;
  }
  void SetFieldData(TField& field, const void* src) override {
    const TDataSetState s = State();
    if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsFilter)
      DatabaseError("Dataset not in edit or insert mode");
    std::uint8_t* slot = StateBuffer() + offsets_[std::size_t(field.FieldNo() - 1)];
    const std::size_t n = std::size_t(sizes_[std::size_t(field.FieldNo() - 1)]);
    // A null src makes the field null, and its old bytes are zeroed as well.
    slot[0] = src ? 1 : 0;
    if (src)
      std::memcpy(slot + 1, src, n);
    else
      std::memset(slot + 1, 0, n);
  }

  std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode) override {
    const int i = field.FieldNo() - 1;
    std::string value;
    // A pending change wins over the stored row, so a reader sees what was written since the edit
    // began.
    if (auto it = blobs_.find(i); it != blobs_.end()) {
      value = it->second;
    } else if (TRecordBuffer buf = StateBuffer()) {
      const int at = IndexOf(LoadI32(buf));
      if (at >= 0 && rows[std::size_t(at)].values[std::size_t(i)])
        value = *rows[std::size_t(at)].values[std::size_t(i)];
    }
    if (mode != TBlobStreamMode::bmRead && State() != dsEdit && State() != dsInsert)
      DatabaseError("Dataset not in edit or insert mode");
    if (mode == TBlobStreamMode::bmWrite) value.clear();
    return std::make_unique<BlobStream>(*this, field, std::move(value), mode != TBlobStreamMode::bmRead);
  }

 private:
  // Works on a copy of the value and hands it back on destruction, so a change shows up once the
  // stream is gone. The stream holds references, so dataset and field must outlive it.
  class BlobStream : public TMemoryStream {
   public:
    BlobStream(MemoryDataSet& ds, TField& f, std::string v, bool writable)
        : TMemoryStream(std::move(v)), ds_(ds), field_(f), writable_(writable) {}
    std::size_t Write(const void* b, std::size_t n) override {
      if (!writable_) DatabaseError("read-only blob stream");
      written_ = true;
      return TMemoryStream::Write(b, n);
    }
    ~BlobStream() override {
      // A writable stream stores its content even without a Write: opened with bmWrite, which
      // starts empty, and closed again, it clears the field.
      if (!written_ && !writable_) return;
      ds_.blobs_[field_.FieldNo() - 1] = Data();
      ds_.NotifyFieldChange(field_);
    }

   private:
    MemoryDataSet& ds_;
    TField& field_;
    bool writable_;
    bool written_ = false;
  };

  int IndexOf(int id) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].id == id) return int(i);
    return -1;
  }
  // Copies the full native size, so a stored value must have at least that many bytes.
  // InternalPost cuts them to exactly that. Null fields keep the zero flag from the memset.
  void Load(TRecordBuffer buf, const Row& row) {
    std::memset(buf, 0, std::size_t(recordSize_));
    StoreI32(buf, row.id);
    buf[4] = bfCurrent;
    for (std::size_t i = 0; i < defs_.size(); ++i) {
      if (IsBlobType(defs_[i].DataType) || !row.values[i]) continue;
      buf[offsets_[i]] = 1;
      std::memcpy(buf + offsets_[i] + 1, row.values[i]->data(), std::size_t(sizes_[i]));
    }
  }

  std::vector<TFieldDef> defs_;
  std::vector<int> offsets_, sizes_;
  int recordSize_ = kHeader;
  bool open_ = false;
  int pos_ = -1;
  int nextId_ = 1;
  // Unposted blob values by zero-based field index, which is FieldNo() - 1. An empty string here
  // means the field was cleared, while a missing entry means it was not touched.
  std::map<int, std::string> blobs_;
};

}  // namespace testing_ds
