/*
 * Presents an open table as a cursor over view_, a list of physical record numbers taken from the
 * current index and thinned by the filter expression. Opening gets a database, its manager and a
 * data manager in turn, and ReleaseAll gives them back in reverse. Reading methods first bring the
 * view up to date when the table's ChangeCounter has moved; a write or delete through this dataset
 * patches the view where the index tells the record's new place, and otherwise drops it. Positions
 * shift, so records are remembered by record id, which each buffer carries behind the stored
 * image.
 */
#include "tables/KvtDataset.h"

#include <algorithm>
#include <cstring>

#include "container/NameCollation.h"
#include "platform/Format.h"
#include "platform/Text.h"
#include "tables/KvtDatabase.h"
#include "tables/KvtDatabaseLocation.h"
#include "tables/KvtDatabaseManager.h"
#include "tables/KvtExcept.h"
#include "tables/KvtFieldValue.h"
#include "tables/KvtSession.h"
#include "tables/KvtStrFunc.h"

namespace kvt {

using namespace platform;

namespace {

// With a record size of 100, the id is at bytes 100 to 103, the flag at 104 to 107, and calculated
// fields start at 108.
constexpr std::size_t kBufferInfoSize = 8;  // RecordId (4) + bookmark flag (4)

// Holds the engine lock of the dataset's session for a scope (the default session before
// the dataset knows its own).
class EngineGuard {
 public:
  // The session is looked up once and kept, so the destructor unlocks the same session that was
  // locked here even if the name resolves differently by then.
  explicit EngineGuard(const std::string& sessionName) : session_(Sessions().Find(sessionName)) {
    if (!session_) session_ = &Sessions().Default();
    session_->Lock();
  }
  ~EngineGuard() { session_->Unlock(); }
  EngineGuard(const EngineGuard&) = delete;
  EngineGuard& operator=(const EngineGuard&) = delete;

 private:
  TKorvelSession* session_;
};

}  // namespace

// The fields of the record being filtered, as the expression filter reads them.
class TKorvelDataset::FilterFields : public flat::IFilterFieldSource {
 public:
  explicit FilterFields(TKorvelDataset& ds) : ds_(ds) {}
  flat::TFilterField FilterField(const std::string& name) override {
    TField& f = ds_.FieldByName(name);
    flat::TFilterField out;
    out.isData = f.FieldKind() == fkData;
    const TFieldType t = f.DataType();
    if (IsStringType(t)) out.type = flat::TFilterFieldType::String;
    else if (IsIntegerType(t)) out.type = flat::TFilterFieldType::Integer;
    else if (t == ftBoolean) out.type = flat::TFilterFieldType::Boolean;
    else if (IsFloatType(t)) out.type = flat::TFilterFieldType::Float;
    else if (IsDateTimeType(t)) out.type = flat::TFilterFieldType::DateTime;
    else out.type = flat::TFilterFieldType::Other;
    return out;
  }
  // Null is answered before the type is looked at, so the typed getters are not asked about an
  // empty field. Types that FilterField reports as Other are still handed over as text.
  flat::TFilterValue FilterFieldValue(const std::string& name) override {
    TField& f = ds_.FieldByName(name);
    if (f.IsNull()) return flat::TFilterValue::Null();
    const TFieldType t = f.DataType();
    if (IsIntegerType(t)) return flat::TFilterValue::Integer(f.AsInteger());
    if (t == ftBoolean) return flat::TFilterValue::Boolean(f.AsBoolean());
    if (IsFloatType(t)) return flat::TFilterValue::Float(f.AsFloat());
    if (IsDateTimeType(t)) return flat::TFilterValue::DateTime(f.AsDateTime());
    return flat::TFilterValue::Text(f.AsString());
  }

 private:
  TKorvelDataset& ds_;
};

TKorvelDataset::TKorvelDataset() : filterFields_(std::make_unique<FilterFields>(*this)) {}

// ReleaseAll runs once more after Close because Close may have failed halfway. A second run is
// harmless, since the pointers are cleared as they are released.
TKorvelDataset::~TKorvelDataset() {
  try {
    Close();
  } catch (...) {
  }
  ReleaseAll();
}

// ---------------------------------------------------------------- properties

void TKorvelDataset::SetTableName(const std::string& v) {
  // InternalOpen looks the table up by this name, so a change on an open dataset would leave the
  // property naming another table than the one in use. The setters below are refused while open
  // for the same kind of reason.
  CheckInactive();
  tableName_ = v;
}
void TKorvelDataset::SetDatabaseName(const std::string& v) {
  CheckInactive();
  databaseName_ = v;
}
void TKorvelDataset::SetDatabaseFileName(const std::string& v) {
  CheckInactive();
  databaseFileName_ = v;
}
void TKorvelDataset::SetSessionName(const std::string& v) {
  CheckInactive();
  sessionName_ = v;
}
void TKorvelDataset::SetPassword(const AnsiString& v) {
  CheckInactive();
  password_ = v;
}
void TKorvelDataset::SetReadOnly(bool v) {
  CheckInactive();
  readOnly_ = v;
}
void TKorvelDataset::SetInMemory(bool v) {
  CheckInactive();
  inMemory_ = v;
}

// ---------------------------------------------------------------- open and close

void TKorvelDataset::RaiseOpenError(std::int8_t code) {
  const std::string t = tableName_;
  // DatabaseError raises, so no case runs on into the next one. The first case looks for the
  // table's .dat file to tell a table that is really absent from one whose other files are missing
  // or locked.
  switch (code) {
    case kOpenNoTable: {
      ksfs::TAbstractPlainFileSystem* fs = manager_ ? manager_->FileSystem() : nullptr;
      if (fs && fs->FileExists(t + ".dat"))
        DatabaseError("TKorvelDataset.OpenTable - table \"" + t +
                      "\" does not exist or some files of table are missed or locked.");
      DatabaseError("TKorvelDataset.OpenTable - table \"" + t + "\" does not exist.");
    }
    case kOpenBadPassword:
      DatabaseError("TKorvelDataset.OpenTable - invalid password.");
    case kOpenBadBlobHeaders:
      DatabaseError("TKorvelDataset.OpenTable - table \"" + t + "\" has a corrupted blob headers.");
    default:
      DatabaseError("TKorvelDataset.OpenTable - error.");
  }
}

// The members database_, manager_ and dm_ are filled one after another as each is obtained, so the
// outer catch can call ReleaseAll from any point and have it undo just what was reached.
void TKorvelDataset::InternalOpen() {
  database_ = &kvAcquireDatabase(sessionName_, databaseName_, databaseFileName_);
  try {
    TKorvelSessionLock lock(*database_->Session());
    manager_ = database_->Manager();
    manager_->ConnectDataset(this);
    link_ = TkvDatasetLink{};
    link_.InMemory = inMemory_;
    link_.Password = password_;
    link_.CacheEnabled = cacheEnabled_;
    link_.ReadOnly = readOnly_ || database_->ReadOnly() || manager_->ReadOnly();
    link_.BlobBlockSize = blobBlockSize_;
    // The data manager stays in a local until it has accepted the link. ReleaseAll cannot see it
    // before that, so both failure paths below release it themselves.
    TKorvelDataManager* dm = kvGetDataManager(tableName_, manager_);
    std::int8_t code;
    try {
      code = dm->ConnectDataset(&link_);
    } catch (...) {
      kvReleaseDataManager(dm, &link_);
      throw;
    }
    if (code != kOpenOk) {
      kvReleaseDataManager(dm, &link_);
      RaiseOpenError(code);
    }
    dm_ = dm;
    // The flag is read back from the link after connecting, so read-only set there by the data
    // manager counts as well as what was asked for.
    writable_ = !link_.ReadOnly;
    // Closing the database component runs this callback, so the dataset lets go of the table
    // before its manager goes away.
    database_->BindDataset(reinterpret_cast<TKorvelDataset*>(this), [this] { Close(); });
    AfterTableOpened();
    {
      CriticalSectionGuard tableLock(dm_->Lock());
      TKvtIndexSet& indexes = dm_->Indexes();
      // Position 0 is the default when neither an index name nor field names are set. In a table
      // without indexes it stays 0, and BuildView then falls back to record-id order.
      currentIndex_ = 0;
      if (!indexName_.empty()) {
        currentIndex_ = indexes.IndexPosition(indexName_);
        if (currentIndex_ < 0) DatabaseError("TKorvelDataSet.InternalOpen - Invalid index name '" + indexName_ + "'");
      } else if (!indexFieldNames_.empty()) {
        currentIndex_ = FindIndexByFields(indexFieldNames_);
        if (currentIndex_ < 0)
          DatabaseError("TKorvelDataSet.InternalOpen - Invalid index field names '" + indexFieldNames_ + "'");
      }
      currentIndexName_ = indexes.Count() > 0 ? std::string(indexes.Index(currentIndex_).Header.Name) : std::string();
    }
    CreateAndBindFields();
    for (const auto& f : Fields()) {
      if (f->FieldKind() == fkData && f->DataType() == ftAutoInc) f->SetReadOnly(true);
    }
    SetBookmarkSize(8);
    // The buffer size includes the calculated fields, so the scratch buffer is made after the
    // fields are bound, and before any filter is evaluated in it.
    filterBuffer_.assign(RecordBufferSize(), 0);
    InvalidateView();
    pos_ = -1;
    currentId_ = -1;
    if (Filtered()) PrepareFilter();
  } catch (...) {
    ReleaseAll();
    throw;
  }
}

// Each pointer is cleared before its object is released. Releasing the database can close it, and
// a close that comes back to this dataset then finds nothing left to do. The data manager goes
// first because it works on the file system that the database's manager keeps open. The function
// is noexcept, so a failure on the way is swallowed and the view state below is cleared all the
// same.
void TKorvelDataset::ReleaseAll() noexcept {
  try {
    if (dm_) {
      TKorvelDataManager* dm = dm_;
      dm_ = nullptr;
      kvReleaseDataManager(dm, &link_);
    }
    if (manager_) {
      manager_->DisconnectDataset(this);
      manager_ = nullptr;
    }
    if (database_) {
      TKorvelDatabase* db = database_;
      database_ = nullptr;
      db->UnbindDataset(this);
      // A temporary component may be destroyed by this call, so db must not be used afterwards.
      kvReleaseDatabase(*db);
    }
  } catch (...) {
    // A failing flush at close is the data manager's to report; the dataset closes anyway.
  }
  view_.clear();
  posOfPhys_.clear();
  ViewChanged();
  physById_.clear();
  filled_ = Filled{};
  viewValid_ = false;
  exprFilter_.Clear();
  DropBlobCaches();
}

void TKorvelDataset::InternalClose() {
  EngineGuard lock(sessionName_);
  ReleaseAll();
}

void TKorvelDataset::InternalInitFieldDefs() {
  if (!dm_) return;
  ClearFieldDefs();
  const std::vector<FieldHeader>& headers = dm_->Fields();
  int no = 1;
  for (const FieldHeader& h : headers) {
    TFieldDef def;
    def.Name = h.Name;
    def.DataType = static_cast<TFieldType>(h.Type);
    def.Size = DeclaredSizeOf(h.Type, h.Size);
    def.Required = h.Required;
    def.FieldNo = no++;
    AddFieldDef(def);
  }
  // The visible id is numbered after the stored fields: with 5 of them it gets FieldNo 6, which
  // StoredFieldOf later recognises as the record id.
  if (dm_->Header().IdFieldMode == kIdVisible) {
    TFieldDef def;
    def.Name = dm_->Header().IdFieldName;
    def.DataType = ftAutoInc;
    def.FieldNo = no;
    AddFieldDef(def);
  }
}

std::size_t TKorvelDataset::RecordBufferSize() {
  return std::size_t(Layout().RecordSize()) + kBufferInfoSize + std::size_t(CalcFieldsSize());
}

// Turns the one-based FieldNo into a stored index. With 5 stored fields, FieldNo 3 gives 2 and
// FieldNo 6 gives -1, the record id. A calculated field with FieldNo 0 gives -1 too, so a caller
// that may meet one has to test FieldNo first.
std::int32_t TKorvelDataset::StoredFieldOf(const TField& field) const {
  const int no = field.FieldNo() - 1;
  return no < std::int32_t(dm_->Fields().size()) ? no : -1;
}

// ---------------------------------------------------------------- the view

bool TKorvelDataset::PassesExpression(flat::TExprFilter& filter, const std::uint8_t* image) {
  // The record is copied to the scratch buffer, which becomes the state's buffer under dsFilter,
  // so the fields read this record and not the active one. The old state is restored on the
  // failing path too, as the exception is caught here.
  std::memcpy(filterBuffer_.data(), image, std::size_t(Layout().RecordSize()));
  const TDataSetState old = SetTempState(dsFilter, filterBuffer_.data());
  bool accepted = false;
  try {
    accepted = filter.Evaluate(*filterFields_);
  } catch (...) {
    accepted = false;  // a record the expression cannot judge is left out
  }
  RestoreState(old);
  return accepted;
}

void TKorvelDataset::BuildView() {
  CriticalSectionGuard tableLock(dm_->Lock());
  TKvtIndexSet& indexes = dm_->Indexes();
  // Only the expression thins the view. OnFilterRecord is asked later, while the cursor moves, so
  // the view can hold records which that handler rejects.
  const bool useExpression = Filtered() && exprFilter_.HasExpression();
  std::vector<std::int32_t> kept;
  // Indexes added or deleted through another dataset move positions: the name decides.
  if (!currentIndexName_.empty()) {
    const std::int32_t pos = indexes.IndexPosition(currentIndexName_);
    currentIndex_ = pos >= 0 ? pos : 0;
    if (pos < 0) currentIndexName_ = indexes.Count() > 0 ? std::string(indexes.Index(0).Header.Name) : std::string();
  }
  if (currentIndex_ >= 0 && currentIndex_ < indexes.Count()) {
    if (!indexes.Index(currentIndex_).Built) indexes.BuildIndex(currentIndex_, TKvtBuildCaller::OnDemand);
    const std::vector<std::int32_t>& order = indexes.Index(currentIndex_).Records;
    kept.reserve(order.size());
    for (std::int32_t n : order) {
      if (useExpression && !PassesExpression(dm_->RecordPointer(n))) continue;
      kept.push_back(n);
    }
  } else {
    // A table without indexes lists its records by id, the order they were added in.
    std::vector<std::pair<std::int32_t, std::int32_t>> keyed;
    for (std::int32_t n = 0; n < dm_->RecordCount(); ++n) {
      if (useExpression && !PassesExpression(dm_->RecordPointer(n))) continue;
      keyed.emplace_back(GetRecordId(dm_->RecordPointer(n), Layout()), n);
    }
    std::sort(keyed.begin(), keyed.end());
    for (const auto& k : keyed) kept.push_back(k.second);
  }
  // The list is collected in a local and moved in at the end, so an exception during an index
  // build leaves the old view_ whole. The counter is taken under the same table lock and therefore
  // belongs to exactly these records.
  view_ = std::move(kept);
  ViewChanged();
  viewCounter_ = dm_->Header().ChangeCounter;
  viewValid_ = true;
  // The remembered record keeps its place in the new view, wherever it moved to.
  if (currentId_ >= 0) {
    // A remembered record that is no longer in the view gives -1, the place before the first
    // record.
    pos_ = FindInView(currentId_);
  } else if (pos_ > std::int32_t(view_.size())) {
    pos_ = std::int32_t(view_.size());
  }
}

namespace {

// Where recordId is in a sequence of count records whose ids usually ascend (records in the
// order they were added, or a view in the order of the record-id index): found by halving and
// checked, so a sequence in another order can only make it miss, never give a wrong place.
template <class IdAt>
std::int32_t HalveForId(std::int32_t count, std::int32_t recordId, IdAt idAt) {
  // With ids 2, 5, 9, looking for 5 ends at place 1. Looking for 6 stops at place 2, where the id
  // is 9, so the final check returns -1.
  std::int32_t lo = 0, hi = count;
  while (lo < hi) {
    const std::int32_t mid = lo + (hi - lo) / 2;
    if (idAt(mid) < recordId) lo = mid + 1;
    else hi = mid;
  }
  return lo < count && idAt(lo) == recordId ? lo : -1;
}

}  // namespace

// Finds a record's physical number by id in three steps, cheapest first: the record last filled
// into a buffer, then halving over the table, then a map of all ids. The map is needed because a
// delete moves the last record into the gap, after which ids no longer ascend.
std::int32_t TKorvelDataset::PhysOf(std::int32_t recordId) {
  if (recordId == filled_.recordId && filled_.changeCounter == dm_->Header().ChangeCounter) return filled_.physRecNo;
  const std::int32_t halved = HalveForId(dm_->RecordCount(), recordId, [this](std::int32_t n) {
    return GetRecordId(dm_->RecordPointer(n), Layout());
  });
  if (halved >= 0) return halved;
  // An empty map is rebuilt even when the counters agree: closing clears the map but not
  // physCounter_, and the next table opened could happen to have the same counter value.
  if (physCounter_ != dm_->Header().ChangeCounter || physById_.empty()) {
    physById_.clear();
    for (std::int32_t n = 0; n < dm_->RecordCount(); ++n)
      physById_.emplace(GetRecordId(dm_->RecordPointer(n), Layout()), n);
    physCounter_ = dm_->Header().ChangeCounter;
  }
  auto it = physById_.find(recordId);
  return it == physById_.end() ? -1 : it->second;
}

// ChangeCounter belongs to the data manager that datasets on the table share, so changes made
// through another dataset are noticed here as well.
void TKorvelDataset::EnsureView() {
  if (!dm_) return;
  if (!viewValid_ || viewCounter_ != dm_->Header().ChangeCounter) BuildView();
}

std::int32_t TKorvelDataset::RecordIdAt(std::int32_t viewPos) {
  return GetRecordId(dm_->RecordPointer(view_[std::size_t(viewPos)]), Layout());
}

// Halving over record ids finds the place in a view in id order; in any other order the
// record's physRecNo is looked up in the view's positions, which are made from the view alone
// without reading a record.
std::int32_t TKorvelDataset::FindInView(std::int32_t recordId) {
  const std::int32_t halved = HalveForId(std::int32_t(view_.size()), recordId, [this](std::int32_t i) {
    return GetRecordId(dm_->RecordPointer(view_[std::size_t(i)]), Layout());
  });
  if (halved >= 0) return halved;
  const std::int32_t phys = PhysOf(recordId);
  return phys < 0 ? -1 : ViewPositionOfPhys(phys);
}

// Builds the reverse of view_ on first need. With 5 records and a view of 4, 0, 2 the list becomes
// 1, -1, 2, -1, 0, where -1 marks a record the view leaves out.
std::int32_t TKorvelDataset::ViewPositionOfPhys(std::int32_t physRecNo) {
  if (!posOfPhysBuilt_) {
    posOfPhys_.assign(std::size_t(std::max(dm_->RecordCount(), 0)), -1);
    for (std::size_t i = 0; i < view_.size(); ++i) {
      const std::int32_t n = view_[i];
      if (n >= 0 && std::size_t(n) < posOfPhys_.size()) posOfPhys_[std::size_t(n)] = std::int32_t(i);
    }
    posOfPhysBuilt_ = true;
  }
  if (physRecNo < 0 || std::size_t(physRecNo) >= posOfPhys_.size()) return -1;
  return posOfPhys_[std::size_t(physRecNo)];
}

// While the reverse list is not built, halving is tried first, which spares a pass over the whole
// view for a single lookup. The place found counts only if the view has the expected physical
// record there.
std::int32_t TKorvelDataset::ViewPlaceOf(std::int32_t physRecNo, std::int32_t recordId) {
  if (!posOfPhysBuilt_) {
    const std::int32_t halved = HalveForId(std::int32_t(view_.size()), recordId, [this](std::int32_t i) {
      return GetRecordId(dm_->RecordPointer(view_[std::size_t(i)]), Layout());
    });
    if (halved >= 0 && view_[std::size_t(halved)] == physRecNo) return halved;
  }
  return ViewPositionOfPhys(physRecNo);
}

bool TKorvelDataset::ExpressionFiltered() const { return Filtered() && exprFilter_.HasExpression(); }

// Tells whether the view could be patched, without building anything. The index name is compared
// besides the position, because adding or deleting an index may have put another one at that
// position.
bool TKorvelDataset::ViewCurrent() {
  if (!viewValid_ || viewCounter_ != dm_->Header().ChangeCounter) return false;
  const TKvtIndexSet& indexes = dm_->Indexes();
  if (currentIndex_ < 0 || currentIndex_ >= indexes.Count()) return false;
  const TKvtIndex& index = indexes.Index(currentIndex_);
  return index.Built && index.Header.Name == currentIndexName_;
}

// When this holds, view_ and the index's Records are the same list, place for place. The Follow
// methods depend on that: a place reported by the index is then also a place in the view.
bool TKorvelDataset::ViewFollowsIndex() {
  return !ExpressionFiltered() && ViewCurrent() &&
         dm_->Indexes().Index(currentIndex_).Records.size() == view_.size();
}

// Called after view_ has been patched to match a change. Taking over the new counter keeps
// EnsureView from rebuilding, and ViewChanged is told as it is after a rebuild, because lookups
// made from the old view no longer fit.
void TKorvelDataset::ViewKeptInStep() {
  viewCounter_ = dm_->Header().ChangeCounter;
  ViewChanged();
}

std::int32_t TKorvelDataset::CurrentPhysRecNo() {
  if (!dm_ || IsEmpty()) return -1;
  EnsureView();
  // The id comes from the active buffer and not from pos_, since the cursor can stand on another
  // record than the active one while buffers are being filled.
  const std::int32_t at = FindInView(LoadI32(ActiveBuffer() + Layout().RecordSize()));
  return at < 0 ? -1 : view_[std::size_t(at)];
}

void TKorvelDataset::Fill(TRecordBuffer buffer, std::int32_t viewPos) {
  const std::size_t size = std::size_t(Layout().RecordSize());
  const std::int32_t phys = view_[std::size_t(viewPos)];
  std::memcpy(buffer, dm_->RecordPointer(phys), size);
  const std::int32_t id = GetRecordId(buffer, Layout());
  // Reading the record's blobs asks for its physRecNo by id next.
  filled_ = {id, phys, dm_->Header().ChangeCounter};
  StoreI32(buffer + size, id);
  StoreI32(buffer + size + 4, std::int32_t(bfCurrent));
  // Calculated fields come last, when the stored fields, the id and filled_ are in place for a
  // handler that reads them.
  GetCalcFields(buffer);
}

// Accepts each record when filtering is off or no handler is set. Unlike the expression filter, an
// exception from the handler is passed on to the caller, after the dataset's state has been put
// back.
bool TKorvelDataset::PassesOnFilterRecord(std::int32_t physRecNo) {
  if (!Filtered() || !OnFilterRecord()) return true;
  std::memcpy(filterBuffer_.data(), dm_->RecordPointer(physRecNo), std::size_t(Layout().RecordSize()));
  const TDataSetState old = SetTempState(dsFilter, filterBuffer_.data());
  bool accept = true;
  try {
    OnFilterRecord()(*this, accept);
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return accept;
}

TGetResult TKorvelDataset::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  if (!dm_) DatabaseError("Error in TKorvelDataSet.GetRecord - no table was opened.");
  EngineGuard lock(sessionName_);
  // The engine lock is taken before the table lock here and in the writing and searching methods.
  // Taking them the other way round somewhere could make two threads wait for each other.
  CriticalSectionGuard tableLock(dm_->Lock());
  EnsureView();
  const std::int32_t size = std::int32_t(view_.size());
  if (size == 0) {
    pos_ = -1;
    currentId_ = -1;
    if (mode == gmCurrent) {
      if (doCheck) DatabaseError("TKorvelDataSet.GetRecord - No records");
      return grError;
    }
    return mode == gmNext ? grEOF : grBOF;
  }
  // Places -1 and size stand before the first and after the last record. In a view of 3 records,
  // gmNext from -1 reads place 0, gmNext from 2 sets 3 and reports the end, and gmPrior from 3
  // reads place 2.
  std::int32_t at = pos_;
  for (;;) {
    if (mode == gmNext) {
      if (at >= size - 1) {
        pos_ = size;
        currentId_ = -1;
        return grEOF;
      }
      ++at;
    } else if (mode == gmPrior) {
      if (at <= 0) {
        pos_ = -1;
        currentId_ = -1;
        return grBOF;
      }
      at = std::min(at, size) - 1;
    } else if (at < 0 || at >= size) {
      if (doCheck) DatabaseError("TKorvelDataSet.GetRecord - No records");
      return grError;
    }
    // A record the handler rejects is skipped in the direction of the move, while gmCurrent has no
    // direction and fails. The walk uses the local at, so an exception from the handler leaves
    // pos_ where it was.
    if (PassesOnFilterRecord(view_[std::size_t(at)])) break;
    if (mode == gmCurrent) {
      if (doCheck) DatabaseError("TKorvelDataSet.GetRecord - No records");
      return grError;
    }
  }
  pos_ = at;
  Fill(buffer, at);
  currentId_ = GetRecordId(buffer, Layout());
  return grOK;
}

void TKorvelDataset::InternalFirst() {
  pos_ = -1;
  // The remembered id must go too: a rebuild of the view would otherwise put pos_ back on that
  // record.
  currentId_ = -1;
}

void TKorvelDataset::InternalLast() {
  EnsureView();
  pos_ = std::int32_t(view_.size());
  currentId_ = -1;
}

void TKorvelDataset::InternalSetToRecord(TRecordBuffer buffer) {
  EnsureView();
  // The buffer's own id decides, as its place may have changed since it was filled. An id that is
  // neither in the view nor above LastAutoIncValue, such as that of a deleted record, leaves the
  // cursor as it is.
  const std::int32_t id = LoadI32(buffer + Layout().RecordSize());
  const std::int32_t at = FindInView(id);
  if (at >= 0) {
    pos_ = at;
    currentId_ = id;
  } else if (id > dm_->Header().LastAutoIncValue) {
    // A record being inserted stands at the end of the view.
    pos_ = std::int32_t(view_.size());
    currentId_ = -1;
  }
}

int TKorvelDataset::GetRecordCount() {
  if (!dm_) DatabaseError("Error in TKorvelDataSet.GetRecordCount - no table was opened.");
  EngineGuard lock(sessionName_);
  EnsureView();
  // Records that OnFilterRecord would reject are included, because the view is built without
  // asking the handler.
  return int(view_.size());
}

int TKorvelDataset::GetRecNo() {
  if (!dm_) DatabaseError("Error in TKorvelDataSet.GetRecNo - no table was opened.");
  EngineGuard lock(sessionName_);
  // A record being inserted is numbered after the whole table, not after the view: with 10 records
  // it is 11 even if a filter shows only 3.
  if (State() == dsInsert) return dm_->RecordCount() + 1;
  EnsureView();
  if (view_.empty() || IsEmpty()) return 0;
  const std::int32_t id = LoadI32(ActiveBuffer() + Layout().RecordSize());
  // After a move the cursor's place is the active record's: one read confirms it.
  if (pos_ >= 0 && pos_ < std::int32_t(view_.size()) && currentId_ == id && RecordIdAt(pos_) == id) return pos_ + 1;
  // A record that is not in the view gives -1 here and so record number 0.
  const std::int32_t at = FindInView(id);
  return at + 1;
}

void TKorvelDataset::InternalSetRecNo(int n) {
  if (!dm_) DatabaseError("Error in TKorvelDataSet.SetRecNo - no table was opened.");
  CheckBrowseMode();
  EnsureView();
  // Numbers count from 1, and one outside the view is ignored without an error or a scroll event.
  if (n < 1 || n > int(view_.size()) || n > dm_->RecordCount()) return;
  DoBeforeScroll();
  pos_ = n - 1;
  currentId_ = RecordIdAt(pos_);
  Resync();
  DoAfterScroll();
}

bool TKorvelDataset::GetCanModify() { return dm_ && writable_ && !readOnly_ && !dm_->ReadOnly(); }

void TKorvelDataset::ClearCalcFields(TRecordBuffer buffer) {
  if (CalcFieldsSize() > 0)
    std::memset(buffer + Layout().RecordSize() + kBufferInfoSize, 0, std::size_t(CalcFieldsSize()));
}

// ---------------------------------------------------------------- bookmarks

void TKorvelDataset::GetBookmarkData(TRecordBuffer buffer, void* data) {
  // Only the first 4 of the 8 bookmark bytes carry data, the record id; the rest are zeroed so
  // that they do not hold stray memory. An id stays good when the view is rebuilt or put in
  // another order, which a position would not.
  std::memset(data, 0, 8);
  std::memcpy(data, buffer + Layout().RecordSize(), 4);
}

void TKorvelDataset::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  std::memcpy(buffer + Layout().RecordSize(), data, 4);
}

TBookmarkFlag TKorvelDataset::GetBookmarkFlag(TRecordBuffer buffer) {
  return TBookmarkFlag(LoadI32(buffer + Layout().RecordSize() + 4));
}

void TKorvelDataset::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  StoreI32(buffer + Layout().RecordSize() + 4, std::int32_t(flag));
}

void TKorvelDataset::InternalGotoBookmark(const void* bookmark) {
  EnsureView();
  const std::int32_t id = LoadI32(bookmark);
  const std::int32_t at = FindInView(id);
  if (at < 0) DatabaseError("TKorvelDataSet.InternalGotoBookmark - record not found");
  pos_ = at;
  currentId_ = id;
}

bool TKorvelDataset::BookmarkValid(const TBookmark& bookmark) {
  // LoadI32 reads 4 bytes, so a shorter bookmark is turned away before it is read.
  if (!dm_ || bookmark.size() < 4) return false;
  EnsureView();
  return FindInView(LoadI32(bookmark.data())) >= 0;
}

// Tells only equal (0) from different (1). The result gives no order, so it cannot be used to sort
// bookmarks.
int TKorvelDataset::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() && b.empty()) return 0;
  if (a.empty() || b.empty()) return 1;
  return LoadI32(a.data()) == LoadI32(b.data()) ? 0 : 1;
}

// ---------------------------------------------------------------- fields

bool TKorvelDataset::GetFieldData(TField& field, void* dest) {
  const std::uint8_t* buf = StateBuffer();
  if (!buf || !dm_) return false;
  // A calculated value is stored behind a presence byte. With a record size of 100 and a
  // CalcOffset of 9, the byte is at 117 and the value starts at 118. This test comes before
  // StoredFieldOf, which would take such a field for the record id.
  if (field.FieldNo() < 1) {
    const std::uint8_t* at = buf + Layout().RecordSize() + kBufferInfoSize + field.CalcOffset();
    const bool present = at[0] != 0;
    if (present && dest) std::memcpy(dest, at + 1, std::size_t(field.DataSize()));
    return present;
  }
  const std::int32_t stored = StoredFieldOf(field);
  if (stored < 0) {
    if (dest) StoreI32(dest, GetRecordId(buf, Layout()));
    return true;
  }
  // For a blob only its presence is reported and dest is left untouched; the contents are read
  // through CreateBlobStream.
  if (IsBlobFieldType(Layout().Field(stored).type)) return !IsFieldNull(buf, Layout(), stored);
  if (IsFieldNull(buf, Layout(), stored)) return false;
  if (dest) kvt::GetFieldData(buf, Layout(), stored, MutableBytes(static_cast<std::uint8_t*>(dest), std::size_t(field.DataSize())));
  return true;
}

void TKorvelDataset::SetFieldData(TField& field, const void* source) {
  const TDataSetState st = State();
  if (st != dsEdit && st != dsInsert && st != dsSetKey && st != dsCalcFields && st != dsFilter && st != dsNewValue &&
      st != dsInternalCalc)
    throw KvtException(kvErrNotEditing);
  std::uint8_t* buf = StateBuffer();
  if (!buf || !dm_) throw KvtException(kvErrNotEditing);
  if (field.FieldNo() < 1) {
    std::uint8_t* at = buf + Layout().RecordSize() + kBufferInfoSize + field.CalcOffset();
    // Clearing a calculated field also zeroes its value bytes, so no old value stays behind the
    // empty presence byte.
    at[0] = source ? 1 : 0;
    if (source) std::memcpy(at + 1, source, std::size_t(field.DataSize()));
    else std::memset(at + 1, 0, std::size_t(field.DataSize()));
    return;
  }
  // Calculated fields have been dealt with above, so a calculation handler that assigns to a
  // stored field ends up here and is refused.
  if (st == dsCalcFields) throw KvtException(kvErrNotEditing);
  const std::int32_t stored = StoredFieldOf(field);
  if (stored < 0) {
    // The record id cannot be cleared: a null source leaves it as it is.
    if (source) SetRecordId(buf, Layout(), LoadI32(source));
    return;
  }
  const auto* src = static_cast<const std::uint8_t*>(source);
  const std::uint8_t type = Layout().Field(stored).type;
  if (!src) {
    kvt::SetFieldData(buf, Layout(), stored, std::nullopt);
  } else if (type == ftString) {
    const std::size_t max = std::size_t(field.DataSize());
    // The text ends at the first zero byte or, when it fills the field, at the field's full size;
    // the search stops there and does not read past the value.
    const std::size_t len = std::find(src, src + max, 0) - src;
    SetStringField(buf, Layout(), stored, std::string_view(reinterpret_cast<const char*>(src), len));
  } else if (type == ftWideString) {
    // DataSize counts bytes and the text is in two-byte units, so 22 bytes give at most 11 units,
    // fewer if a zero unit comes first.
    const std::size_t units = std::size_t(field.DataSize()) / 2;
    std::u16string text;
    for (std::size_t i = 0; i < units; ++i) {
      const char16_t u = char16_t(LoadU16(src + 2 * i));
      if (u == 0) break;
      text += u;
    }
    SetWideStringField(buf, Layout(), stored, text);
  } else {
    kvt::SetFieldData(buf, Layout(), stored, Bytes(src, std::size_t(field.DataSize())));
  }
}

// ---------------------------------------------------------------- editing

void TKorvelDataset::InternalInitRecord(TRecordBuffer buffer) {
  std::memset(buffer, 0, RecordBufferSize());
  const std::size_t size = std::size_t(Layout().RecordSize());
  InitNewRecord(std::span<std::uint8_t>(buffer, size), Layout(), dm_->Header().LastAutoIncValue);
  // This id is provisional, because WriteRecord may have to replace it. The copy behind the image
  // keeps the id the record was begun with, which is how its blob caches are recognised at the
  // post.
  StoreI32(buffer + size, GetRecordId(buffer, Layout()));
}

void TKorvelDataset::CheckRequired(const std::uint8_t* image) {
  const std::vector<FieldHeader>& headers = dm_->Fields();
  // Blob fields are covered too, through the null flag that CloseBlob keeps in the image.
  // Calculated fields and the record id are not in this list.
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (headers[i].Required && IsFieldNull(image, Layout(), std::int32_t(i)))
      DatabaseError("Field '" + headers[i].Name + "' must have a value");
  }
}

// The state, required fields and key checks come before any write, so a refused record changes
// nothing in the table. Blobs are written before the record itself. Afterwards the view is patched
// or dropped, and caches, buffer and cursor take over the final id.
void TKorvelDataset::WriteRecord(bool insert, const char* operation) {
  if (!dm_ || !dm_->IsOpen()) DatabaseError(std::string("Error in TKorvelDataSet.") + operation + " - table is not open.");
  if (!GetCanModify()) DatabaseError(std::string("Error in TKorvelDataSet.") + operation + " - table is read only.");
  if (State() != dsEdit && State() != dsInsert)
    DatabaseError(std::string("Error in TKorvelDataSet.") + operation + " - invalid state.");
  EngineGuard lock(sessionName_);
  CriticalSectionGuard tableLock(dm_->Lock());
  std::uint8_t* active = ActiveBuffer();
  const std::size_t size = std::size_t(Layout().RecordSize());
  CheckRequired(active);
  std::int32_t newPos = -1;  // the record's place in the view when the view followed the change
  bool keptOutside = false;  // the view followed, and the record is not in it
  // Automatic flushing is held off over the blob and record writes. Both the catch and the normal
  // end must turn it on again, or later changes would go on without it.
  dm_->SetAutoFlush(false);
  try {
    if (insert) {
      // Another dataset on the table may have appended since this record was begun: its
      // id must still be a new one.
      if (GetRecordId(active, Layout()) <= dm_->Header().LastAutoIncValue)
        SetRecordId(active, Layout(), dm_->Header().LastAutoIncValue + 1);
    }
    try {
      dm_->Indexes().CheckKeyViolations(active, insert, tableName_, dm_->Header().LastAutoIncValue);
    } catch (const EDatabaseError& e) {
      // The key check words its message for InternalPost. For an added record that opening is
      // swapped for the other operation's name and the rest of the text is kept.
      std::string text = e.Message();
      const std::string post = "TKorvelDataSet.InternalPost - key violation.";
      if (text.rfind(post, 0) == 0 && std::string(operation) == "InternalAddRecord")
        text = "TKorvelDataSet.InternalAddRecord - key violation." + text.substr(post.size());
      DatabaseError(text);
    }
    // The id slot may now differ from the image. If the record was begun as 8 and had to become 9,
    // the slot still says 8, and the blob caches are filed under 8.
    const std::int32_t ownId = LoadI32(active + size);
    // The current index tells where the record went, so the view follows without being made again.
    const bool follow = ViewFollowsIndex();
    // A filtered view follows an append that the index puts last (the record-id index does).
    const bool followLast = !follow && insert && ExpressionFiltered() && ViewCurrent();
    const std::int32_t index = follow || followLast ? currentIndex_ : -1;
    if (insert) {
      if (dm_->HasBlobFields()) {
        dm_->kvAddBLOBRecord();
        // The count before the append is the number the new record will get: with 10 records,
        // numbered 0 to 9, the blobs are written for record 10.
        const std::int32_t phys = dm_->RecordCount();
        for (auto& [field, cache] : blobCaches_)
          if (cache.modified && cache.recordId == ownId) dm_->WriteBLOBValue(&cache.stream, field, phys);
      }
      std::int32_t at = -1;
      const std::int32_t phys = dm_->AppendRecord(std::span<const std::uint8_t>(active, size), index, &at);
      if (follow) newPos = FollowInsert(phys, at);
      else if (followLast && FollowFilteredAppend(phys, at, active, newPos)) keptOutside = newPos < 0;
    } else {
      const std::int32_t phys = PhysOf(ownId);
      // The record can be gone if another dataset deleted it while it was being edited here.
      if (phys < 0) DatabaseError(std::string("Error in TKorvelDataSet.") + operation + " - record not found.");
      for (auto& [field, cache] : blobCaches_)
        if (cache.modified && cache.recordId == ownId) dm_->WriteBLOBValue(&cache.stream, field, phys);
      // The old place is looked up before the rewrite, while view and index still agree. Without
      // one, the index is not asked for the new place and the view is rebuilt later.
      const std::int32_t from = follow ? ViewPlaceOf(phys, ownId) : -1;
      std::int32_t at = -1;
      dm_->RewriteRecord(phys, std::span<const std::uint8_t>(active, size), from >= 0 ? index : -1, &at);
      newPos = from >= 0 ? FollowRewrite(phys, from, at) : -1;
    }
  } catch (...) {
    dm_->SetAutoFlush(true);
    throw;
  }
  // The marks are cleared only once the writes have succeeded, so after a failed post the next
  // attempt still writes the changed blobs.
  for (auto& [field, cache] : blobCaches_) cache.modified = false;
  dm_->SetAutoFlush(true);
  const std::int32_t id = GetRecordId(active, Layout());
  // The caches stay with the record under its final id.
  for (auto& [field, cache] : blobCaches_)
    if (cache.recordId == LoadI32(active + size)) cache.recordId = id;
  StoreI32(active + size, id);
  // If the view could not be patched, this id is what BuildView uses to find the record again
  // wherever the index now has it.
  currentId_ = id;
  if (newPos >= 0 || keptOutside) pos_ = newPos;
  else InvalidateView();
}

// A filtered view has no fixed relation to index places, except at the end: what is last in the
// index is last in the view. Returns false when the new record is not last there, and the caller
// then drops the view. True with viewPos at -1 means the view is up to date and the filter leaves
// the record out.
bool TKorvelDataset::FollowFilteredAppend(std::int32_t physRecNo, std::int32_t indexPos, const std::uint8_t* image,
                                          std::int32_t& viewPos) {
  const std::vector<std::int32_t>& records = dm_->Indexes().Index(currentIndex_).Records;
  viewPos = -1;
  if (indexPos < 0 || std::size_t(indexPos) + 1 != records.size() || records[std::size_t(indexPos)] != physRecNo)
    return false;
  if (PassesExpression(image)) {
    view_.push_back(physRecNo);
    viewPos = std::int32_t(view_.size()) - 1;
  }
  ViewKeptInStep();
  return true;
}

// Puts the new record where the index has it. If the view was 2, 0, 1 and the index became 2, 3,
// 0, 1, record 3 goes in at place 1. Any disagreement in size or place returns -1 before view_ is
// touched.
std::int32_t TKorvelDataset::FollowInsert(std::int32_t physRecNo, std::int32_t indexPos) {
  const std::vector<std::int32_t>& records = dm_->Indexes().Index(currentIndex_).Records;
  if (indexPos < 0 || std::size_t(indexPos) > view_.size() || records.size() != view_.size() + 1 ||
      records[std::size_t(indexPos)] != physRecNo)
    return -1;
  view_.insert(view_.begin() + indexPos, physRecNo);
  ViewKeptInStep();
  return indexPos;
}

// Moves a rewritten record from its old place to its new one, or returns -1 with the view
// unchanged when the view and the index do not fit together.
std::int32_t TKorvelDataset::FollowRewrite(std::int32_t physRecNo, std::int32_t from, std::int32_t indexPos) {
  const std::vector<std::int32_t>& records = dm_->Indexes().Index(currentIndex_).Records;
  if (indexPos < 0 || std::size_t(indexPos) >= view_.size() || records.size() != view_.size() ||
      records[std::size_t(indexPos)] != physRecNo || view_[std::size_t(from)] != physRecNo)
    return -1;
  // Only the entries between the old and the new place move.
  const auto at = view_.begin();
  // With a view of 3, 1, 0, 2, moving place 0 to place 2 gives 1, 0, 3, 2, and moving place 2 to
  // place 0 gives 0, 3, 1, 2.
  if (from < indexPos) std::rotate(at + from, at + from + 1, at + indexPos + 1);
  else if (from > indexPos) std::rotate(at + indexPos, at + from, at + from + 1);
  ViewKeptInStep();
  return indexPos;
}

void TKorvelDataset::InternalPost() { WriteRecord(State() == dsInsert, "InternalPost"); }

// Both arguments are ignored: the record is taken from the active buffer, and its place in the
// view follows from the index, not from an append request.
void TKorvelDataset::InternalAddRecord(TRecordBuffer, bool) { WriteRecord(true, "InternalAddRecord"); }

// Blob edits live in the caches until a post writes them, so dropping the caches is what undoes
// them.
void TKorvelDataset::InternalCancel() { DropBlobCaches(); }

void TKorvelDataset::InternalDelete() {
  if (!dm_ || !dm_->IsOpen()) DatabaseError("Error in TKorvelDataSet.InternalDelete - table is not open.");
  if (!GetCanModify()) DatabaseError("Error in TKorvelDataSet.InternalDelete - table is read only.");
  EngineGuard lock(sessionName_);
  CriticalSectionGuard tableLock(dm_->Lock());
  EnsureView();
  if (view_.empty()) DatabaseError("Error in TKorvelDataSet.InternalDelete - no records in table.");
  const std::int32_t id = LoadI32(ActiveBuffer() + Layout().RecordSize());
  const std::int32_t at = FindInView(id);
  if (at < 0) DatabaseError("Error in TKorvelDataSet.InternalDelete - no records in table.");
  // The cursor goes on to the following record (or the one before at the end).
  std::int32_t nextId = -1;
  if (at + 1 < std::int32_t(view_.size())) nextId = RecordIdAt(at + 1);
  else if (at > 0) nextId = RecordIdAt(at - 1);
  const std::int32_t phys = view_[std::size_t(at)];
  // Taken before the delete because the count shrinks with it, and FollowDelete needs the number
  // the moved record used to have.
  const std::int32_t last = dm_->RecordCount() - 1;
  const bool follow = ViewFollowsIndex();
  std::int32_t moved = -1;
  dm_->kvDeleteRecord(phys, follow ? currentIndex_ : -1, &moved);
  DropBlobCaches();
  // With ids 7, 9, 12 in the view, deleting 9 leads on to 12, and deleting 12 leads back to 9.
  // After the only record is deleted the id is -1. The place stays the same, as the following
  // record slides into it.
  currentId_ = nextId;
  pos_ = at;
  if (!follow || !FollowDelete(phys, at, last, moved)) InvalidateView();
  // As a rebuilt view would place it: on the record the cursor goes on to.
  else if (currentId_ >= 0 && pos_ >= std::int32_t(view_.size())) pos_ = std::int32_t(view_.size()) - 1;
}

// The last record took the deleted one's physRecNo; moved is its place in the index afterwards.
bool TKorvelDataset::FollowDelete(std::int32_t physRecNo, std::int32_t at, std::int32_t last, std::int32_t moved) {
  const std::vector<std::int32_t>& records = dm_->Indexes().Index(currentIndex_).Records;
  if (records.size() + 1 != view_.size()) return false;
  // With 5 records and a view of 4, 1, 3, 0, 2, deleting record 1 at place 1 leaves 4, 3, 0, 2.
  // Record 4 has become record 1, and moved is 0, so place 0 is renumbered and the view ends as 1,
  // 3, 0, 2.
  view_.erase(view_.begin() + at);
  if (physRecNo < last) {
    if (moved < 0 || std::size_t(moved) >= view_.size() || view_[std::size_t(moved)] != last) return false;
    view_[std::size_t(moved)] = physRecNo;
  }
  // A last comparison with the index at the place of the delete. Returning false with view_ half
  // patched does no harm, because the caller then invalidates the view.
  if (std::size_t(at) < records.size() && records[std::size_t(at)] != view_[std::size_t(at)]) return false;
  ViewKeptInStep();
  return true;
}

// ---------------------------------------------------------------- filters

void TKorvelDataset::PrepareFilter() {
  // The expression is prepared in a new filter and moved in only on success, so an expression that
  // raises leaves the previous filter in force.
  flat::TExprFilter fresh;
  fresh.Prepare(Filter(), flat::TFilterOptions{FilterOptions().CaseInsensitive, FilterOptions().NoPartialCompare},
                *filterFields_);
  exprFilter_ = std::move(fresh);
}

void TKorvelDataset::RefilterAndFirst() {
  if (Filtered()) PrepareFilter();
  else exprFilter_.Clear();
  InvalidateView();
  First();
}

bool TKorvelDataset::FindRecord(bool restart, bool goForward) {
  CheckActive();
  // The inherited search takes over when there is no expression to search by, or when
  // bdeLikeFilter_ is set and filtering is off.
  if (Filter().empty() || (bdeLikeFilter_ && !Filtered())) return TDataSet::FindRecord(restart, goForward);
  CheckBrowseMode();
  // A filter of its own is prepared because exprFilter_ is cleared when filtering is off, and this
  // search has to work in that case too.
  flat::TExprFilter search;
  search.Prepare(Filter(), flat::TFilterOptions{FilterOptions().CaseInsensitive, FilterOptions().NoPartialCompare},
                 *filterFields_);
  EngineGuard lock(sessionName_);
  CriticalSectionGuard tableLock(dm_->Lock());
  EnsureView();
  const std::int32_t size = std::int32_t(view_.size());
  std::int32_t from;
  if (restart) {
    from = goForward ? 0 : size - 1;
  } else {
    const std::int32_t here = IsEmpty() ? -1 : FindInView(LoadI32(ActiveBuffer() + Layout().RecordSize()));
    // A current record that is not in the view gives no starting place, so the search fails
    // without moving.
    if (here < 0) return false;
    from = goForward ? here + 1 : here - 1;
  }
  // The search starts beside the current record, never on it: from place 4 it begins at 5 going
  // forward or at 3 going back. The cursor moves and the scroll events run only after a match is
  // found.
  for (std::int32_t at = from; at >= 0 && at < size; at += goForward ? 1 : -1) {
    const std::int32_t phys = view_[std::size_t(at)];
    if (!PassesExpression(search, dm_->RecordPointer(phys)) || !PassesOnFilterRecord(phys)) continue;
    DoBeforeScroll();
    pos_ = at;
    currentId_ = RecordIdAt(at);
    Resync();
    DoAfterScroll();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- Locate and Lookup

namespace {

// The value as text, the way Locate hands values to the fields.
AnsiString LocateText(const Variant& v) {
  // Each value goes through text so that the key field converts it by its own rules; an integer 42
  // can thus be looked for in a string field as "42".
  switch (v.Type()) {
    case VarType::String: return v.AsString();
    case VarType::Integer: return IntToStr(v.AsInteger());
    case VarType::Float: return FloatToStr(v.AsFloat());
    case VarType::DateTime: return DateTimeToStr(v.AsDateTime());
    case VarType::Boolean: return v.AsBoolean() ? "true" : "false";
    default:
      DatabaseError("TKorvelDataset.PrepareAndLocate - Unsupported variant type " + std::to_string(v.TypeCode()));
  }
}


}  // namespace

// Writes the wanted values into an otherwise new record image, so that stored records can be
// compared with it field by field. False means that nothing can match, and the caller need not
// search at all.
bool TKorvelDataset::PrepareSearch(std::string_view keyFields, const Variant& values, std::vector<TField*>& fields,
                                   std::vector<std::uint8_t>& search) {
  fields = GetFieldList(keyFields);
  if (fields.empty()) DatabaseError("Field '" + std::string(keyFields) + "' not found");
  // Too few values raise an error, while surplus ones are ignored. A single field takes either a
  // plain value or the first element of an array.
  if (fields.size() > 1 && values.IsArray() && values.ElementCount() < fields.size())
    DatabaseError("TKorvelDataset.PrepareAndLocate - Fewer values than key fields");
  search.assign(RecordBufferSize(), 0);
  InitNewRecord(std::span<std::uint8_t>(search.data(), std::size_t(Layout().RecordSize())), Layout(), 0);
  // Under dsFilter SetFieldData accepts writes, and they land in the search image instead of the
  // active record. The state must be restored on each way out.
  const TDataSetState old = SetTempState(dsFilter, search.data());
  bool ok = true;
  try {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Variant& v = fields.size() == 1 && !values.IsArray() ? values : values.Element(i);
      if (v.IsNull()) {
        // NULL as the last value makes the whole locate fail.
        if (i + 1 == fields.size()) ok = false;
        // An earlier null, like an empty text below, just leaves its field null in the search
        // image.
        fields[i]->Clear();
        continue;
      }
      const AnsiString text = LocateText(v);
      if (text.empty()) fields[i]->Clear();
      else if (StoredFieldOf(*fields[i]) < 0) SetRecordId(search.data(), Layout(), std::int32_t(StrToInt(text)));
      else fields[i]->SetAsString(text);
    }
  } catch (const EConvertError&) {
    ok = false;  // a value its field cannot hold matches no record
  } catch (...) {
    RestoreState(old);
    throw;
  }
  RestoreState(old);
  return ok;
}

std::int32_t TKorvelDataset::FindMatch(const std::vector<TField*>& fields, const std::vector<std::uint8_t>& search,
                                       TLocateOptions options) {
  std::vector<TKvtLocateKey> keys;
  for (TField* f : fields) {
    const std::int32_t stored = StoredFieldOf(*f);
    keys.push_back({stored < 0 ? kRecordIdSegment : stored, stored < 0 ? std::uint8_t(0) : Layout().Field(stored).type});
  }
  const TKvtLocateRule rule{options.CaseInsensitive, options.PartialKey};
  std::int32_t found = -1;
  // True is a final answer even when found is -1. The scan runs only if no index could settle the
  // question.
  if (FindMatchThroughIndex(keys, search.data(), rule, found)) return found;
  return ScanForMatch(keys, search.data(), rule);
}

std::int32_t TKorvelDataset::ScanForMatch(std::span<const TKvtLocateKey> keys, const std::uint8_t* search,
                                          TKvtLocateRule rule) {
  const TKvtCollation& collation = KvtCollation();
  for (std::size_t at = 0; at < view_.size(); ++at) {
    const std::int32_t phys = view_[at];
    // The key comparison comes first, so the handler is asked only about records that match.
    if (KvtLocateMatches(dm_->RecordPointer(phys), search, Layout(), keys, rule, collation) &&
        PassesOnFilterRecord(phys))
      return std::int32_t(at);
  }
  return -1;
}

// The answer is the scan's: the first record in view order that matches and that OnFilterRecord
// accepts, the handler being asked about the matches in view order until one passes.
bool TKorvelDataset::FindMatchThroughIndex(std::span<const TKvtLocateKey> keys, const std::uint8_t* search,
                                           TKvtLocateRule rule, std::int32_t& found) {
  const TKvtCollation& collation = KvtCollation();
  const TKvtIndexSet& indexes = dm_->Indexes();
  // An index is sorted by its own collation. Halving through it under another one could miss
  // records, so the scan is used unless both are the same object.
  if (&indexes.Collation() != &collation) return false;
  // A field named twice must not count as two keys when indexes are compared by how many keys they
  // serve. The full key list is still checked against each candidate below.
  std::vector<TKvtLocateKey> distinct;
  for (const TKvtLocateKey& k : keys)
    if (std::none_of(distinct.begin(), distinct.end(), [&](const TKvtLocateKey& d) { return d.Stored == k.Stored; }))
      distinct.push_back(k);
  const std::size_t n = std::size_t(std::max(dm_->RecordCount(), 0));
  // The index over the most keys; among those the view's own (its candidates come in view
  // order), then one whose case rule is the search's (no case variants to sift out).
  std::int32_t chosen = -1;
  std::size_t k = 0;
  int best = -1;
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const TKvtIndex& index = indexes.Index(i);
    // An index that does not list as many records as the table has could miss a match, so it
    // cannot prove that there is none.
    if (!index.Built || index.Records.size() != n) continue;
    const std::size_t served = KvtIndexServesLocate(index, distinct, rule, collation);
    if (served == 0 || served < k) continue;
    const bool own = i == currentIndex_ && index.Header.Name == currentIndexName_;
    // The view's own index scores 2 and a fitting case rule 1, so the own index with another case
    // rule (2) beats a foreign one with the right rule (1). The score matters only between indexes
    // serving equally many keys. A best of 2 or more later tells that the own index was chosen.
    const int score = (own ? 2 : 0) + (KvtIndexCaseRuleIs(index, served, rule.CaseInsensitive) ? 1 : 0);
    if (served > k || score > best) {
      k = served;
      best = score;
      chosen = i;
    }
  }
  if (chosen < 0) return false;
  const TKvtIndex& index = indexes.Index(chosen);
  const std::vector<std::int32_t>& records = index.Records;
  // An entry naming no record leaves the answer to the scan, which reads only the view.
  auto named = [n](std::int32_t phys) { return phys >= 0 && std::size_t(phys) < n; };
  // Halving finds the first entry that does not sort before the search values. Matches on the k
  // served keys, if there are any, follow from there in one run.
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (!named(records[mid])) return false;
    if (KvtLocateNarrow(index, k, dm_->RecordPointer(records[mid]), search, rule, collation) < 0) lo = mid + 1;
    else hi = mid;
  }
  // If the view is the whole chosen index, an index place is a view place, and the first match the
  // handler accepts is the answer. Otherwise the matches are collected and put into view order
  // first.
  const bool inViewOrder = best >= 2 && !ExpressionFiltered() && view_.size() == n;
  std::vector<std::pair<std::int32_t, std::int32_t>> matches;  // view position, physRecNo
  for (std::size_t p = lo; p < n; ++p) {
    const std::int32_t phys = records[p];
    if (!named(phys)) return false;
    const std::uint8_t* rec = dm_->RecordPointer(phys);
    if (KvtLocateNarrow(index, k, rec, search, rule, collation) != 0) break;
    // The halving compares only the first k index segments, so remaining keys and the exact rule
    // are checked here on the whole key list.
    if (!KvtLocateMatches(rec, search, Layout(), keys, rule, collation)) continue;
    if (inViewOrder) {
      // The view was made from this index: a place that disagrees leaves the answer to the scan.
      if (view_[p] != phys) return false;
      if (PassesOnFilterRecord(phys)) {
        found = std::int32_t(p);
        return true;
      }
      continue;
    }
    // Past a few matches the positions of the whole view are made once: cheaper than halving
    // for each, and kept until the view changes.
    const std::int32_t at =
        matches.size() < 4 ? ViewPlaceOf(phys, GetRecordId(rec, Layout())) : ViewPositionOfPhys(phys);
    // A match that the expression filter keeps out of the view has no place and is dropped.
    if (at >= 0) matches.emplace_back(at, phys);
  }
  // Sorting by view place makes the handler see the candidates in the order the scan would have
  // shown them.
  std::sort(matches.begin(), matches.end());
  for (const auto& [at, phys] : matches) {
    if (PassesOnFilterRecord(phys)) {
      found = at;
      return true;
    }
  }
  // The index has shown that no record matches, so true is returned to spare the caller a scan.
  found = -1;
  return true;
}

bool TKorvelDataset::Locate(std::string_view keyFields, const Variant& values, TLocateOptions options) {
  CheckActive();
  EngineGuard lock(sessionName_);
  CriticalSectionGuard tableLock(dm_->Lock());
  EnsureView();
  if (view_.empty()) return false;
  std::vector<TField*> fields;
  std::vector<std::uint8_t> search;
  if (!PrepareSearch(keyFields, values, fields, search)) return false;
  const std::int32_t at = FindMatch(fields, search, options);
  // Up to here nothing has been moved and no event has run, so a failed Locate leaves the cursor
  // on its record.
  if (at < 0) return false;
  CheckBrowseMode();
  DoBeforeScroll();
  pos_ = at;
  currentId_ = RecordIdAt(at);
  Resync();
  DoAfterScroll();
  return true;
}

Variant TKorvelDataset::Lookup(std::string_view keyFields, const Variant& values, std::string_view resultFields) {
  CheckActive();
  EngineGuard lock(sessionName_);
  CriticalSectionGuard tableLock(dm_->Lock());
  EnsureView();
  const std::vector<TField*> results = GetFieldList(resultFields);
  std::vector<TField*> fields;
  std::vector<std::uint8_t> search;
  if (view_.empty() || !PrepareSearch(keyFields, values, fields, search)) return Variant::Null();
  // With no options set, Lookup compares whole values and minds the case.
  const std::int32_t at = FindMatch(fields, search, loNone);
  if (at < 0) return Variant::Null();
  // The record is filled into a buffer of its own, with calculated fields worked out, so the
  // cursor and the active record stay as they are.
  std::vector<std::uint8_t> found(RecordBufferSize(), 0);
  Fill(found.data(), at);
  return FieldValuesIn(found.data(), results);
}

// ---------------------------------------------------------------- indexes

std::string TKorvelDataset::IndexSegmentNames(std::int32_t indexPos) const {
  std::string out;
  for (std::int32_t seg : dm_->Indexes().Index(indexPos).Header.Segments) {
    if (!out.empty()) out += ";";
    out += seg == kRecordIdSegment ? std::string(dm_->Header().IdFieldName) : std::string(dm_->Fields()[std::size_t(seg)].Name);
  }
  return out;
}

std::int32_t TKorvelDataset::FindIndexByFields(const std::string& list) const {
  // Empty parts are skipped, so "A;B;" and "A;;B" both ask for A and B. An index fits only with
  // the same fields in the same order and number: neither "B;A" nor an index over A, B and C
  // matches.
  std::vector<std::string> wanted;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = list.find(';', start);
    std::string name = list.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (!name.empty()) wanted.push_back(name);
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  const TKvtIndexSet& indexes = dm_->Indexes();
  for (std::int32_t i = 0; i < indexes.Count(); ++i) {
    const std::vector<std::int32_t>& segs = indexes.Index(i).Header.Segments;
    if (segs.size() != wanted.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < segs.size() && same; ++k) {
      const std::string name = segs[k] == kRecordIdSegment ? std::string(dm_->Header().IdFieldName)
                                                           : std::string(dm_->Fields()[std::size_t(segs[k])].Name);
      same = KvtCompareNames(name, wanted[k]) == 0;
    }
    if (same) return i;
  }
  return -1;
}

void TKorvelDataset::ApplyIndex(std::int32_t pos) {
  CheckBrowseMode();
  // The cursor stays on its record in the new order.
  const std::int32_t id = IsEmpty() ? -1 : LoadI32(ActiveBuffer() + Layout().RecordSize());
  currentIndex_ = pos;
  {
    CriticalSectionGuard tableLock(dm_->Lock());
    // The name has to change along with the position. BuildView goes by the name, and with the old
    // one still stored it would return to the old index.
    currentIndexName_ = dm_->Indexes().Count() > pos ? std::string(dm_->Indexes().Index(pos).Header.Name) : std::string();
  }
  InvalidateView();
  if (id < 0) {
    First();
    return;
  }
  // Setting the id before EnsureView makes the rebuild place pos_ on the same record, and Resync
  // then reloads the buffers around it.
  currentId_ = id;
  EnsureView();
  Resync();
}

// Rebuilds the view even if the counter has not moved, then returns to the same record, or to the
// first one when there was no current record.
void TKorvelDataset::RefreshView() {
  CheckActive();
  CheckBrowseMode();
  const std::int32_t id = IsEmpty() ? -1 : LoadI32(ActiveBuffer() + Layout().RecordSize());
  InvalidateView();
  if (id < 0) {
    First();
    return;
  }
  currentId_ = id;
  EnsureView();
  Resync();
}

// On a closed dataset the name is only noted and InternalOpen looks it up. On an open one the
// index is found before anything is stored, so an unknown name raises and leaves the old order in
// force. An empty name selects index 0. Index name and field names exclude each other, so setting
// one clears the other.
void TKorvelDataset::SetIndexName(const std::string& v) {
  if (!dm_) {
    indexName_ = v;
    if (!v.empty()) indexFieldNames_.clear();
    return;
  }
  std::int32_t pos = 0;
  if (!v.empty()) {
    CriticalSectionGuard tableLock(dm_->Lock());
    pos = dm_->Indexes().IndexPosition(v);
    if (pos < 0) DatabaseError("Error in TKorvelDataSet.OpenIndex - index \"" + v + "\" not found!");
  }
  indexName_ = v;
  indexFieldNames_.clear();
  ApplyIndex(pos);
}

void TKorvelDataset::SetIndexFieldNames(const std::string& v) {
  if (!dm_) {
    indexFieldNames_ = v;
    if (!v.empty()) indexName_.clear();
    return;
  }
  std::int32_t pos = 0;
  if (!v.empty()) {
    CriticalSectionGuard tableLock(dm_->Lock());
    // As with the index name, the lookup comes before the properties change, so a list that fits
    // no index leaves them as they were.
    pos = FindIndexByFields(v);
    if (pos < 0) DatabaseError("Index for fields \"" + v + "\" does not exist.");
  }
  indexFieldNames_ = v;
  indexName_.clear();
  ApplyIndex(pos);
}

// ---------------------------------------------------------------- blobs

std::unique_ptr<TStream> TKorvelDataset::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  if (!dm_) DatabaseError("Error in TKorvelDataset.CreateBlobStream - no table was opened.");
  if (mode != TBlobStreamMode::bmRead && BlobReadOnly())
    DatabaseError("Error in TKorvelDataset.CreateBlobStream - Dataset is read only!");
  const std::int32_t stored = StoredFieldOf(field);
  // Calculated fields and the visible record id have no stored index and are refused together with
  // stored fields of other types.
  if (stored < 0 || !IsBlobFieldType(Layout().Field(stored).type))
    DatabaseError("Field '" + field.FieldName() + "' is not a blob field");
  return std::unique_ptr<TStream>(new TKorvelBlobStream(*this, stored, mode));
}

bool TKorvelDataset::BlobReadOnly() const { return !dm_ || !writable_ || readOnly_ || dm_->ReadOnly(); }

// There is one cache per field, used again for record after record. The returned stream belongs to
// the dataset, so its contents last only until the field's cache is refilled for another record.
platform::TMemoryStream& TKorvelDataset::BlobCache(int field, TBlobStreamMode mode) {
  BlobCacheEntry& cache = blobCaches_[field];
  const std::uint8_t* buf = StateBuffer();
  const std::int32_t id = buf ? GetRecordId(buf, Layout()) : -1;
  const bool editing = State() == dsEdit || State() == dsInsert;
  // A stream opened for writing starts empty, so the stored value is not read first.
  if (mode == TBlobStreamMode::bmWrite) {
    cache.stream.SetSize(0);
    cache.recordId = id;
    cache.loaded = true;
    return cache.stream;
  }
  // A cache of another record, or one kept from an earlier edit while browsing, is refilled.
  if (!cache.loaded || cache.recordId != id || !editing) {
    cache.stream.SetSize(0);
    cache.modified = false;
    cache.recordId = id;
    cache.loaded = true;
    // A record being inserted has no stored blob yet, so its cache starts out empty.
    if (buf && State() != dsInsert && !IsFieldNull(buf, Layout(), field)) {
      EngineGuard lock(sessionName_);
      const std::int32_t phys = PhysOf(id);
      if (phys >= 0) {
        ReadBlobsAhead(field, phys);
        dm_->ReadBLOBValue(&cache.stream, field, phys);
      }
    }
  }
  // The cache may have been read or written up to its end, so it is rewound for the next reader.
  cache.stream.Seek(0, TSeekOrigin::Beginning);
  return cache.stream;
}

void TKorvelDataset::ReadBlobsAhead(int field, std::int32_t phys) {
  // Asked for in batches, the next batch while half of the last is still ahead: the pool
  // decodes a batch while the walk uses the one before.
  constexpr std::int32_t kBatch = 64;
  constexpr std::int32_t kStep = 8;
  CriticalSectionGuard tableLock(dm_->Lock());
  BlobsAhead& a = blobsAhead_[field];
  const std::int32_t size = std::int32_t(view_.size());
  // Reading ahead follows the view from the cursor. If the view is out of date, or the record
  // asked for is not the one under the cursor, the walk is forgotten and starts afresh.
  if (!viewValid_ || viewCounter_ != dm_->Header().ChangeCounter || pos_ < 0 || pos_ >= size ||
      view_[std::size_t(pos_)] != phys) {
    a = BlobsAhead{};
    return;
  }
  // Records without a value are not read: a few positions on still walks forward.
  const bool forward = a.counter == viewCounter_ && pos_ > a.lastPos && pos_ - a.lastPos <= kStep;
  a.lastPos = pos_;
  a.counter = viewCounter_;
  // A first read or a jump only notes the place. Reading ahead begins with the next step forward,
  // so a single blob read does not fetch 64 others.
  if (!forward) {
    a.until = pos_ + 1;
    return;
  }
  // For reads at places 10, 11, 12 and on, 10 sets until to 11. At 11 the batch 12 to 75 is asked
  // for and until becomes 76. Places 12 to 43 have more than 32 still ahead, and at 44, with
  // exactly 32 left, 76 to 108 follow.
  if (a.until - pos_ > kBatch / 2) return;
  const std::int32_t from = std::max(a.until, pos_ + 1);
  const std::int32_t to = std::min(size, pos_ + 1 + kBatch);
  std::vector<std::int32_t> physRecNos;
  // The mark moves before the records are looked at, so a record that cannot be read does not make
  // each further step try the same batch again.
  a.until = to;
  try {
    for (std::int32_t p = from; p < to; ++p) {
      const std::int32_t n = view_[std::size_t(p)];
      if (!IsFieldNull(dm_->RecordPointer(n), Layout(), field)) physRecNos.push_back(n);
    }
  } catch (const std::exception&) {
    return;  // a record that cannot be read raises when the walk gets there
  }
  if (!physRecNos.empty()) dm_->ReadBLOBAhead(field, physRecNos);
}

void TKorvelDataset::BlobModified(int field) {
  blobCaches_[field].modified = true;
  // The cache is keyed by the zero-based stored index, while field objects are numbered from 1.
  if (TField* f = FieldByNumber(field + 1)) NotifyFieldChange(*f);
}

// Brings the null flag in the record image in line with the edited blob: an empty stream makes the
// field null. The contents themselves stay in the cache until WriteRecord stores them, and an
// unchanged blob keeps its flag.
void TKorvelDataset::CloseBlob(int field) {
  if (State() != dsEdit && State() != dsInsert) return;
  std::uint8_t* buf = StateBuffer();
  if (!buf) return;
  BlobCacheEntry& cache = blobCaches_[field];
  if (cache.modified) SetFieldNull(buf, Layout(), field, cache.stream.Size() == 0);
}

}  // namespace kvt
