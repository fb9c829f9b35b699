// The table engine: the definition, the record file (through TnrwRecMgr), the indexes and the
// blob file of one table, kept in step by insert, update, delete and empty.
//
// Sharing between programs rests on the definition file alone: it stays open from OpenTable
// to CloseTable, deny-write, so a table has one writer or many readers. The other files are
// opened without sharing restrictions.
//
// The cursor here is the minimum the write operations need (current index, current record,
// work buffer 0 reloaded on every move). The ranges, filters and ordinals of the dataset
// layer build on the protected Cursor* hooks, which the write operations call at the points
// where the cursor has to follow them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "flat/usNarweBlob.h"
#include "flat/usNarweDef.h"
#include "flat/usNarweIdx.h"
#include "flat/usNarweRecMgr.h"
#include "flat/usNarweRecord.h"
#include "platform/File.h"

namespace flat {

// How OpenTable opens the definition file.
enum class TnrwOpenMode {
  ReadShareAll,        // read-only, other programs may do anything (form designer)
  ReadDenyWrite,       // read-only, refuses other writers
  ReadWriteDenyWrite,  // writable, refuses other writers
};

// OpenTable results.
inline constexpr int kOpenOk = 0;
inline constexpr int kOpenDefinitionLocked = -1;  // definition file cannot be opened
inline constexpr int kOpenBadDefinition = -2;
inline constexpr int kOpenNoRecordFile = -3;
inline constexpr int kOpenBadIndex = -4;
inline constexpr int kOpenBadData = -5;          // blob file, table information, free chain
inline constexpr int kOpenCompactionFailed = -6;  // also: cursor could not be set up

inline constexpr int kOpenRetryDelayMs = 200;
// Free records gathered at open from which the record file is compacted.
inline constexpr std::size_t kCompactFreeRecords = 21;

class TnrwDBEng : public TnrwRecMgr, private TRecordReader {
 public:
  TnrwDBEng();
  ~TnrwDBEng() override;

  // 0 or one of the negative codes above; never throws. A failed open leaves the table closed.
  int OpenTable(const std::string& tableName, TnrwOpenMode mode, int retryCount);
  void CloseTable();
  bool Active() const { return active_; }
  bool ReadOnlyTable() const { return readOnlyTable_; }
  const std::string& TableName() const { return tableName_; }
  // Text of the last ENarweDBError the engine raised (also the limit texts of OpenTable).
  const std::string& LastErrorText() const { return lastError_; }

  const TTableDef& Def() const { return def_; }
  int FieldCount() const { return def_.FieldCount(); }
  int IndexCount() const { return def_.IndexCount(); }
  const TFieldDesc& FieldDesc(int f) const { return def_.Fields.at(std::size_t(f)); }
  const TIndexDesc& IndexDesc(int k) const { return def_.Indexes.at(std::size_t(k)); }
  int FindIndex(std::string_view name) const { return def_.FindIndex(name); }
  int AutoIncField() const { return autoIncField_; }
  int Version10() const { return def_.Version10; }

  std::int32_t LiveRecordCount() const { return RecordCount() - std::int32_t(FreeList().size()); }
  const TTableInfo& Info() const { return info_; }
  TNarweIndex& Indexes() { return indexes_; }
  TBlobFile& Blobs() { return blobFile_; }

  // Write operations. Insert and update take the record from work buffer 0 (update: work
  // buffer 5 holds the old image, read again from the file); delete removes the current
  // record. A failed write leaves the files in the state reached and the cursor on the
  // record the current index points at.
  void InsertRecord();
  void UpdateRecord();
  void DeleteRecord();
  void EmptyTable();

  // Blob caches, one per blob field. LoadBlobCache gives none for a field that is not a
  // blob field.
  TBlob* LoadBlobCache(int field, const std::uint8_t* record, std::int32_t recNo);
  TBlob* BlobCache(int field);
  void ResetBlobCaches();
  // Writes every changed cache into the blob file and the references into record; returns
  // the number of references changed.
  int WriteChangedBlobs(std::int32_t recNo, std::uint8_t* record);
  void FreeRecordBlobs(const std::uint8_t* record);
  // Compaction of the blob file moved a value's first block.
  void SetBlobReference(std::int32_t recNo, int field, std::int32_t pos);

  // Minimal cursor.
  std::int32_t CurrentRecord() const { return currentRecord_; }
  int CurrentIndexNo() const { return indexes_.IsOpen() ? indexes_.CurrentIndexNo() : 0; }
  // Puts the cursor on record recNo (found in the current index) and reloads; false when
  // the record cannot be read or is not in the index.
  bool GoToRecord(std::int32_t recNo);
  // Selects index k with the whole table as range and goes to its first record.
  void SelectIndex(int k);
  // Reads the current record into work buffer 0 (zeros without one) and resets the caches.
  void Reload();

 protected:
  // Cursor hooks. The defaults keep the cursor on a record of the current index.
  virtual void CursorReset();                      // whole table, first record
  virtual bool CursorRangeEmpty();                 // update/delete refuse an empty range
  virtual void CursorAfterInsert(std::int32_t recNo);
  virtual void CursorAfterUpdate(std::int32_t recNo, bool currentKeyChanged);
  virtual void CursorAfterDelete(std::int32_t recNo);
  virtual void CursorAfterFailure();               // back on the record the index points at
  virtual void FilterRecordWritten(std::int32_t /*recNo*/) {}
  virtual void FilterRecordDeleted(std::int32_t /*recNo*/) {}
  virtual void FilterOff() {}
  virtual void FilterClear() {}

  [[noreturn]] void RaiseDB(const char* text);
  void SetCurrentRecord(std::int32_t recNo) { currentRecord_ = recNo; }

 private:
  [[noreturn]] void RethrowFailedWrite();  // only from inside a catch block
  // TRecordReader
  void ReadIndexedRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) override;
  std::int32_t IndexedRecordCount() override;

  bool CompactRecordFile();
  void WriteTableInfo();
  std::span<std::uint8_t> WorkSpan(int i) { return {Work(i), std::size_t(RecordLength())}; }
  void ForgetIfCached(std::int32_t n);

  std::string tableName_;
  std::unique_ptr<platform::File> defFile_;
  TnrwOpenMode openMode_ = TnrwOpenMode::ReadDenyWrite;
  bool active_ = false;
  bool readOnlyTable_ = true;
  bool freeLoaded_ = false;
  TTableDef def_;
  int autoIncField_ = -1;
  TTableInfo info_;
  TNarweIndex indexes_;
  TBlobFile blobFile_;
  std::vector<TBlob> blobs_;  // one per blob field, in field order
  std::int32_t currentRecord_ = -1;
  std::string lastError_;
};

}  // namespace flat
