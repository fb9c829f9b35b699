// TKorvelDataset: the dataset over one table of the table engine. It does not own the table:
// every dataset on a table shares the table's data manager. What belongs to the dataset is
// its view (the table's records it shows, in the order of its current index, narrowed by its
// filter), its record buffers and its position in the view. A view is rebuilt whenever the
// table's ChangeCounter differs from the one it was built for, so changes made through another
// dataset show at the next read; a change made through the dataset itself is placed in the view
// where the current index put it, and the view stays current (rebuilding a view of a big table
// after every post would make writing it quadratic).
//
// Record buffer, R = RecordSize, C = bytes of the calculated fields:
//   0 .. R-1        plain record image (field values, RecordId, NullBits, ...)
//   R .. R+3        RecordId i32 (the bookmark)
//   R+4 .. R+7      bookmark flag i32
//   R+8 .. R+8+C-1  calculated fields: per field a present flag byte, then its data
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "flat/filter/ExprFilter.h"
#include "platform/DataSet.h"
#include "platform/Stream.h"
#include "tables/KvtBlobStream.h"
#include "tables/KvtDataManager.h"
#include "tables/KvtLocateSearch.h"

namespace kvt {

class TKorvelDatabase;
class TKorvelDatabaseManager;

class TKorvelDataset : public platform::TDataSet, private TKorvelBlobStreamOwner {
 public:
  TKorvelDataset();
  ~TKorvelDataset() override;

  // Where the table is found (closed datasets only).
  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& v);
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& v);
  const std::string& DatabaseFileName() const { return databaseFileName_; }
  void SetDatabaseFileName(const std::string& v);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& v);
  // The table password of an encrypted table.
  const platform::AnsiString& Password() const { return password_; }
  void SetPassword(const platform::AnsiString& v);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool v);
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool v);
  bool CacheEnabled() const { return cacheEnabled_; }
  void SetCacheEnabled(bool v) { cacheEnabled_ = v; }
  // The current index by name, or by its field list (names separated by ";"); with neither,
  // index 0, the record ids. On an open dataset the view follows at once and the cursor stays
  // on its record.
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& v);
  const std::string& IndexFieldNames() const { return indexFieldNames_; }
  void SetIndexFieldNames(const std::string& v);
  // Position of the current index in the table's index set (open datasets).
  std::int32_t CurrentIndex() const { return currentIndex_; }
  // The field names of an index's segments, separated by ";".
  std::string IndexSegmentNames(std::int32_t indexPos) const;

  // Always "6.20 "; setting it has no effect.
  std::string CurrentVersion() const { return "6.20 "; }

  // The table's data manager while open.
  TKorvelDataManager* DataManager() const { return dm_; }
  TKorvelDatabase* Database() const { return database_; }
  // physRecNo of the record under the cursor; -1 without one.
  std::int32_t CurrentPhysRecNo();

  bool Locate(std::string_view keyFields, const platform::Variant& values,
              platform::TLocateOptions options) override;
  platform::Variant Lookup(std::string_view keyFields, const platform::Variant& values,
                           std::string_view resultFields) override;

  // Find operations: with a filter text (and unless BDELikeFilter while not Filtered) they move
  // to the first, next, prior or last record of the view that the filter text accepts, also
  // while Filtered is off; otherwise they are plain moves.
  bool FindRecord(bool restart, bool goForward) override;
  bool BDELikeFilter() const { return bdeLikeFilter_; }
  void SetBDELikeFilter(bool v) { bdeLikeFilter_ = v; }


  bool GetFieldData(platform::TField& field, void* buffer) override;
  void SetFieldData(platform::TField& field, const void* buffer) override;
  bool BookmarkValid(const platform::TBookmark& bookmark) override;
  std::unique_ptr<platform::TStream> CreateBlobStream(platform::TField& field, platform::TBlobStreamMode mode) override;
  int CompareBookmarks(const platform::TBookmark& a, const platform::TBookmark& b) override;

 protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return dm_ != nullptr; }
  void InternalInitFieldDefs() override;
  std::size_t RecordBufferSize() override;
  platform::TGetResult GetRecord(platform::TRecordBuffer buffer, platform::TGetMode mode, bool doCheck) override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalSetToRecord(platform::TRecordBuffer buffer) override;
  void InternalInitRecord(platform::TRecordBuffer buffer) override;
  void InternalPost() override;
  void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
  void InternalCancel() override;
  void InternalDelete() override;
  void GetBookmarkData(platform::TRecordBuffer buffer, void* data) override;
  void SetBookmarkData(platform::TRecordBuffer buffer, const void* data) override;
  platform::TBookmarkFlag GetBookmarkFlag(platform::TRecordBuffer buffer) override;
  void SetBookmarkFlag(platform::TRecordBuffer buffer, platform::TBookmarkFlag flag) override;
  void InternalGotoBookmark(const void* bookmark) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void InternalSetRecNo(int n) override;
  bool GetCanModify() override;
  void ClearCalcFields(platform::TRecordBuffer buffer) override;

  // Called once the data manager is connected and the layout known.
  virtual void AfterTableOpened() {}
  // Throws the dataset's message for an open result code.
  [[noreturn]] void RaiseOpenError(std::int8_t code);
  // The view is rebuilt at its next use.
  void InvalidateView() { viewCounter_ = -1; viewValid_ = false; }
  // Rebuilds the view now, keeping the cursor on its record (after the indexes changed).
  void RefreshView();

  // Dataset field number (from 0) to stored field index; -1 for the record-id field.
  std::int32_t StoredFieldOf(const platform::TField& field) const;
  const RecordLayout& Layout() const { return dm_->Layout(); }

  std::string tableName_;
  std::string databaseName_;
  std::string databaseFileName_;
  std::string sessionName_;
  platform::AnsiString password_;
  bool readOnly_ = false;
  bool inMemory_ = false;
  bool cacheEnabled_ = true;
  std::int32_t blobBlockSize_ = 512;

 private:
  class FilterFields;
  struct BlobCacheEntry {
    platform::TMemoryStream stream;
    std::int32_t recordId = 0;
    bool loaded = false;
    bool modified = false;
  };

  // TKorvelBlobStreamOwner
  bool BlobReadOnly() const override;
  platform::TMemoryStream& BlobCache(int field, platform::TBlobStreamMode mode) override;
  void BlobModified(int field) override;
  void CloseBlob(int field) override;
  void DropBlobCaches() {
    blobCaches_.clear();
    blobsAhead_.clear();
  }
  // Reading a blob field of the record at pos_ (physRecNo phys): on a walk forward, the
  // field's values of the records after it are read and decoded ahead.
  void ReadBlobsAhead(int field, std::int32_t phys);
  // physRecNo of a record id in the table, -1 when there is none.
  std::int32_t PhysOf(std::int32_t recordId);
  // The index position a name or field list selects; -1 when none does.
  std::int32_t FindIndexByFields(const std::string& list) const;
  void ApplyIndex(std::int32_t pos);

  void ReleaseAll() noexcept;
  void EnsureView();
  void BuildView();
  // Position of the record with this id in the view, or -1.
  std::int32_t FindInView(std::int32_t recordId);
  // Position of a physical record in the view, or -1.
  std::int32_t ViewPositionOfPhys(std::int32_t physRecNo);
  // The same, tried first by halving over record ids while the positions are not made.
  std::int32_t ViewPlaceOf(std::int32_t physRecNo, std::int32_t recordId);
  // The view's contents changed: positions looked up before no longer hold.
  void ViewChanged() { posOfPhysBuilt_ = false; }
  // Whether the filter expression narrows the view.
  bool ExpressionFiltered() const;
  // Whether the view is current and follows the current index whole, so that a change made
  // through this dataset can be applied to it in place instead of building it again.
  bool ViewFollowsIndex();
  // Whether the view is current and made from the current index (filtered or not).
  bool ViewCurrent();
  // A change made through this dataset has been applied to the view in place.
  void ViewKeptInStep();
  // A record appended, rewritten or deleted through this dataset, placed in the view as the
  // current index placed it; -1 or false when the view has to be made again.
  std::int32_t FollowInsert(std::int32_t physRecNo, std::int32_t indexPos);
  std::int32_t FollowRewrite(std::int32_t physRecNo, std::int32_t from, std::int32_t indexPos);
  bool FollowDelete(std::int32_t physRecNo, std::int32_t at, std::int32_t last, std::int32_t moved);
  // An append to a filtered view that the index put last: the record joins the view's end when
  // the filter lets it through (viewPos its place, else -1); false when the view cannot follow.
  bool FollowFilteredAppend(std::int32_t physRecNo, std::int32_t indexPos, const std::uint8_t* image,
                            std::int32_t& viewPos);
  std::int32_t RecordIdAt(std::int32_t viewPos);
  void Fill(platform::TRecordBuffer buffer, std::int32_t viewPos);
  bool PassesOnFilterRecord(std::int32_t physRecNo);
  bool PassesExpression(const std::uint8_t* image) { return PassesExpression(exprFilter_, image); }
  bool PassesExpression(flat::TExprFilter& filter, const std::uint8_t* image);
  void PrepareFilter() override;
  void RefilterAndFirst() override;
  bool FiltersItself() const override { return true; }
  void CheckRequired(const std::uint8_t* image);
  void WriteRecord(bool insert, const char* operation);
  // Search values in a buffer built through the fields; false when a value cannot be held.
  bool PrepareSearch(std::string_view keyFields, const platform::Variant& values,
                     std::vector<platform::TField*>& fields, std::vector<std::uint8_t>& search);
  std::int32_t FindMatch(const std::vector<platform::TField*>& fields, const std::vector<std::uint8_t>& search,
                         platform::TLocateOptions options);
  std::int32_t ScanForMatch(std::span<const TKvtLocateKey> keys, const std::uint8_t* search, TKvtLocateRule rule);
  // Through an index whose leading segments are the key fields; false when none serves.
  bool FindMatchThroughIndex(std::span<const TKvtLocateKey> keys, const std::uint8_t* search, TKvtLocateRule rule,
                             std::int32_t& found);

  TKorvelDatabase* database_ = nullptr;
  TKorvelDatabaseManager* manager_ = nullptr;
  TKorvelDataManager* dm_ = nullptr;
  TkvDatasetLink link_;
  bool writable_ = false;
  bool bdeLikeFilter_ = false;

  std::vector<std::int32_t> view_;
  std::int32_t viewCounter_ = -1;
  bool viewValid_ = false;
  std::int32_t pos_ = -1;          // position in the view; -1 before the first, size after the last
  std::int32_t currentId_ = -1;    // record id at pos_ (re-found after a rebuild)
  std::vector<std::int32_t> posOfPhys_;  // physRecNo -> position in the view (-1: not in it)
  bool posOfPhysBuilt_ = false;
  std::unordered_map<std::int32_t, std::int32_t> physById_;  // record id -> physRecNo
  struct Filled {
    std::int32_t recordId = -1;
    std::int32_t physRecNo = -1;
    std::int32_t changeCounter = -1;
  } filled_;  // the record last copied into a buffer, while the table is unchanged
  std::int32_t physCounter_ = -1;  // ChangeCounter physById_ was made for
  std::string indexName_;
  std::string indexFieldNames_;
  std::int32_t currentIndex_ = 0;
  std::string currentIndexName_;  // what currentIndex_ names; positions move when indexes change
  std::map<int, BlobCacheEntry> blobCaches_;  // by stored field number
  struct BlobsAhead {
    std::int32_t lastPos = -2;   // view position of the field's last read
    std::int32_t until = -1;     // positions before this were asked for ahead
    std::int32_t counter = -1;   // the view's ChangeCounter then
  };
  std::map<int, BlobsAhead> blobsAhead_;  // by stored field number

  flat::TExprFilter exprFilter_;
  std::unique_ptr<FilterFields> filterFields_;
  std::vector<std::uint8_t> filterBuffer_;
};

}  // namespace kvt
