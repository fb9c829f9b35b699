/*
 * Connects the record buffers of TDataSet to the table engine held in iface_. Opening binds the
 * fields, sizes the work buffers and registers the filter callbacks; after that GetRecord moves
 * the engine's cursor and copies its current image into a dataset buffer, and posting copies the
 * image back before the engine writes it. Each filled buffer carries its record number and
 * position, so that engine and dataset can be brought together again after either has moved.
 * Filters, Locate and Lookup share filterBuffer_, reached by a temporary switch to dsFilter. A
 * master link narrows the table to a range on the current index.
 */
#include "flat/dataset/Narwe.h"

#include <cmath>
#include <cstring>

#include "flat/dataset/FieldConvert.h"
#include "flat/dataset/NarweBlobStream.h"
#include "flat/dataset/ValueText.h"
#include "flat/usNarweConst.h"
#include "flat/usNarweRecord.h"
#include "platform/File.h"
#include "platform/Real48.h"
#include "platform/Text.h"

namespace flat {

using namespace platform;

namespace {

// "F" and "R" both appear as ftFloat although "R" is stored as Real48; GetFieldData and
// SetFieldData convert between the two, so users of the field only meet doubles. A letter outside
// the list becomes ftUnknown rather than an error.
TFieldType FieldTypeOfLetter(char letter) {
  switch (letter) {
    case 'A': return ftAutoInc;
    case 'B': return ftBoolean;
    case 'C': return ftCurrency;
    case 'D': return ftDateTime;
    case 'E': return ftFmtMemo;
    case 'F': return ftFloat;
    case 'G': return ftGraphic;
    case 'I': return ftInteger;
    case 'L': return ftBlob;
    case 'M': return ftMemo;
    case 'R': return ftFloat;
    case 'S': return ftString;
    default: return ftUnknown;
  }
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

// The fields of the record being filtered, as the expression filter reads them.
class TNarwe::FilterFields : public IFilterFieldSource {
 public:
  explicit FilterFields(TNarwe& ds) : ds_(ds) {}
  TFilterField FilterField(const std::string& name) override {
    TField& f = ds_.FieldByName(name);
    TFilterField out;
    out.isData = f.FieldKind() == fkData;
    const TFieldType t = f.DataType();
    if (IsStringType(t)) out.type = TFilterFieldType::String;
    else if (IsIntegerType(t)) out.type = TFilterFieldType::Integer;
    else if (t == ftBoolean) out.type = TFilterFieldType::Boolean;
    else if (IsFloatType(t)) out.type = TFilterFieldType::Float;
    else if (IsDateTimeType(t)) out.type = TFilterFieldType::DateTime;
    else out.type = TFilterFieldType::Other;
    return out;
  }
  TFilterValue FilterFieldValue(const std::string& name) override {
    TField& f = ds_.FieldByName(name);
    if (f.IsNull()) return TFilterValue::Null();
    const TFieldType t = f.DataType();
    if (IsIntegerType(t)) return TFilterValue::Integer(f.AsInteger());
    if (t == ftBoolean) return TFilterValue::Boolean(f.AsBoolean());
    if (IsFloatType(t)) return TFilterValue::Float(f.AsFloat());
    if (IsDateTimeType(t)) return TFilterValue::DateTime(f.AsDateTime());
    return TFilterValue::Text(f.AsString());
  }

 private:
  TNarwe& ds_;
};

// Follows the master dataset and narrows this dataset to the matching range.
class TNarwe::MasterLink : public TDataLink {
 public:
  explicit MasterLink(TNarwe& detail) : detail_(detail) {}
  void ActiveChanged() override { detail_.MasterChanged(); }
  void DataSetChanged() override { detail_.MasterChanged(); }
  void DataSetScrolled() override { detail_.MasterChanged(); }
  void RecordChanged(TField* field) override {
    // A null field stands for the whole record; a change to a single named field does not move the
    // detail range.
    if (!field) detail_.MasterChanged();
  }

 private:
  TNarwe& detail_;
};

TNarwe::TNarwe() : iface_(std::make_unique<TnrwIFace>()), filterFields_(std::make_unique<FilterFields>(*this)) {}

// Close is called here, while the overrides of this class are still in force; from a base
// destructor InternalClose could no longer be reached. Exceptions are swallowed because one
// leaving a destructor would end the program.
TNarwe::~TNarwe() {
  try {
    Close();
  } catch (...) {
  }
  masterLink_.reset();
}

// ---------------------------------------------------------------- properties

void TNarwe::SetTableName(const std::string& name) {
  CheckInactive();
  if (name != tableName_) indexName_.clear();
  tableName_ = name;
}

void TNarwe::SetReadOnly(bool v) {
  CheckInactive();
  readOnly_ = v;
}

std::string TNarwe::IndexName() const {
  if (iface_->Active()) return iface_->IndexDesc(iface_->CurrentIndexNo()).Name;
  return indexName_;
}

void TNarwe::SelectIndexByName(const std::string& name) {
  // An empty name selects index 0. FindIndex gives a negative number for an unknown name, which
  // must be stopped here before SelectIndex sees it.
  const int k = name.empty() ? 0 : iface_->FindIndex(name);
  if (k < 0) DatabaseError(name + " is not a valid index name");
  iface_->SelectIndex(k);
}

void TNarwe::SetIndexName(const std::string& name) {
  if (!Active()) {
    // Before the table is open the name is only stored; InternalOpen selects the index and reports
    // a wrong name then.
    indexName_ = name;
    return;
  }
  CheckBrowseMode();
  SelectIndexByName(name);
  indexName_ = name;
  First();
}

void TNarwe::SetMasterSource(TDataSource* source) {
  if (!source) {
    // Noted before the link is destroyed, so that the range is lifted only if a master was
    // attached; a range set through ApplyRange without a master is kept.
    const bool had = masterLink_ && masterLink_->DataSource();
    masterLink_.reset();
    masterValues_.clear();
    if (had && Active()) CancelRange();
    return;
  }
  if (!masterLink_) masterLink_ = std::make_unique<MasterLink>(*this);
  masterLink_->SetDataSource(source);
  if (Active()) MasterChanged();
}

TDataSource* TNarwe::MasterSource() const { return masterLink_ ? masterLink_->DataSource() : nullptr; }

void TNarwe::SetMasterFields(const std::string& fields) {
  masterFields_ = fields;
  if (Active()) MasterChanged();
}

// Recomputes the detail range from the master's current record. Master fields pair by position
// with the fields of the detail's current index, so the values of master fields "A;B" bound the
// first two index fields.
void TNarwe::MasterChanged() {
  if (!Active() || !masterLink_ || masterFields_.empty()) return;
  TDataSet* master = masterLink_->DataSet();
  if (!master || !master->Active()) {
    masterValues_.clear();
    CancelRange();
    return;
  }
  const std::vector<TField*> fields = master->GetFieldList(masterFields_);
  const TIndexDesc& index = iface_->IndexDesc(iface_->CurrentIndexNo());
  // More master fields than index fields cannot be paired, and the first surplus one is named:
  // with two index fields and three master fields that is fields[2].
  if (fields.size() > index.Fields.size())
    DatabaseError("Master-detail error." + fields[index.Fields.size()]->FieldName() +
                  " is not a valid index field for this index");
  std::vector<std::string> values;
  // An empty master passes the word NULL for each field, which InitRecordImage turns back into an
  // empty text.
  for (TField* f : fields) values.push_back(master->IsEmpty() ? std::string("NULL") : f->AsString());
  if (values.size() > 10) values.resize(10);
  masterValues_ = values;
  // The same values as start and end make the range an exact match on those index fields.
  ApplyRange(values, values);
}

std::vector<TNarweIndexDef> TNarwe::IndexDefs() const {
  std::vector<TNarweIndexDef> out;
  if (!iface_->Active()) return out;
  for (int k = 0; k < iface_->IndexCount(); ++k) {
    const TIndexDesc& d = iface_->IndexDesc(k);
    TNarweIndexDef def;
    def.Name = d.Name;
    for (std::size_t i = 0; i < d.Fields.size(); ++i) {
      if (i) def.Fields += ";";
      def.Fields += Trim(iface_->FieldDesc(d.Fields[i]).Name);
    }
    def.Primary = (d.Flags & ixPrimary) != 0;
    def.Descending = d.Descending();
    def.CaseInsensitive = d.CaseInsensitive();
    out.push_back(std::move(def));
  }
  return out;
}

std::string TNarwe::IndexFieldNames() const {
  if (!iface_->Active()) return {};
  std::string out;
  for (int f : iface_->IndexDesc(iface_->CurrentIndexNo()).Fields) out += Trim(iface_->FieldDesc(f).Name) + ";";
  return out;
}

bool TNarwe::IsIndexField(const TField& field) const {
  return IndexFieldNames().find(field.FieldName()) != std::string::npos;
}

// ---------------------------------------------------------------- open and close

void TNarwe::InternalInitFieldDefs() {
  // Field definitions can be asked for while the table is closed; it is then opened for reading
  // and closed again at the end. A table that was already open stays open.
  const bool opened = !iface_->Active();
  if (opened) {
    if (iface_->OpenTable(tableName_, TnrwOpenMode::ReadDenyWrite, 0) != kOpenOk)
      DatabaseError(tableName_ + " cannot be opened for exclusive use.");
  }
  ClearFieldDefs();
  for (int i = 0; i < iface_->FieldCount(); ++i) {
    const TFieldDesc& d = iface_->FieldDesc(i);
    TFieldDef def;
    def.Name = Trim(d.Name);
    def.DataType = FieldTypeOfLetter(d.TypeLetter);
    // One byte of a string field's stored size is not available for text, so a size of 21 is
    // reported as 20 characters. The other types report 0.
    def.Size = d.TypeLetter == 'S' ? d.Size - 1 : 0;
    def.Required = false;
    // Field numbers count from 1 and engine columns from 0; the rest of the class subtracts 1
    // again and takes a number below 1 as a field without a column.
    def.FieldNo = i + 1;
    AddFieldDef(def);
  }
  if (opened) iface_->CloseTable();
}

void TNarwe::InternalOpen() {
  if (!FileExists(ResolvePath(tableName_))) DatabaseError("File not found: " + tableName_);
  const TnrwOpenMode mode = readOnly_ ? TnrwOpenMode::ReadDenyWrite : TnrwOpenMode::ReadWriteDenyWrite;
  const int code = iface_->OpenTable(tableName_, mode, openRetryCount_);
  if (code == -1) DatabaseError(tableName_ + " cannot be opened for exclusive use.");
  if (code < 0)
    DatabaseError(tableName_ + " cannot be opened for exclusive use." + " " + " The table may be corrupted. Suggest rebuild");
  canModify_ = !readOnly_ && !iface_->ReadOnlyTable();
  recordLength_ = iface_->RecordLength();
  // The fields must exist before the steps that follow: the name check and the constraint copy
  // walk over them, and the buffer size includes the calculated fields.
  CreateAndBindFields();
  SetBookmarkSize(8);
  CheckFieldsAgainstTable();
  CopyConstraints();
  const std::size_t size = RecordBufferSize();
  filterBuffer_.assign(size, 0);
  keyBuffers_[0].assign(size, 0);
  keyBuffers_[1].assign(size, 0);
  iface_->RegisterFilterCallbacks([this](const std::uint8_t* image, std::int32_t) { return EvaluateExpression(image); },
                                  [this](const std::uint8_t* image, std::int32_t) { return EvaluateOnFilterRecord(image); });
  // The filter is not built here but at the first GetRecord, which prepares it, switches it on and
  // goes to the first record.
  filterSetupPending_ = true;
  savedPosition_ = -1;
  savedRecord_ = -1;
  positioning_ = 0;
  SelectIndexByName(indexName_);
  if (masterLink_ && !masterFields_.empty()) {
    TDataSet* master = masterLink_->DataSet();
    if (master && master->Active()) {
      std::vector<std::string> values;
      for (TField* f : master->GetFieldList(masterFields_)) values.push_back(master->IsEmpty() ? "NULL" : f->AsString());
      masterValues_ = values;
      // The range is set straight on the engine because ApplyRange demands an active dataset and
      // calls First, and the opening is not finished yet.
      iface_->SetRange(values, values);
    }
  }
}

void TNarwe::CheckFieldsAgainstTable() {
  for (const auto& f : Fields()) {
    if (f->FieldKind() != fkData || f->FieldNo() < 1) continue;
    const std::string tableField = Trim(iface_->FieldDesc(f->FieldNo() - 1).Name);
    // Letter case may differ, but any other difference stops the opening: the field number decides
    // which column is read, so a mismatch would show another column's data under this name.
    if (!SameTextAscii(f->FieldName(), tableField)) {
      char buf[512];
      std::snprintf(buf, sizeof buf, "Persistant field: %s - Table field %s", f->FieldName().c_str(),
                    tableField.c_str());
      DatabaseError(std::string("The dataset field name does not match the underlying table field name") + buf);
    }
  }
}

void TNarwe::CopyConstraints() {
  for (const auto& fp : Fields()) {
    TField& f = *fp;
    if (f.FieldKind() != fkData || f.FieldNo() < 1) continue;
    const TFieldDesc& d = iface_->FieldDesc(f.FieldNo() - 1);
    if (f.DataType() == ftAutoInc) f.SetReadOnly(true);
    f.SetRequired(d.Required != 0);
    if (d.HasDefault) f.SetDefaultExpression(d.DefaultText);
    // A limit text that does not convert ends the copying for this field.
    if (d.TypeLetter == 'I' || d.TypeLetter == 'A') {
      if (d.HasMin) {
        auto v = TextToInt(d.MinText);
        if (!v) continue;
        f.SetMinValue(*v);
      }
      if (d.HasMax) {
        auto v = TextToInt(d.MaxText);
        if (!v) continue;
        f.SetMaxValue(*v);
      }
    } else if (d.TypeLetter == 'F' || d.TypeLetter == 'C' || d.TypeLetter == 'R') {
      if (d.HasMin) {
        auto v = TextToFloat(d.MinText);
        if (!v) continue;
        f.SetMinValue(*v);
      }
      if (d.HasMax) {
        auto v = TextToFloat(d.MaxText);
        if (!v) continue;
        f.SetMaxValue(*v);
      }
    }
  }
}

void TNarwe::InternalClose() {
  try {
    iface_->CloseTable();
  } catch (...) {
  }
  filterBuffer_.clear();
  keyBuffers_[0].clear();
  keyBuffers_[1].clear();
  savedPosition_ = -1;
  savedRecord_ = -1;
  exprFilter_.Clear();
}

bool TNarwe::IsCursorOpen() const { return iface_->Active(); }

// A buffer holds the record image, the calculated fields and 17 bytes for bookkeeping such as the
// position, the update mark and the bookmark. An image of 100 bytes with 20 bytes of calculated
// fields needs 137.
std::size_t TNarwe::RecordBufferSize() { return std::size_t(recordLength_) + std::size_t(CalcFieldsSize()) + 17; }

// ---------------------------------------------------------------- records

std::int32_t TNarwe::BufferRecordNo(const std::uint8_t* buffer) const {
  return LoadI32(buffer + BookmarkAt());
}

// Copies the engine's current record into a dataset buffer and stamps it with where it came from.
// InternalSetToRecord later uses the position and the record number to bring the engine back, so
// both must be read while the engine still stands on this record.
void TNarwe::FillFromEngine(std::uint8_t* buffer) {
  std::memcpy(buffer, iface_->CurrentBuffer(), std::size_t(recordLength_));
  StoreI32(buffer + PositionAt(), iface_->RecPosition());
  buffer[UpdateMarkAt()] = 0;
  buffer[BookmarkFlagAt()] = std::uint8_t(bfCurrent);
  const std::int32_t r = iface_->CurrentRecord();
  StoreI32(buffer + BookmarkAt(), r);
  StoreI32(buffer + BookmarkAt() + 4, r);
  GetCalcFields(buffer);
}

TGetResult TNarwe::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (filterSetupPending_) {
    filterSetupPending_ = false;
    if (Filtered()) {
      PrepareFilter();
      iface_->SwitchFilter(true);
      iface_->First();
    }
  }
  TGetResult result = grOK;
  switch (mode) {
    case gmCurrent:
      if (iface_->CurrentRecord() < 0) result = grError;
      break;
    case gmNext:
      // After InternalFirst the engine already stands on the first record, so the next gmNext must
      // take it without moving or it would be skipped. If there is no current record then, the set
      // is empty and the result is grEOF. InternalLast and gmPrior work the same way with the
      // value 2.
      if (positioning_ != 1) {
        if (!iface_->Next()) result = grEOF;
      } else if (iface_->CurrentRecord() < 0) {
        result = grEOF;
      }
      break;
    case gmPrior:
      if (positioning_ != 2) {
        if (!iface_->Prior()) result = grBOF;
      } else if (iface_->CurrentRecord() < 0) {
        result = grBOF;
      }
      break;
  }
  // The mark counts for one fetch only; from here on the engine moves normally.
  positioning_ = 0;
  if (result == grOK) FillFromEngine(buffer);
  else if (result == grError && doCheck) DatabaseError("No current record");
  return result;
}

void TNarwe::InternalFirst() {
  if (State() == dsInsert) return;
  iface_->First();
  positioning_ = 1;
}

void TNarwe::InternalLast() {
  if (State() == dsInsert) return;
  iface_->Last();
  positioning_ = 2;
}

void TNarwe::InternalSetToRecord(TRecordBuffer buffer) {
  const std::int32_t r = BufferRecordNo(buffer);
  const std::int32_t pos = LoadI32(buffer + PositionAt());
  savedPosition_ = pos;
  savedRecord_ = r;
  // The bookmark names the record whatever moved around it; the position is the fallback.
  if (r >= 0 && iface_->CurrentRecord() == r) return;
  if (r >= 0 && iface_->GoToBookmark(r)) return;
  if (pos > 0) iface_->MoveToPosition(pos);
}

// Builds a fresh record image in three layers: zeroed bytes, which leave the fields null, then the
// column defaults, then the master's values, which win over a default for the same field.
// PrepareSearch uses it as well, as the base of its search image.
void TNarwe::InitRecordImage(std::uint8_t* buffer) {
  std::memset(buffer, 0, std::size_t(recordLength_));
  for (const auto& fp : Fields()) {
    TField& f = *fp;
    if (f.FieldKind() != fkData || f.FieldNo() < 1 || f.DefaultExpression().empty()) continue;
    const int no = f.FieldNo() - 1;
    try {
      TextToField(buffer, no, iface_->FieldDesc(no), f.DefaultExpression());
    } catch (const Exception&) {
      SetFieldNull(buffer, no, iface_->FieldDesc(no));  // a default the field cannot hold is left out
    }
  }
  // A new detail record starts with its master's values in the index fields.
  if (masterLink_ && !masterValues_.empty()) {
    const TIndexDesc& index = iface_->IndexDesc(iface_->CurrentIndexNo());
    for (std::size_t i = 0; i < masterValues_.size() && i < index.Fields.size(); ++i) {
      const int no = index.Fields[i];
      try {
        // The word NULL becomes an empty text, which TextToField stores as null. A master value
        // that the index field cannot hold is passed over, and the new record is still created.
        TextToField(buffer, no, iface_->FieldDesc(no), masterValues_[i] == "NULL" ? "" : masterValues_[i]);
      } catch (const Exception&) {
      }
    }
  }
}

void TNarwe::InternalInitRecord(TRecordBuffer buffer) {
  // The engine's own image and blob caches are cleared too, so that nothing of the record last
  // read gets into the new one.
  std::memset(iface_->CurrentBuffer(), 0, std::size_t(recordLength_));
  iface_->ResetBlobCaches();
  std::memset(buffer, 0, RecordBufferSize());
  InitRecordImage(buffer);
  // The value -1 marks the buffer as belonging to no stored record; InternalSetToRecord then
  // leaves the engine in place, and GetCanModify does not remember it.
  StoreI32(buffer + PositionAt(), -1);
  StoreI32(buffer + BookmarkAt(), -1);
  StoreI32(buffer + BookmarkAt() + 4, -1);
}

void TNarwe::InternalEdit() {
  std::uint8_t* active = ActiveBuffer();
  // The update mark is 0 for an untouched record, 1 during an edit and 2 after a delete; posting
  // and cancelling put it back to 0.
  if (active[UpdateMarkAt()] != 0) DatabaseError("That record is already locked");
  // The old image must be taken before InternalPost overwrites the engine's current buffer with
  // the edited record.
  std::memcpy(iface_->OldImageBuffer(), iface_->CurrentBuffer(), std::size_t(recordLength_));
  active[UpdateMarkAt()] = 1;
}

void TNarwe::InternalPost() {
  TDataSet::InternalPost();  // required fields
  std::uint8_t* active = ActiveBuffer();
  // A failed write reloads the engine's record and drops its blob caches; the values written
  // to the blob streams are kept so that the record can be posted again once corrected.
  std::vector<TBlob> staged;
  for (int f = 0; f < iface_->FieldCount(); ++f)
    if (TBlob* b = iface_->Engine().BlobCache(f)) staged.push_back(*b);
  std::memcpy(iface_->CurrentBuffer(), active, std::size_t(recordLength_));
  try {
    if (State() == dsEdit) iface_->UpdateRecord();
    else iface_->InsertRecord();
  } catch (...) {
    // Only caches that exist after the failed write take their value back; the error itself goes
    // on to the caller.
    for (const TBlob& b : staged)
      if (TBlob* cache = iface_->Engine().BlobCache(b.Field)) *cache = b;
    throw;
  }
  active[UpdateMarkAt()] = 0;
}

void TNarwe::InternalCancel() {
  // Back to the record the edit began on; the reload drops the blob caches.
  if (savedRecord_ >= 0 && iface_->GoToBookmark(savedRecord_)) {
  } else if (savedPosition_ > 0) {
    iface_->MoveToPosition(savedPosition_);
  }
  iface_->Reload();
  if (std::uint8_t* active = ActiveBuffer()) active[UpdateMarkAt()] = 0;
}

void TNarwe::InternalDelete() {
  try {
    iface_->DeleteRecord();
  } catch (const EDatabaseError&) {
    throw;
  } catch (const Exception& e) {
    DatabaseError(e.Message());
  }
  ActiveBuffer()[UpdateMarkAt()] = 2;
}

void TNarwe::ClearCalcFields(TRecordBuffer buffer) {
  if (CalcFieldsSize() > 0) std::memset(buffer + CalcStart(), 0, std::size_t(CalcFieldsSize()));
}

int TNarwe::GetRecordCount() {
  CheckActive();
  return iface_->RecordCount();
}

int TNarwe::GetRecNo() {
  CheckActive();
  if (iface_->AtFirst() && iface_->AtLast() && iface_->CurrentRecord() < 0) return -1;
  TRecordBuffer b = ActiveBuffer();
  if (!b || IsEmpty()) return -1;
  // The number is the one stored when the buffer was filled, not the engine's present position,
  // which may belong to another record.
  return LoadI32(b + PositionAt());
}

void TNarwe::InternalSetRecNo(int n) {
  CheckBrowseMode();
  if (n == GetRecNo()) return;
  DoBeforeScroll();
  UpdateCursorPos();
  iface_->MoveToPosition(n);
  // The engine has moved without the dataset's knowledge, so the buffers must be refilled from the
  // new place before the after-scroll event runs.
  Resync();
  DoAfterScroll();
}

bool TNarwe::GetCanModify() {
  // Besides answering the question, this notes the current record so that InternalCancel can
  // return to it if an edit begins. It is noted only in browse state, so asking again during the
  // edit does not replace it.
  if (Active() && State() == dsBrowse && !IsEmpty()) {
    const std::int32_t pos = LoadI32(ActiveBuffer() + PositionAt());
    if (pos > 0) {
      savedPosition_ = pos;
      savedRecord_ = BufferRecordNo(ActiveBuffer());
    }
  }
  return canModify_ && !readOnly_;
}

// ---------------------------------------------------------------- bookmarks

void TNarwe::GetBookmarkData(TRecordBuffer buffer, void* data) { std::memcpy(data, buffer + BookmarkAt(), 8); }

void TNarwe::SetBookmarkData(TRecordBuffer buffer, const void* data) { std::memcpy(buffer + BookmarkAt(), data, 8); }

TBookmarkFlag TNarwe::GetBookmarkFlag(TRecordBuffer buffer) { return TBookmarkFlag(buffer[BookmarkFlagAt()]); }

void TNarwe::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) { buffer[BookmarkFlagAt()] = std::uint8_t(flag); }

void TNarwe::InternalGotoBookmark(const void* bookmark) {
  // Only the first of the two stored numbers is used. A negative one belongs to no stored record
  // and is passed over without an error.
  const std::int32_t r = LoadI32(bookmark);
  if (r >= 0 && !iface_->GoToBookmark(r)) DatabaseError("The bookmarked record is unavailable or deleted");
}

bool TNarwe::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() < 4 || !iface_->Active()) return false;
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(recordLength_));
  return iface_->ReadRecord(LoadI32(bookmark.data()), scratch.data());
}

// Tests equality only: 0 means the same record and 1 anything else, so the result gives no order.
// An empty bookmark differs from a filled one, and two whose bytes differ still match if their
// first record numbers are equal.
int TNarwe::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty() || b.empty()) return 1;
  if (a == b) return 0;
  if (a.size() >= 4 && b.size() >= 4 && LoadI32(a.data()) == LoadI32(b.data())) return 0;
  return 1;
}

// ---------------------------------------------------------------- fields

bool TNarwe::GetFieldData(TField& field, void* dest) {
  // StateBuffer follows the dataset state, so the same code reads the active record or, while a
  // filter or a search has switched the state, filterBuffer_.
  const std::uint8_t* buf = StateBuffer();
  if (!buf) return false;
  // A field without a column lives in the calculated part of the buffer: one byte tells whether a
  // value is present, and the value follows it.
  if (field.FieldNo() < 1) {
    const std::uint8_t* at = buf + CalcStart() + field.CalcOffset();
    const bool present = at[0] != 0;
    if (present && dest) std::memcpy(dest, at + 1, std::size_t(field.DataSize()));
    return present;
  }
  const int no = field.FieldNo() - 1;
  if (no >= iface_->FieldCount()) return false;
  if (buf[no] != kStatusValue) return false;
  if (!dest) return true;
  const TFieldDesc& d = iface_->FieldDesc(no);
  const int size = field.DataSize();
  std::memset(dest, 0, std::size_t(size));
  const std::uint8_t* data = buf + d.Offset;
  switch (d.TypeLetter) {
    case 'S':
      std::memcpy(dest, data, std::min<std::size_t>(d.Size, std::size_t(size)));
      // The copy may have filled the whole destination, so the last byte is forced to zero to end
      // the text.
      static_cast<std::uint8_t*>(dest)[size - 1] = 0;
      break;
    case 'R':
      StoreF64(dest, Real48ToDouble(data));
      break;
    case 'D': {
      const double native = DateTimeToNative(field.DataType(), LoadF64(data));
      if (field.DataType() == ftDateTime) StoreF64(dest, native);
      else StoreI32(dest, std::int32_t(native));
      break;
    }
    default:
      if (size > 0) std::memcpy(dest, data, std::min<std::size_t>(d.Size, std::size_t(size)));
      break;
  }
  return true;
}

void TNarwe::SetFieldData(TField& field, const void* source) {
  const TDataSetState st = State();
  if (st != dsEdit && st != dsInsert && st != dsSetKey && st != dsCalcFields && st != dsFilter && st != dsNewValue &&
      st != dsInternalCalc)
    DatabaseError("Dataset not in edit or insert mode");
  if (st == dsSetKey) {
    if (field.FieldNo() < 1 || (iface_->Active() && !IsIndexField(field)))
      DatabaseError("Field '" + field.DisplayName() + "' is not indexed and cannot be modified");
  }
  std::uint8_t* buf = StateBuffer();
  if (!buf) DatabaseError("Dataset not in edit or insert mode");
  if (field.FieldNo() < 1) {
    std::uint8_t* at = buf + CalcStart() + field.CalcOffset();
    at[0] = source ? 1 : 0;
    if (source) std::memcpy(at + 1, source, std::size_t(field.DataSize()));
    else std::memset(at + 1, 0, std::size_t(field.DataSize()));
    return;
  }
  // Calculated fields were dealt with above, so in dsCalcFields a write that gets here aims at a
  // stored column, which a calculation must not change.
  if (st == dsCalcFields) DatabaseError("Dataset not in edit or insert mode");
  const int no = field.FieldNo() - 1;
  const TFieldDesc& d = iface_->FieldDesc(no);
  const auto* src = static_cast<const std::uint8_t*>(source);
  // An empty string is stored as null.
  if (!src || (d.TypeLetter == 'S' && src[0] == 0) || IsBlobType(d.TypeLetter)) {
    // Blob contents go through CreateBlobStream, so for a blob field this call leaves the record
    // as it is.
    if (!IsBlobType(d.TypeLetter)) SetFieldNull(buf, no, d);
    return;
  }
  std::uint8_t* data = buf + d.Offset;
  switch (d.TypeLetter) {
    case 'S':
      SetFieldString(buf, no, d, LoadZString(src, std::size_t(field.DataSize())));
      return;
    case 'R':
      DoubleToReal48(LoadF64(src), data);
      break;
    case 'D': {
      const double native = field.DataType() == ftDateTime ? LoadF64(src) : double(LoadI32(src));
      StoreF64(data, NativeToDateTime(field.DataType(), native));
      break;
    }
    case 'B':
      StoreU16(data, LoadI16(src) != 0 ? 1 : 0);
      break;
    default:
      std::memcpy(data, src, std::min<std::size_t>(d.Size, std::size_t(field.DataSize())));
      break;
  }
  buf[no] = kStatusValue;
}

std::unique_ptr<TStream> TNarwe::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  return std::make_unique<TBlobStream>(field, mode);
}

// ---------------------------------------------------------------- table operations

void TNarwe::EmptyTable() {
  CheckActive();
  CheckBrowseMode();
  iface_->EmptyTable();
  First();
}

void TNarwe::ApplyRange(const std::vector<std::string>& start, const std::vector<std::string>& end) {
  CheckActive();
  CheckBrowseMode();
  iface_->SetRange(start, end);
  First();
}

void TNarwe::CancelRange() {
  CheckActive();
  CheckBrowseMode();
  iface_->CancelRange();
  First();
}

// ---------------------------------------------------------------- filters

bool TNarwe::EvaluateExpression(const std::uint8_t* image) {
  std::memcpy(filterBuffer_.data(), image, std::size_t(recordLength_));
  const TDataSetState old = SetTempState(dsFilter, filterBuffer_.data());
  bool accepted = false;
  try {
    accepted = exprFilter_.Evaluate(*filterFields_);
  } catch (...) {
    accepted = false;  // a record the expression cannot judge is left out
  }
  // Reached on both paths because the handler above swallows everything; otherwise the dataset
  // would stay in dsFilter and read the wrong buffer.
  RestoreState(old);
  return accepted;
}

bool TNarwe::EvaluateOnFilterRecord(const std::uint8_t* image) {
  std::memcpy(filterBuffer_.data(), image, std::size_t(recordLength_));
  const TDataSetState old = SetTempState(dsFilter, filterBuffer_.data());
  bool accept = true;
  try {
    if (OnFilterRecord()) OnFilterRecord()(*this, accept);
  } catch (...) {
    // Unlike the expression, an event that throws lets the record through, even if it had already
    // set accept to false.
    accept = true;
  }
  RestoreState(old);
  return accept;
}

void TNarwe::PrepareFilter() {
  TExprFilter fresh;
  fresh.Prepare(Filter(), TFilterOptions{FilterOptions().CaseInsensitive, FilterOptions().NoPartialCompare},
                *filterFields_);
  // Replaced only once Prepare has succeeded, so a faulty expression throws and leaves the one in
  // use.
  exprFilter_ = std::move(fresh);
  iface_->SetActiveFilters(exprFilter_.HasExpression(), bool(OnFilterRecord()));
}

void TNarwe::ApplyFilterToEngine(bool on) {
  if (on) PrepareFilter();
  iface_->SwitchFilter(on);
}

void TNarwe::RefilterAndFirst() {
  filterSetupPending_ = false;
  ApplyFilterToEngine(Filtered());
  First();
}

bool TNarwe::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  UpdateCursorPos();
  // The search obeys the filter even when filtering is off: the filter is switched on for this one
  // move and off again afterwards, also when the move throws.
  const bool temporary = !Filtered();
  if (temporary) ApplyFilterToEngine(true);
  bool found = false;
  try {
    if (restart) found = goForward ? iface_->First() : iface_->Last();
    else found = goForward ? iface_->Next() : iface_->Prior();
  } catch (...) {
    if (temporary) iface_->SwitchFilter(false);
    throw;
  }
  if (temporary) iface_->SwitchFilter(false);
  // A mark left by an earlier InternalFirst or InternalLast would make the next fetch stand still
  // instead of moving on from the record reached here.
  positioning_ = 0;
  if (found) {
    Resync();
    DoAfterScroll();
  } else {
    // Nothing was found, so the engine, which may have moved, is brought back to the dataset's
    // current record.
    CursorPosChanged();
    UpdateCursorPos();
  }
  return found;
}

// ---------------------------------------------------------------- Locate and Lookup

bool TNarwe::PrepareSearch(std::string_view keyFields, const Variant& values, TLocateOptions options,
                           std::vector<int>& fieldNos, int& partialLength) {
  // Builds in filterBuffer_ a record image holding the wanted values, and lists the columns to
  // compare. A field without a column or too few values throws, while a value that does not
  // convert only makes the result false, which callers treat as no match.
  fieldNos.clear();
  std::vector<TField*> fields;
  for (TField* f : GetFieldList(keyFields)) {
    if (f->FieldKind() != fkData || f->FieldNo() < 1) DatabaseError(f->FieldName() + " is not a valid locate field.");
    fields.push_back(f);
    fieldNos.push_back(f->FieldNo() - 1);
  }
  if (fields.empty()) DatabaseError(std::string(keyFields) + " is not a valid locate field.");
  if (fields.size() > 1 && values.IsArray() && values.ElementCount() < fields.size())
    DatabaseError("Fewer values than key fields");
  const TDataSetState old = SetTempState(dsFilter, filterBuffer_.data());
  bool ok = true;
  try {
    std::memset(filterBuffer_.data(), 0, filterBuffer_.size());
    InitRecordImage(filterBuffer_.data());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Variant& v = fields.size() == 1 && !values.IsArray() ? values : values.Element(i);
      if (v.IsNull()) fields[i]->Clear();
      else fields[i]->SetAsVariant(v);
    }
  } catch (const EConvertError&) {
    ok = false;  // a value its field cannot hold matches no record
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  partialLength = 0;
  TField* last = fields.back();
  if (ok && options.PartialKey && last->DataType() == ftString) {
    const TFieldDesc& d = iface_->FieldDesc(last->FieldNo() - 1);
    // With a partial key only the last field may be cut short: for "Smi" the length is 3. It stays
    // 0 when no partial comparison is wanted.
    partialLength = int(GetFieldString(filterBuffer_.data(), d).size());
  }
  return ok;
}

bool TNarwe::Locate(std::string_view keyFields, const Variant& values, TLocateOptions options) {
  CheckBrowseMode();
  UpdateCursorPos();
  CursorPosChanged();
  std::vector<int> fieldNos;
  int partial = 0;
  if (!PrepareSearch(keyFields, values, options, fieldNos, partial)) {
    UpdateCursorPos();
    return false;
  }
  const int index = iface_->FindLocateIndex(fieldNos, options.CaseInsensitive, !options.PartialKey);
  DoBeforeScroll();
  std::span<std::uint8_t> search(filterBuffer_.data(), std::size_t(recordLength_));
  const bool found = iface_->Locate(fieldNos, search, true, options.CaseInsensitive, partial, index);
  if (found) {
    Resync();
    DoAfterScroll();
  } else {
    UpdateCursorPos();
  }
  return found;
}

Variant TNarwe::Lookup(std::string_view keyFields, const Variant& values, std::string_view resultFields) {
  CheckBrowseMode();
  UpdateCursorPos();
  const std::vector<TField*> results = GetFieldList(resultFields);
  std::vector<int> fieldNos;
  int partial = 0;
  if (!PrepareSearch(keyFields, values, loNone, fieldNos, partial)) return Variant::Null();
  const int index = iface_->FindLocateIndex(fieldNos, false, true);
  std::span<std::uint8_t> search(filterBuffer_.data(), std::size_t(recordLength_));
  if (!iface_->Locate(fieldNos, search, false, false, 0, index)) return Variant::Null();
  // The results are read from the search buffer, which by now must hold the found record;
  // calculated fields are filled in so that they can be asked for too. No Resync or scroll event
  // follows, because the dataset stays on its own record.
  GetCalcFields(filterBuffer_.data());
  return FieldValuesIn(filterBuffer_.data(), results);
}

}  // namespace flat
