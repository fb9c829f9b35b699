// The dataset base class: the state machine, the record buffers, the field list, the events
// and the navigation and editing protocol that the application uses on every table. Engines
// derive from it and implement the hooks in the protected section; the base decides when
// each hook runs, so both engines behave alike towards the application and the views.
//
// The base keeps one active record buffer (the record under the cursor) and fetches into a
// spare buffer, which becomes active only when the fetch succeeds; a failed move therefore
// never disturbs the current record. Whether the engine's own cursor still stands on the
// active record is tracked, and the cursor is put back (InternalSetToRecord) before any
// operation that relies on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Exception.h"
#include "platform/Field.h"
#include "platform/Stream.h"
#include "platform/Variant.h"

namespace platform {

class TDataSource;

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

enum TGetMode { gmCurrent, gmNext, gmPrior };
enum TGetResult { grOK, grBOF, grEOF, grError };
// Where a buffer stands: on a record, or on a new record inserted before the cursor or
// appended at the end.
enum TBookmarkFlag { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

struct TLocateOptions {
  bool CaseInsensitive = false;  // loCaseInsensitive
  bool PartialKey = false;       // loPartialKey: the value matches a prefix of the field
};
inline constexpr TLocateOptions loNone{};
inline constexpr TLocateOptions loCaseInsensitive{true, false};
inline constexpr TLocateOptions loPartialKey{false, true};
inline constexpr TLocateOptions loCaseInsensitivePartialKey{true, true};

struct TFilterOptions {
  bool CaseInsensitive = false;   // foCaseInsensitive
  bool NoPartialCompare = false;  // foNoPartialCompare
};

// Notifications a dataset sends to its data sources.
enum TDataEvent {
  deFieldChange,      // a field of the current record was assigned (field given)
  deRecordChange,     // the current record's values changed as a whole
  deDataSetChange,    // the records shown may all have changed (open, first, post, ...)
  deDataSetScroll,    // the cursor moved
  deLayoutChange,     // the field list changed
  deUpdateRecord,     // views must write their pending input into the fields
  deUpdateState,      // the state changed
  deCheckBrowseMode,  // about to leave edit or insert state
};

// Opaque bookmark bytes (BookmarkSize of them); empty means "no bookmark".
using TBookmark = std::string;
using TRecordBuffer = std::uint8_t*;

class TDataSet {
 public:
  using Event = std::function<void(TDataSet&)>;
  using FilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;

  TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;
  // Derived classes close themselves in their destructor (the hooks are gone by the time
  // this one runs); this one only detaches data sources and frees fields.
  virtual ~TDataSet();

  // --- Opening and state
  void Open();
  void Close();
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool v) { v ? Open() : Close(); }
  TDataSetState State() const { return state_; }
  bool Modified() const { return modified_; }

  // --- Navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Returns the number of records actually moved over (negative backwards).
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return !hasRecord_ && state_ != dsInsert; }
  int RecordCount() { return GetRecordCount(); }
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int n) { InternalSetRecNo(n); }
  bool IsSequenced() { return GetIsSequenced(); }
  bool CanModify() { return GetCanModify(); }
  // Reads the current record again from the engine (after outside changes).
  void Refresh();
  // Re-reads the current record (or its neighbour when it is gone) and tells the views.
  void Resync();

  // --- Editing
  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  // A whole new record in one step: values[i] goes to field i (an empty variant leaves the
  // field as the new record has it, a null one clears it), then the record is written through
  // InternalAddRecord. The cursor ends on the new record.
  void AppendRecord(const std::vector<Variant>& values) { AddRecord(values, true); }
  void InsertRecord(const std::vector<Variant>& values) { AddRecord(values, false); }
  // Posts a pending edit when fields were changed, else cancels it; views write their
  // pending input first.
  void CheckBrowseMode();
  // Views write pending input into the fields (deUpdateRecord).
  void UpdateRecord();

  // --- Search
  // keyFields: names separated by ";" (case-insensitive). values: one value for one field,
  // an array with one element per field for several. Engines override; the base scans the
  // records in order and compares the fields' text.
  virtual bool Locate(std::string_view keyFields, const Variant& values, TLocateOptions options);
  // Finds like Locate with an exact match, leaves the cursor where it is and returns the
  // result fields' values (one value, or an array for several names; null when none).
  virtual Variant Lookup(std::string_view keyFields, const Variant& values, std::string_view resultFields);

  // Find operations: move to the first, next, prior or last record that passes the filter,
  // also while Filtered is off; the result says whether such a record was reached. The base
  // moves without a filter; engines with filters override FindRecord.
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  virtual bool FindRecord(bool restart, bool goForward);

  // --- Bookmarks
  int BookmarkSize() const { return bookmarkSize_; }
  // Empty when there is no current record.
  TBookmark GetBookmark();
  // Raises EDatabaseError when the engine cannot go there.
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  // 0 when both name the same record (or both are empty), non-zero otherwise.
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // --- Fields
  // Fields added before Open are persistent: the dataset binds them to the table's columns
  // instead of creating its own. Fields it created itself are freed at Close.
  TField& AddField(std::unique_ptr<TField> field);
  int FieldCount() const { return int(fields_.size()); }
  TField& Field(int index) const { return *fields_.at(std::size_t(index)); }
  const std::vector<std::unique_ptr<TField>>& Fields() const { return fields_; }
  // Case-insensitive; FindField returns null, FieldByName raises "Field '%s' not found".
  TField* FindField(std::string_view name) const;
  TField& FieldByName(std::string_view name) const;
  // The data field bound to column fieldNo (from 1), or null.
  TField* FieldByNumber(int fieldNo) const;
  // Names separated by ";"; each must exist.
  std::vector<TField*> GetFieldList(std::string_view names) const;
  bool DefaultFields() const { return defaultFields_; }
  const std::vector<TFieldDef>& FieldDefs() const { return fieldDefs_; }
  // Fills FieldDefs from the engine, also while closed.
  void UpdateFieldDefs();
  Variant FieldValues(std::string_view name) const { return FieldByName(name).AsVariant(); }

  // --- Blobs
  // The engine's stream over a blob field of the current record.
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);

  // --- Filtering. Closed, or on an engine that does not filter by itself, the values are only
  // stored. On an open dataset whose engine filters (FiltersItself), a change posts a pending
  // edit, prepares the filter anew and goes to the first record it lets through: switching
  // Filtered always, the text or options only while Filtered, OnFilterRecord only while Filtered
  // (set even when that fails). A filter that cannot be prepared raises and leaves the old value.
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool v);
  const AnsiString& Filter() const { return filterText_; }
  virtual void SetFilter(std::string_view text);
  TFilterOptions FilterOptions() const { return filterOptions_; }
  virtual void SetFilterOptions(TFilterOptions o);
  const FilterRecordEvent& OnFilterRecord() const { return onFilterRecord_; }
  virtual void SetOnFilterRecord(FilterRecordEvent e);

  // --- Views
  // While disabled the views hear nothing; enabling again tells them everything changed.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  // Called by TField after each assignment and by engine blob streams when they were
  // written: marks the record modified and tells the views.
  void NotifyFieldChange(TField& field);

  // --- Events
  Event BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  Event BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  Event BeforePost, AfterPost, BeforeCancel, AfterCancel;
  Event BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  Event OnNewRecord, OnCalcFields;
  bool AutoCalcFields = true;

  // --- For fields and engines
  // The buffer field values are read from and written to in the current state: the active
  // buffer in browse (null when empty), edit, insert and new-value state; the buffer given to
  // SetTempState in calc-fields, filter and old-value state; KeyBuffer() in set-key state.
  TRecordBuffer StateBuffer();
  TRecordBuffer ActiveBuffer() { return buffers_.empty() ? nullptr : buffers_[kActive].data(); }
  // Engine hooks called by TField; public so that fields of any dataset can reach them.
  virtual bool GetFieldData(TField& field, void* buffer) = 0;
  virtual void SetFieldData(TField& field, const void* buffer) = 0;

  // Raises "Cannot perform this operation on a closed dataset".
  void CheckActive() const;
  // Raises "Cannot perform this operation on an open dataset".
  void CheckInactive() const;

 protected:
  // ===== Hooks engines implement =====

  // Open the table, fill the field definitions (InitFieldDefs), set the bookmark size. An
  // exception leaves the dataset closed (InternalClose runs when IsCursorOpen says so).
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  // Fill fieldDefs via AddFieldDef; while closed the engine may open the table briefly.
  virtual void InternalInitFieldDefs() = 0;
  // Bytes of one record buffer, asked once the table is open.
  virtual std::size_t RecordBufferSize() = 0;

  // Copy the current, next or prior record into buffer. grBOF / grEOF at the ends; grError
  // when gmCurrent finds no record (raise instead when doCheck is set).
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  // Put the cursor before the first / after the last record; the next fetch (gmNext /
  // gmPrior) reads that record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // Move the cursor to the record held in buffer.
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;

  // A new, empty record (defaults applied) in buffer.
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalEdit() {}
  // Write the active buffer: update in dsEdit, insert in dsInsert (the bookmark flag says
  // bfEOF for an append). The base checks required fields; engines with their own rule
  // override without calling it. An exception leaves the dataset in its edit state.
  virtual void InternalPost() { CheckRequiredFields(); }
  virtual void InternalCancel() {}
  // Write the record AppendRecord/InsertRecord built in buffer (the active buffer, state
  // dsInsert); the default posts it like any insert.
  virtual void InternalAddRecord(TRecordBuffer /*buffer*/, bool /*append*/) { InternalPost(); }
  virtual void InternalDelete() = 0;
  virtual void InternalRefresh() {}

  // Bookmarks: BookmarkSize bytes stored in the record buffer, and the buffer's flag.
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  // Move the cursor to the bookmarked record; raise EDatabaseError when it is gone.
  virtual void InternalGotoBookmark(const void* bookmark) = 0;

  virtual int GetRecordCount() = 0;
  // Position of the current record from 1; below 1 when there is none.
  virtual int GetRecNo() { return -1; }
  // The default moves by n - RecNo.
  virtual void InternalSetRecNo(int n);
  virtual bool GetIsSequenced() { return true; }
  virtual bool GetCanModify() { return true; }
  // Set-key state's buffer (engines with key searches or ranges).
  virtual TRecordBuffer KeyBuffer() { return nullptr; }
  // Clear the calculated-field area of buffer before OnCalcFields runs.
  virtual void ClearCalcFields(TRecordBuffer /*buffer*/) {}
  // Engines that filter by themselves (see SetFiltered): PrepareFilter makes the expression of
  // Filter and FilterOptions ready, raising for a text it cannot read; RefilterAndFirst applies
  // the filter state as it now is and moves to the first record.
  virtual bool FiltersItself() const { return false; }
  virtual void PrepareFilter() {}
  virtual void RefilterAndFirst() {}

  // ===== Services for engines =====

  // Reads the field definitions (InternalInitFieldDefs), creates the default fields when none
  // were added before Open, and binds every field to its column ("Field '%s' not found" for a
  // persistent field the table lacks). The base does this right after InternalOpen; an engine
  // that checks its fields while opening calls it itself from InternalOpen.
  void CreateAndBindFields();
  void AddFieldDef(TFieldDef def);
  void ClearFieldDefs() { fieldDefs_.clear(); }
  void SetBookmarkSize(int n) { bookmarkSize_ = n; }
  // Bytes the calculated fields need (flag byte + data each), known after Open.
  int CalcFieldsSize() const { return calcFieldsSize_; }
  // Runs OnCalcFields for buffer in calc-fields state (engines call it after each fetch).
  void GetCalcFields(TRecordBuffer buffer);
  // Required fields that are null: EDatabaseError "Field '%s' must have a value".
  void CheckRequiredFields();

  void SetState(TDataSetState state);
  // Enter a temporary state whose field reads and writes go to buffer; returns the state to
  // give back to RestoreState. Views are not told.
  TDataSetState SetTempState(TDataSetState state, TRecordBuffer buffer);
  void RestoreState(TDataSetState old);
  // What Lookup hands back: the fields' values as read from buffer (in filter state), null for
  // no fields, the value itself for one, an array for several.
  Variant FieldValuesIn(TRecordBuffer buffer, const std::vector<TField*>& fields);

  void DataEvent(TDataEvent event, TField* field = nullptr);
  // The engine's cursor no longer stands on the active record.
  void CursorPosChanged() { cursorInSync_ = false; }
  // Move the engine's cursor back onto the active record if it left it.
  void UpdateCursorPos();
  // Drop the active record; Eof and Bof both true.
  void ClearBuffers();
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }
  // The spare buffer the base fetches into (engines may use it as scratch between calls).
  TRecordBuffer SpareBuffer() { return buffers_.empty() ? nullptr : buffers_[kSpare].data(); }

 private:
  friend class TDataSource;
  friend class TField;
  // Active record, fetch target, the record before an insert, the record before an edit, and
  // the scan buffer of the generic Locate.
  enum { kActive = 0, kSpare = 1, kBackup = 2, kOldValue = 3, kSearch = 4, kBufferCount = 5 };
  class TempStateGuard;

  void Fire(const Event& e) {
    if (e) e(*this);
  }
  void UnbindFields() noexcept;
  Variant ReadOldValue(TField& field);
  bool Resync(bool exact);
  // Fetch into the spare buffer; on success it becomes the active record.
  bool Fetch(TGetMode mode);
  void BeginInsertAppend();
  void EndInsertAppend();
  void AddRecord(const std::vector<Variant>& values, bool append);
  void RestoreBeforeInsert();
  // Scans from the first record; on a match either moves there or reads resultFields.
  bool ScanFor(std::string_view keyFields, const Variant& values, TLocateOptions options, bool move,
               std::string_view resultFields, Variant* result);
  bool MatchesCurrent(const std::vector<TField*>& fields, const Variant& values, TLocateOptions options);
  void AttachSource(TDataSource* source);
  void DetachSource(TDataSource* source);

  TDataSetState state_ = dsInactive;
  TDataSetState notifiedState_ = dsInactive;
  std::vector<TRecordBuffer> tempBuffers_;
  bool fieldsBound_ = false;
  std::vector<std::vector<std::uint8_t>> buffers_;
  bool hasRecord_ = false;
  bool backupHasRecord_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool cursorInSync_ = false;
  bool modified_ = false;
  int bookmarkSize_ = 0;
  int calcFieldsSize_ = 0;
  int disableCount_ = 0;
  bool changedWhileDisabled_ = false;
  TDataSetState stateWhenDisabled_ = dsInactive;

  std::vector<TFieldDef> fieldDefs_;
  std::vector<std::unique_ptr<TField>> fields_;
  bool defaultFields_ = true;

  bool filtered_ = false;
  AnsiString filterText_;
  TFilterOptions filterOptions_;
  FilterRecordEvent onFilterRecord_;

  std::vector<TDataSource*> sources_;
};

// Raises EDatabaseError with the text; the platform's DatabaseError.
[[noreturn]] void DatabaseError(const std::string& message);

}  // namespace platform
