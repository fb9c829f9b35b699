// TNarwe: the dataset through which the program uses flat tables. It owns the facade (and
// through it the engine), maps the engine's records onto the dataset's record buffers, its
// field descriptors onto fields, its indexes onto index definitions, its cursor onto the
// dataset's navigation and its blob caches onto blob streams; it also owns the expression
// filter and the master link.
//
// Record buffer, L = record length, C = bytes of the calculated fields:
//   0 .. L-1        image of the engine record (status bytes and field data)
//   L               spare
//   L+1 .. L+C      calculated fields: per field a present flag byte, then its data
//   L+C+1 .. +4     int32 position of the record in the current order, from 1
//   L+C+5           update mark: 0 none, 1 being edited, 2 deleted
//   L+C+6           bookmark flag
//   L+C+7, L+C+8    not used
//   L+C+9 .. +16    bookmark: the record number, twice (two int32)
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flat/filter/ExprFilter.h"
#include "flat/usNarweIface.h"
#include "platform/DataSet.h"
#include "platform/DataSource.h"

namespace flat {

struct TNarweIndexDef {
  std::string Name;
  std::string Fields;  // key field names joined by ";"
  bool Primary = false;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TNarwe : public platform::TDataSet {
 public:
  TNarwe();
  ~TNarwe() override;

  // Published properties.
  const std::string& TableName() const { return tableName_; }
  // Only while closed; another name also clears IndexName.
  void SetTableName(const std::string& name);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  // While open the engine's current index name; empty means index 0.
  std::string IndexName() const;
  // Raises EDatabaseError "<name> is not a valid index name" for a name no index has.
  void SetIndexName(const std::string& name);
  int OpenRetryCount() const { return openRetryCount_; }
  void SetOpenRetryCount(int n) { openRetryCount_ = n; }
  std::string About() const { return "V5.2"; }

  // Master-detail: the detail shows the records whose leading index fields equal the
  // master's fields (names joined by ";").
  void SetMasterSource(platform::TDataSource* source);
  platform::TDataSource* MasterSource() const;
  void SetMasterFields(const std::string& fields);
  const std::string& MasterFields() const { return masterFields_; }

  // Index information of the open table.
  std::vector<TNarweIndexDef> IndexDefs() const;
  // The current index's field names, each followed by ";".
  std::string IndexFieldNames() const;
  bool IsIndexField(const platform::TField& field) const;

  // Posts a pending edit, removes every record, goes to the first (none).
  void EmptyTable();
  // Range of the current index from texts (one per leading key field); used by the master
  // link. Null texts: "", "Nil", "Null", "NIL", "NULL".
  void ApplyRange(const std::vector<std::string>& start, const std::vector<std::string>& end);
  void CancelRange();

  bool Locate(std::string_view keyFields, const platform::Variant& values,
              platform::TLocateOptions options) override;
  platform::Variant Lookup(std::string_view keyFields, const platform::Variant& values,
                           std::string_view resultFields) override;

  // Moves to the first, next, prior or last record passing the filter; while Filtered is off
  // the filter is switched on for this one move.
  bool FindRecord(bool restart, bool goForward) override;

  bool BookmarkValid(const platform::TBookmark& bookmark) override;
  int CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) override;

  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField& field,
                                                      platform::TBlobStreamMode mode) override;


  bool GetFieldData(platform::TField& field, void* buffer) override;
  void SetFieldData(platform::TField& field, const void* buffer) override;

  // For the blob stream and tools.
  TnrwIFace& Iface() { return *iface_; }
  std::int32_t RecordLength() const { return recordLength_; }
  // Record number (first bookmark word) of a record buffer, -1 for a new record.
  std::int32_t BufferRecordNo(const std::uint8_t* buffer) const;
  bool InFilterState() const { return State() == platform::dsFilter; }
  void FieldWrittenByStream(platform::TField& field) { NotifyFieldChange(field); }

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override;
  void InternalInitFieldDefs() override;
  std::size_t RecordBufferSize() override;
  platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(platform::TRecordBuffer buffer) override;
  void InternalInitRecord(platform::TRecordBuffer buffer) override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void GetBookmarkData(platform::TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(platform::TRecordBuffer buffer, const void* data) override;
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) override;
  void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override;
  void InternalGotoBookmark(const void* bookmark) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  // Goes straight to the position through the index instead of fetching every record between.
  void InternalSetRecNo(int n) override;
  bool GetIsSequenced() override { return !Filtered(); }
  bool GetCanModify() override;
  platform::TRecordBuffer KeyBuffer() override { return keyBuffers_[0].data(); }
  void ClearCalcFields(platform::TRecordBuffer buffer) override;

 private:
  class FilterFields;
  class MasterLink;

  // Offsets behind the record image.
  std::size_t CalcStart() const { return std::size_t(recordLength_) + 1; }
  std::size_t InfoStart() const { return std::size_t(recordLength_) + 1 + std::size_t(CalcFieldsSize()); }
  std::size_t PositionAt() const { return InfoStart(); }
  std::size_t UpdateMarkAt() const { return InfoStart() + 4; }
  std::size_t BookmarkFlagAt() const { return InfoStart() + 5; }
  std::size_t BookmarkAt() const { return InfoStart() + 8; }

  void CheckFieldsAgainstTable();
  void CopyConstraints();
  void SelectIndexByName(const std::string& name);
  // Prepares the expression and tells the engine which filters are active.
  void PrepareFilter() override;
  void ApplyFilterToEngine(bool on);
  void RefilterAndFirst() override;
  bool FiltersItself() const override { return true; }
  // Initialises a record buffer as a new record: zeros, defaults, the master's values.
  void InitRecordImage(std::uint8_t* buffer);
  void FillFromEngine(std::uint8_t* buffer);
  bool EvaluateExpression(const std::uint8_t* image);
  bool EvaluateOnFilterRecord(const std::uint8_t* image);
  // Resolves Locate fields and fills the filter buffer with the values; false when a value
  // cannot be held by its field (then no record can match).
  bool PrepareSearch(std::string_view keyFields, const platform::Variant& values,
                     platform::TLocateOptions options, std::vector<int>& fieldNos, int& partialLength);
  void MasterChanged();

  std::unique_ptr<TnrwIFace> iface_;
  std::string tableName_;
  std::string indexName_;
  bool readOnly_ = false;
  int openRetryCount_ = 0;
  bool canModify_ = false;
  std::int32_t recordLength_ = 0;
  std::int32_t savedPosition_ = -1;
  std::int32_t savedRecord_ = -1;
  int positioning_ = 0;  // 0 none, 1 after First, 2 after Last
  bool filterSetupPending_ = false;
  TExprFilter exprFilter_;
  std::unique_ptr<FilterFields> filterFields_;
  std::vector<std::uint8_t> filterBuffer_;
  std::vector<std::uint8_t> keyBuffers_[2];
  std::string masterFields_;
  std::unique_ptr<MasterLink> masterLink_;
  std::vector<std::string> masterValues_;
};

}  // namespace flat
