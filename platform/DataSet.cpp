/*
 * Keeps the state, record buffers, fields and event order of a dataset, while the Internal methods
 * and GetRecord do the access to the table itself. Fetch has GetRecord fill a spare buffer and
 * swaps it in as the active one; fields then reach a record through StateBuffer, whose answer
 * depends on the state. cursorInSync_ tells whether the engine's cursor stands on the active
 * record, and UpdateCursorPos restores that before position-dependent calls. Navigation passes
 * through CheckBrowseMode, which first posts or cancels a pending edit. Attached sources hear of
 * changes through DataEvent, which holds notices back while controls are disabled.
 */
#include "platform/DataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/DataSource.h"
#include "platform/Text.h"

namespace platform {

void DatabaseError(const std::string& message) {
  throw EDatabaseError(message);
}

// Restores the state (and its buffer) however the guarded code ends.
class TDataSet::TempStateGuard {
 public:
  TempStateGuard(TDataSet& ds, TDataSetState state, TRecordBuffer buffer)
      : ds_(ds), old_(ds.SetTempState(state, buffer)) {}
  ~TempStateGuard() { ds_.RestoreState(old_); }
  TempStateGuard(const TempStateGuard&) = delete;
  TempStateGuard& operator=(const TempStateGuard&) = delete;

 private:
  TDataSet& ds_;
  TDataSetState old_;
};

TDataSet::TDataSet() = default;

// The derived part is already destroyed here, so no engine method can be reached. Only the links
// are cut, so that a source living longer does not keep a pointer to this object.
TDataSet::~TDataSet() {
  for (TDataSource* s : sources_) {
    s->dataSet_ = nullptr;
    s->lastState_ = dsInactive;
  }
  sources_.clear();
}

// ---------------------------------------------------------------- opening and closing

void TDataSet::Open() {
  if (Active()) return;
  Fire(BeforeOpen);
  state_ = dsOpening;
  try {
    // InternalOpen may bind the fields itself by calling CreateAndBindFields; the flag shows
    // afterwards whether it still has to be done.
    fieldsBound_ = false;
    InternalOpen();
    if (!fieldsBound_) CreateAndBindFields();
    // The size is asked for only after binding, because calcFieldsSize_ is not known earlier.
    const std::size_t size = RecordBufferSize();
    buffers_.assign(kBufferCount, std::vector<std::uint8_t>(size, 0));
    state_ = dsBrowse;
    ClearBuffers();
    InternalFirst();
    Fetch(gmNext);
    // Fetch clears both end flags when it gets a record, so bof_ is set after it. In an empty
    // table both stay true from ClearBuffers.
    bof_ = true;
  } catch (...) {
    try {
      if (IsCursorOpen()) InternalClose();
    } catch (...) {
      // The open failure is what the caller needs to hear about.
    }
    buffers_.clear();
    hasRecord_ = false;
    UnbindFields();
    state_ = dsInactive;
    throw;
  }
  // SetState does nothing when the state is unchanged. Stepping back to dsInactive makes the
  // change to dsBrowse a real one, so the sources are told once the first record is loaded.
  state_ = dsInactive;
  SetState(dsBrowse);
  Fire(AfterOpen);
  if (!IsEmpty()) DoAfterScroll();
}

void TDataSet::Close() {
  if (!Active()) return;
  Fire(BeforeClose);
  // An edit that was not posted is dropped, never written.
  if (state_ == dsEdit || state_ == dsInsert) InternalCancel();
  // The sources are told while the fields and buffers still exist; these go only further down.
  SetState(dsInactive);
  bool failed = false;
  std::exception_ptr error;
  try {
    if (IsCursorOpen()) InternalClose();
  } catch (...) {
    // The error is held until buffers and fields are released, so the dataset ends up closed even
    // when the engine fails. AfterClose does not fire then.
    failed = true;
    error = std::current_exception();
  }
  buffers_.clear();
  tempBuffers_.clear();
  hasRecord_ = false;
  bof_ = eof_ = true;
  UnbindFields();
  if (failed) std::rethrow_exception(error);
  Fire(AfterClose);
}

// Works in two ways: without fields of its own the dataset builds one per definition at each
// opening, while fields given through AddField are kept and matched to the definitions by name.
void TDataSet::CreateAndBindFields() {
  fieldDefs_.clear();
  InternalInitFieldDefs();
  if (fields_.empty()) defaultFields_ = true;
  if (defaultFields_) {
    fields_.clear();
    for (const TFieldDef& def : fieldDefs_) {
      auto f = std::make_unique<TField>(def.DataType, def.Name, def.Size);
      f->SetRequired(def.Required);
      f->dataSet_ = this;
      fields_.push_back(std::move(f));
    }
  }
  int calcOffset = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    TField& f = *fields_[i];
    f.index_ = int(i);
    f.dataSet_ = this;
    if (f.FieldKind() == fkCalculated) {
      // Calculated fields get negative numbers, -1 for index 0 and -3 for index 2, which keeps
      // them apart from the numbers counted up from 1 in AddFieldDef.
      f.fieldNo_ = -int(i) - 1;
      f.calcOffset_ = calcOffset;
      // Each calculated field takes one byte more than its data. Data sizes of 8 and 4 give
      // offsets 0 and 9 and a total of 14.
      calcOffset += 1 + f.DataSize();
      continue;
    }
    const TFieldDef* def = nullptr;
    for (const TFieldDef& d : fieldDefs_)
      if (SameTextAscii(d.Name, f.FieldName())) {
        def = &d;
        break;
      }
    if (!def) DatabaseError("Field '" + f.FieldName() + "' not found");
    f.fieldNo_ = def->FieldNo;
  }
  calcFieldsSize_ = calcOffset;
  fieldsBound_ = true;
}

// Default fields are destroyed here, so pointers to them do not survive a close. Added fields
// stay, and only the data fields lose their number until the next binding.
void TDataSet::UnbindFields() noexcept {
  if (defaultFields_) {
    fields_.clear();
  } else {
    for (auto& f : fields_)
      if (f->FieldKind() == fkData) f->fieldNo_ = 0;
  }
  fieldDefs_.clear();
  fieldsBound_ = false;
}

void TDataSet::UpdateFieldDefs() {
  fieldDefs_.clear();
  InternalInitFieldDefs();
}

void TDataSet::AddFieldDef(TFieldDef def) {
  // Number 0 asks for the next position: the third definition added gets 3.
  if (def.FieldNo == 0) def.FieldNo = int(fieldDefs_.size()) + 1;
  fieldDefs_.push_back(std::move(def));
}

TField& TDataSet::AddField(std::unique_ptr<TField> field) {
  CheckInactive();
  if (FindField(field->FieldName())) DatabaseError("Duplicate field name '" + field->FieldName() + "'");
  if (defaultFields_) {
    fields_.clear();
    defaultFields_ = false;
  }
  field->dataSet_ = this;
  field->index_ = int(fields_.size());
  fields_.push_back(std::move(field));
  return *fields_.back();
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

// ---------------------------------------------------------------- fields

TField* TDataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameTextAscii(f->FieldName(), name)) return f.get();
  return nullptr;
}

TField& TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) DatabaseError("Field '" + std::string(name) + "' not found");
  return *f;
}

// Calculated fields are passed over even if their negative number is asked for.
TField* TDataSet::FieldByNumber(int fieldNo) const {
  for (const auto& f : fields_)
    if (f->FieldKind() == fkData && f->FieldNo() == fieldNo) return f.get();
  return nullptr;
}

// Splits at semicolons, trims spaces and skips empty parts: "Titel; ADate;" gives two fields. An
// unknown name throws, an empty text gives an empty list.
std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> out;
  while (!names.empty()) {
    const std::size_t semi = names.find(';');
    std::string_view part = names.substr(0, semi);
    names = semi == std::string_view::npos ? std::string_view() : names.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) out.push_back(&FieldByName(part));
  }
  return out;
}

void TDataSet::CheckRequiredFields() {
  for (const auto& f : fields_) {
    if (!f->Required() || f->ReadOnly() || f->FieldKind() != fkData) continue;
    // An empty text is no value here, whatever the engine stores for it.
    const bool empty = f->IsNull() || (IsStringType(f->DataType()) && f->AsString().empty());
    if (empty) DatabaseError("Field '" + f->DisplayName() + "' must have a value");
  }
}

void TDataSet::NotifyFieldChange(TField& field) {
  // modified_ later decides in CheckBrowseMode between Post and Cancel. Setting a calculated field
  // neither marks the record as changed nor starts another calculation.
  if (field.FieldKind() == fkData) modified_ = true;
  if (calcFieldsSize_ > 0 && AutoCalcFields && (state_ == dsEdit || state_ == dsInsert) &&
      field.FieldKind() == fkData)
    GetCalcFields(ActiveBuffer());
  DataEvent(deFieldChange, &field);
}

Variant TDataSet::ReadOldValue(TField& field) {
  // During an edit the copy taken by Edit is read; in other states it is the current state's own
  // buffer, so old and present value are the same there.
  TRecordBuffer buffer = state_ == dsEdit ? buffers_[kOldValue].data() : StateBuffer();
  if (!buffer) return Variant::Null();
  TempStateGuard guard(*this, dsOldValue, buffer);
  return field.AsVariant();
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField& field, TBlobStreamMode) {
  DatabaseError("Field '" + field.FieldName() + "' has no blob stream");
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calcFieldsSize_ == 0 || !buffer) return;
  // The temporary state makes StateBuffer return this buffer and silences events, so values set by
  // the handler do not reach the sources one by one.
  TempStateGuard guard(*this, dsCalcFields, buffer);
  ClearCalcFields(buffer);
  if (AutoCalcFields) Fire(OnCalcFields);
}

// ---------------------------------------------------------------- filtering

void TDataSet::SetFiltered(bool v) {
  // When closed, or when FiltersItself is false, the flag is only stored. Otherwise the records
  // are filtered anew at once, and a failure brings the old flag back.
  if (!Active() || !FiltersItself()) {
    filtered_ = v;
    return;
  }
  CheckBrowseMode();
  const bool old = filtered_;
  filtered_ = v;
  try {
    RefilterAndFirst();
  } catch (...) {
    filtered_ = old;
    throw;
  }
}

void TDataSet::SetFilter(std::string_view text) {
  if (!Active() || !filtered_ || !FiltersItself()) {
    filterText_ = AnsiString(text);
    return;
  }
  CheckBrowseMode();
  AnsiString old = filterText_;
  filterText_ = AnsiString(text);
  try {
    // The new text is prepared before the cursor moves. If that throws, the old text is put back
    // and the current record has not changed.
    PrepareFilter();
  } catch (...) {
    filterText_ = std::move(old);
    throw;
  }
  RefilterAndFirst();
}

void TDataSet::SetFilterOptions(TFilterOptions o) {
  if (!Active() || !filtered_ || !FiltersItself()) {
    filterOptions_ = o;
    return;
  }
  CheckBrowseMode();
  const TFilterOptions old = filterOptions_;
  filterOptions_ = o;
  try {
    PrepareFilter();
  } catch (...) {
    filterOptions_ = old;
    throw;
  }
  RefilterAndFirst();
}

void TDataSet::SetOnFilterRecord(FilterRecordEvent e) {
  onFilterRecord_ = std::move(e);
  if (!Active() || !filtered_ || !FiltersItself()) return;
  CheckBrowseMode();
  RefilterAndFirst();
}

// ---------------------------------------------------------------- state and buffers

TRecordBuffer TDataSet::StateBuffer() {
  // The same field object reads different records depending on the state. Temporary states take
  // the top of a stack, so nested guards each see their own buffer.
  switch (state_) {
    case dsBrowse:
      return hasRecord_ ? ActiveBuffer() : nullptr;
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsCurValue:
      return ActiveBuffer();
    case dsSetKey:
      return KeyBuffer();
    case dsCalcFields:
    case dsInternalCalc:
    case dsFilter:
    case dsOldValue:
    case dsBlockRead:
      return tempBuffers_.empty() ? nullptr : tempBuffers_.back();
    default:
      return nullptr;
  }
}

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  // Each real change of state starts with a clean mark, so Edit begins unmodified and Post leaves
  // nothing pending.
  modified_ = false;
  DataEvent(deUpdateState);
}

// Bypasses SetState on purpose of the nesting: modified_ keeps its value and no event goes out.
// Each call needs one RestoreState in reverse order, which TempStateGuard ensures.
TDataSetState TDataSet::SetTempState(TDataSetState state, TRecordBuffer buffer) {
  const TDataSetState old = state_;
  state_ = state;
  tempBuffers_.push_back(buffer);
  ++disableCount_;
  return old;
}

void TDataSet::RestoreState(TDataSetState old) {
  state_ = old;
  if (!tempBuffers_.empty()) tempBuffers_.pop_back();
  // Counts down directly instead of calling EnableControls, which would send events for a mere
  // look into another buffer.
  if (disableCount_ > 0) --disableCount_;
}

void TDataSet::ClearBuffers() {
  hasRecord_ = false;
  // Both flags true together stand for an empty dataset. The bytes in the buffers are left as they
  // are; hasRecord_ alone says whether they count.
  bof_ = eof_ = true;
  cursorInSync_ = false;
}

bool TDataSet::Fetch(TGetMode mode) {
  // Reading into the spare buffer leaves the active record untouched when there is nothing to
  // fetch, so MoveBy past the end still shows the last record.
  if (GetRecord(SpareBuffer(), mode, false) != grOK) {
    CursorPosChanged();
    return false;
  }
  std::swap(buffers_[kActive], buffers_[kSpare]);
  hasRecord_ = true;
  cursorInSync_ = true;
  // Callers that want an end flag have to set it after this call, as First and Last do.
  bof_ = eof_ = false;
  return true;
}

void TDataSet::UpdateCursorPos() {
  if (cursorInSync_) return;
  if (state_ == dsInsert) {
    // During an insert the active buffer holds a record the table does not have yet, so the cursor
    // goes to the one that was current before, if there was one.
    if (backupHasRecord_) InternalSetToRecord(buffers_[kBackup].data());
  } else if (hasRecord_) {
    InternalSetToRecord(ActiveBuffer());
  }
  cursorInSync_ = true;
}

void TDataSet::Resync() {
  Resync(false);
}

// Rereads the record at the engine's cursor. Unless exact is set, a missing one is replaced by the
// next or else the previous record; if none is found the dataset counts as empty.
bool TDataSet::Resync(bool exact) {
  CheckActive();
  bool found = Fetch(gmCurrent);
  if (!found && !exact) found = Fetch(gmNext) || Fetch(gmPrior);
  if (!found) ClearBuffers();
  DataEvent(deDataSetChange);
  return found;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  InternalRefresh();
  Resync(false);
}

// ---------------------------------------------------------------- navigation

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalFirst();
  Fetch(gmNext);
  bof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalLast();
  Fetch(gmPrior);
  eof_ = true;
  DataEvent(deDataSetChange);
  DoAfterScroll();
}

// Returns the signed number of steps really made. With one record left ahead, MoveBy(3) returns 1
// and sets eof_; from the third record, MoveBy(-5) returns -2 and sets bof_.
int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = eof_ = false;
    UpdateCursorPos();
    for (; distance > 0; --distance, ++moved)
      if (!Fetch(gmNext)) {
        eof_ = true;
        break;
      }
    for (; distance < 0; ++distance, --moved)
      if (!Fetch(gmPrior)) {
        bof_ = true;
        break;
      }
    DataEvent(deDataSetScroll);
  }
  DoAfterScroll();
  return moved;
}

void TDataSet::InternalSetRecNo(int n) {
  // Comes before GetRecNo, since posting a pending edit may change the record's number.
  CheckBrowseMode();
  const int current = GetRecNo();
  if (n != current) MoveBy(n - current);
}

// ---------------------------------------------------------------- editing

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  CheckActive();
  // With no record to edit, the call starts a new one instead.
  if (!hasRecord_) return Insert();
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeEdit);
  UpdateCursorPos();
  InternalEdit();
  // This copy is what ReadOldValue returns during the edit; it has to be made before any field is
  // changed.
  buffers_[kOldValue] = buffers_[kActive];
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  Fire(BeforeInsert);
  DoBeforeScroll();
  // Needed while the old record is still active, because its buffer is about to be filled with the
  // new one.
  UpdateCursorPos();
  // The record under the cursor is kept so that a cancelled insert returns to it.
  buffers_[kBackup] = buffers_[kActive];
  backupHasRecord_ = hasRecord_;
}

// Back to the record that was current before an insert that failed or was dropped.
void TDataSet::RestoreBeforeInsert() {
  // Runs before the swap, while the active buffer still holds the dropped record. Afterwards the
  // cursor is set from the restored one.
  InternalCancel();
  std::swap(buffers_[kActive], buffers_[kBackup]);
  hasRecord_ = backupHasRecord_;
  state_ = dsBrowse;
  modified_ = false;
  CursorPosChanged();
  UpdateCursorPos();
  if (hasRecord_)
    Resync(false);
  else
    ClearBuffers();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    Fire(OnNewRecord);
  } catch (...) {
    RestoreBeforeInsert();
    // RestoreBeforeInsert changes state_ without an event, so the sources are told here.
    DataEvent(deUpdateState);
    throw;
  }
  // Defaults filled in by OnNewRecord do not count as input: a new record left untouched is
  // cancelled by CheckBrowseMode, not posted.
  modified_ = false;
  DataEvent(deDataSetChange);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::Insert() {
  BeginInsertAppend();
  InternalInitRecord(ActiveBuffer());
  ClearCalcFields(ActiveBuffer());
  SetBookmarkFlag(ActiveBuffer(), bfInserted);
  bof_ = eof_ = false;
  EndInsertAppend();
}

void TDataSet::Append() {
  BeginInsertAppend();
  InternalInitRecord(ActiveBuffer());
  ClearCalcFields(ActiveBuffer());
  // The bfEOF flag marks the buffer as a record for the end, where Insert uses bfInserted.
  SetBookmarkFlag(ActiveBuffer(), bfEOF);
  bof_ = false;
  eof_ = true;
  EndInsertAppend();
}

void TDataSet::AddRecord(const std::vector<Variant>& values, bool append) {
  BeginInsertAppend();
  DisableControls();
  try {
    InternalInitRecord(ActiveBuffer());
    ClearCalcFields(ActiveBuffer());
    SetBookmarkFlag(ActiveBuffer(), append ? bfEOF : bfInserted);
    state_ = dsInsert;
    // Values go to fields by position. An empty Variant leaves the field as initialised, and
    // values beyond the last field are ignored.
    for (std::size_t i = 0; i < values.size() && i < fields_.size(); ++i)
      if (!values[i].IsEmpty()) fields_[i]->SetAsVariant(values[i]);
    InternalAddRecord(ActiveBuffer(), append);
  } catch (...) {
    RestoreBeforeInsert();
    EnableControls();
    throw;
  }
  state_ = dsBrowse;
  modified_ = false;
  cursorInSync_ = true;
  Resync(false);
  // Enabled only after Resync, so the sources get one deDataSetChange for the whole addition.
  EnableControls();
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::UpdateRecord() {
  if (state_ != dsEdit && state_ != dsInsert && state_ != dsSetKey)
    DatabaseError("Dataset not in edit or insert mode");
  DataEvent(deUpdateRecord);
}

void TDataSet::Post() {
  // Lets the sources hand over what they still hold before BeforePost runs and the record is
  // written.
  UpdateRecord();
  switch (state_) {
    case dsEdit:
    case dsInsert:
      DataEvent(deCheckBrowseMode);
      Fire(BeforePost);
      // If the engine refuses the record, the exception leaves the state as it is, and the input
      // can be corrected and posted again.
      InternalPost();
      SetState(dsBrowse);
      // The engine's cursor stands on the record just written.
      cursorInSync_ = true;
      Resync(false);
      Fire(AfterPost);
      break;
    case dsSetKey:
      SetState(dsBrowse);
      break;
    default:
      break;
  }
}

void TDataSet::Cancel() {
  if (state_ == dsSetKey) return SetState(dsBrowse);
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode);
  Fire(BeforeCancel);
  const bool wasInsert = state_ == dsInsert;
  if (wasInsert) DoBeforeScroll();
  // Has to run while the state is still dsInsert, since UpdateCursorPos then takes the backup
  // record and not the unposted one.
  UpdateCursorPos();
  InternalCancel();
  if (wasInsert) {
    std::swap(buffers_[kActive], buffers_[kBackup]);
    hasRecord_ = backupHasRecord_;
  }
  state_ = dsBrowse;
  modified_ = false;
  CursorPosChanged();
  UpdateCursorPos();
  if (hasRecord_) {
    Resync(false);
  } else {
    ClearBuffers();
    DataEvent(deDataSetChange);
  }
  DataEvent(deUpdateState);
  Fire(AfterCancel);
  if (wasInsert) DoAfterScroll();
}

void TDataSet::Delete() {
  CheckActive();
  // A new record is not in the table yet, so dropping it is all there is to delete.
  if (state_ == dsInsert) return Cancel();
  if (!hasRecord_) DatabaseError("Cannot perform this operation on an empty dataset");
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
  DataEvent(deCheckBrowseMode);
  Fire(BeforeDelete);
  DoBeforeScroll();
  UpdateCursorPos();
  InternalDelete();
  SetState(dsBrowse);
  cursorInSync_ = true;
  Resync(false);
  Fire(AfterDelete);
  DoAfterScroll();
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Comes before the test of modified_, because a source may only now write its content into a
      // field and so set that mark.
      UpdateRecord();
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

bool TDataSet::FindRecord(bool restart, bool goForward) {
  if (restart) {
    goForward ? First() : Last();
    return !IsEmpty();
  }
  return (goForward ? MoveBy(1) : MoveBy(-1)) != 0;
}

// ---------------------------------------------------------------- bookmarks

TBookmark TDataSet::GetBookmark() {
  if (!Active() || !hasRecord_ || state_ == dsInsert || bookmarkSize_ <= 0) return {};
  // Only a buffer flagged as a record of the table has a position to return to; otherwise the
  // bookmark is empty, and GotoBookmark ignores it.
  if (GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return {};
  TBookmark b(std::size_t(bookmarkSize_), '\0');
  GetBookmarkData(ActiveBuffer(), b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  cursorInSync_ = true;
  if (!Resync(true)) {
    // The failed exact attempt has cleared the current record, so a neighbouring one is loaded
    // before the error is raised.
    Resync(false);
    DatabaseError("Record not found");
  }
  DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) {
  return !bookmark.empty();
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a == b) return 0;
  return a < b ? -1 : 1;
}

// ---------------------------------------------------------------- search

bool TDataSet::MatchesCurrent(const std::vector<TField*>& fields, const Variant& values,
                              TLocateOptions options) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const TField& f = *fields[i];
    // A single field takes its value plain or as an array of one; several fields take theirs by
    // position.
    const Variant& v = (fields.size() == 1 && !values.IsArray()) ? values : values.Element(i);
    if (v.IsNull()) {
      if (!f.IsNull()) return false;
      continue;
    }
    try {
      if (IsStringType(f.DataType()) || f.IsBlob() || v.Type() == VarType::String) {
        std::string have = f.AsString();
        const std::string want = v.AsString();
        // Cuts the field's text to the length searched for: "Game 3" becomes "Game" and matches
        // "Game". Shorter text is left alone and so does not match.
        if (options.PartialKey && have.size() > want.size()) have.resize(want.size());
        if (options.CaseInsensitive ? !SameTextAscii(have, want) : have != want) return false;
      } else if (f.IsNull()) {
        return false;
      } else if (f.DataType() == ftBoolean) {
        if (f.AsBoolean() != v.AsBoolean()) return false;
      } else if (f.AsFloat() != v.AsFloat()) {
        return false;
      }
    } catch (const EConvertError&) {
      return false;  // a value the field cannot hold matches no record
    }
  }
  return true;
}

// Reads fields out of a buffer that is not the active one. No fields give null, one gives its
// plain value, several an array.
Variant TDataSet::FieldValuesIn(TRecordBuffer buffer, const std::vector<TField*>& fields) {
  TempStateGuard guard(*this, dsFilter, buffer);
  std::vector<Variant> items;
  for (TField* f : fields) items.push_back(f->AsVariant());
  if (items.empty()) return Variant::Null();
  return items.size() == 1 ? items[0] : Variant(std::move(items));
}

bool TDataSet::ScanFor(std::string_view keyFields, const Variant& values, TLocateOptions options, bool move,
                       std::string_view resultFields, Variant* result) {
  CheckBrowseMode();
  const std::vector<TField*> fields = GetFieldList(keyFields);
  const std::vector<TField*> results = GetFieldList(resultFields);
  if (fields.empty()) DatabaseError("No key fields given");
  // Guarantees that MatchesCurrent finds an element for each key field.
  if (values.IsArray() && values.ElementCount() < fields.size())
    DatabaseError("Fewer values than key fields");
  TRecordBuffer search = buffers_[kSearch].data();
  bool found = false;
  InternalFirst();
  // The scan moves the engine's cursor but not the active record. Marking this lets
  // UpdateCursorPos bring the cursor back when nothing is found or only a lookup was wanted.
  cursorInSync_ = false;
  while (!found && GetRecord(search, gmNext, false) == grOK) {
    // Lives for one pass only, so the next GetRecord runs in the normal state again. The result
    // fields have to be read before it ends.
    TempStateGuard guard(*this, dsFilter, search);
    found = MatchesCurrent(fields, values, options);
    if (found && result) {
      std::vector<Variant> items;
      for (TField* f : results) items.push_back(f->AsVariant());
      *result = items.size() == 1 ? items[0] : Variant(std::move(items));
    }
  }
  if (!found || !move) {
    UpdateCursorPos();
    return found;
  }
  DoBeforeScroll();
  // The record found becomes the active one by swapping buffers, without reading it a second time.
  std::swap(buffers_[kActive], buffers_[kSearch]);
  hasRecord_ = true;
  cursorInSync_ = true;
  bof_ = eof_ = false;
  DataEvent(deDataSetChange);
  DoAfterScroll();
  return true;
}

bool TDataSet::Locate(std::string_view keyFields, const Variant& values, TLocateOptions options) {
  return ScanFor(keyFields, values, options, true, {}, nullptr);
}

Variant TDataSet::Lookup(std::string_view keyFields, const Variant& values, std::string_view resultFields) {
  Variant result = Variant::Null();
  ScanFor(keyFields, values, loNone, false, resultFields, &result);
  return result;
}

// ---------------------------------------------------------------- views

void TDataSet::AttachSource(TDataSource* source) {
  if (std::find(sources_.begin(), sources_.end(), source) == sources_.end()) sources_.push_back(source);
}

void TDataSet::DetachSource(TDataSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void TDataSet::DisableControls() {
  // Calls may nest; only the outermost notes the state that EnableControls compares with.
  if (disableCount_++ == 0) {
    stateWhenDisabled_ = state_;
    changedWhileDisabled_ = false;
  }
}

void TDataSet::EnableControls() {
  // A surplus call is ignored. After two calls of DisableControls the first EnableControls changes
  // nothing visible, and the second sends the summed-up events.
  if (disableCount_ == 0 || --disableCount_ > 0) return;
  if (state_ != stateWhenDisabled_) DataEvent(deUpdateState);
  if (changedWhileDisabled_ || state_ != stateWhenDisabled_) DataEvent(deDataSetChange);
}

void TDataSet::DataEvent(TDataEvent event, TField* field) {
  // These two events bring pending input into the record or settle it, so they must get through
  // even while controls are disabled; the others only set the mark for later.
  const bool alwaysPassed = event == deUpdateRecord || event == deCheckBrowseMode;
  if (disableCount_ > 0 && !alwaysPassed) {
    changedWhileDisabled_ = true;
    return;
  }
  const std::vector<TDataSource*> sources = sources_;  // a handler may unbind itself
  for (TDataSource* s : sources) s->DataEvent(event, field);
}

}  // namespace platform
