// The facade through which the flat-table dataset reaches its engine. It owns the engine and
// forwards each call, so the dataset depends on this one interface only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "flat/usNarweCursor.h"

namespace flat {

// Wraps one TnrwDBCursor, created with the object and destroyed with it, and passes table, record,
// blob, cursor and filter calls on to it. The engine pointer is the only state here, so whatever a
// call changes in the engine is what the next call works on. Exceptions from the engine reach the
// caller unchanged, except in ReadRecord, which turns them into a result.
class TnrwIFace {
 public:
  TnrwIFace() : eng_(std::make_unique<TnrwDBCursor>()) {}

  // Table.
  int OpenTable(const std::string& name, TnrwOpenMode mode, int retries) { return eng_->OpenTable(name, mode, retries); }
  void CloseTable() { eng_->CloseTable(); }
  bool Active() const { return eng_->Active(); }
  bool ReadOnlyTable() const { return eng_->ReadOnlyTable(); }
  const TTableDef& Def() const { return eng_->Def(); }
  int FieldCount() const { return eng_->FieldCount(); }
  int IndexCount() const { return eng_->IndexCount(); }
  const TFieldDesc& FieldDesc(int f) const { return eng_->FieldDesc(f); }
  const TIndexDesc& IndexDesc(int k) const { return eng_->IndexDesc(k); }
  int FindIndex(std::string_view name) const { return eng_->FindIndex(name); }
  int CurrentIndexNo() const { return eng_->CurrentIndexNo(); }
  std::int32_t RecordLength() const { return eng_->RecordLength(); }
  std::int32_t LiveRecordCount() const { return eng_->LiveRecordCount(); }

  // Records.
  std::uint8_t* CurrentBuffer() { return eng_->Work(TnrwRecMgr::wbCurrent); }
  // Like CurrentBuffer, this hands out a raw pointer obtained from the engine, so the caller must
  // not free it or use it after this object is gone.
  std::uint8_t* OldImageBuffer() { return eng_->Work(TnrwRecMgr::wbOldImage); }
  std::int32_t CurrentRecord() const { return eng_->CurrentRecord(); }
  void Reload() { eng_->Reload(); }
  // Reports a failed read as false instead of raising. Only Exception and types derived from it
  // are caught; anything else still passes on. Nothing here clears or restores the buffer after a
  // failure, so use its contents only when the result is true.
  bool ReadRecord(std::int32_t r, std::uint8_t* buffer) {
    try {
      eng_->ReadRecord(r, buffer);
      return true;
    } catch (const Exception&) {
      return false;
    }
  }
  void InsertRecord() { eng_->InsertRecord(); }
  void UpdateRecord() { eng_->UpdateRecord(); }
  void DeleteRecord() { eng_->DeleteRecord(); }
  void EmptyTable() { eng_->EmptyTable(); }

  // Blobs.
  TBlob* LoadBlobCache(int field, const std::uint8_t* record, std::int32_t recNo) {
    return eng_->LoadBlobCache(field, record, recNo);
  }
  void ResetBlobCaches() { eng_->ResetBlobCaches(); }

  // Cursor.
  void SelectIndex(int k) { eng_->SelectIndex(k); }
  void CancelRange() { eng_->CancelRange(); }
  void SetRange(const std::vector<std::string>& lower, const std::vector<std::string>& upper) {
    eng_->SetRange(lower, upper);
  }
  bool IsRangeEmpty() { return eng_->IsRangeEmpty(); }
  bool First() { return eng_->First(); }
  bool Last() { return eng_->Last(); }
  bool Next() { return eng_->Next(); }
  bool Prior() { return eng_->Prior(); }
  bool AtFirst() const { return eng_->AtFirst(); }
  bool AtLast() const { return eng_->AtLast(); }
  bool Found() const { return eng_->Found(); }
  std::int32_t RecPosition() { return eng_->RecPosition(); }
  std::int32_t MoveToPosition(std::int32_t n) { return eng_->MoveToPosition(n); }
  // Forwards to the engine's RangeRecordCount, not to LiveRecordCount, so the two counts offered
  // here come from different engine calls and should not be swapped.
  std::int32_t RecordCount() { return eng_->RangeRecordCount(); }
  bool GoToBookmark(std::int32_t r) { return eng_->GoToBookmark(r); }
  // The field list goes on as a non-const reference, so a caller that needs its original order or
  // contents should pass a copy.
  int FindLocateIndex(std::vector<int>& fields, bool caseInsensitive, bool allowDescending) {
    return eng_->FindLocateIndex(fields, caseInsensitive, allowDescending);
  }
  bool Locate(const std::vector<int>& fields, std::span<std::uint8_t> search, bool move, bool caseInsensitive,
              int partialLength, int index) {
    return eng_->Locate(fields, search, move, caseInsensitive, partialLength, index);
  }

  // Filter.
  void RegisterFilterCallbacks(TnrwDBCursor::TFilterCallback expression, TnrwDBCursor::TFilterCallback onFilter) {
    // Both callbacks arrive by value and are moved on, which spares a second copy of whatever they
    // capture. Registering and switching on are separate calls: see SetActiveFilters and
    // SwitchFilter.
    eng_->RegisterFilterCallbacks(std::move(expression), std::move(onFilter));
  }
  void SetActiveFilters(bool expression, bool onFilterRecord) { eng_->SetActiveFilters(expression, onFilterRecord); }
  void SwitchFilter(bool on) { eng_->SwitchFilter(on); }
  bool FilterIsOn() const { return eng_->FilterIsOn(); }

  // Direct access for calls not forwarded here. The reference is valid only as long as this object
  // keeps its engine.
  TnrwDBCursor& Engine() { return *eng_; }

 private:
  // Sole owner of the engine, which also makes the facade non-copyable.
  std::unique_ptr<TnrwDBCursor> eng_;
};

}  // namespace flat
