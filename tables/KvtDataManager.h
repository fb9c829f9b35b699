// TKorvelDataManager: the one object per open table, shared by every dataset on it. It owns
// the table's files, header and field headers, the record cache and the write log; it opens
// the table when the first dataset connects and flushes and closes it when the last one
// leaves. All its work runs under its own lock (inside the engine lock of the sessions).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "container/files/AbstractFile.h"
#include "container/files/PlainFileSystem.h"
#include "platform/Sync.h"
#include "platform/Stream.h"
#include "tables/KvtBlobStore.h"
#include "tables/KvtBufferLog.h"
#include "tables/KvtIndexHost.h"
#include "tables/KvtIndexSet.h"
#include "tables/KvtRecordCipher.h"
#include "tables/KvtRecordLayout.h"
#include "tables/KvtRecordSource.h"
#include "tables/KvtRecordsArray.h"
#include "tables/KvtTableFormat.h"

namespace kvt {

// What a data manager needs of the database location its table lives in.
class TkvTableLocation {
 public:
  virtual ~TkvTableLocation() = default;
  // Compared exactly when data managers are looked up.
  virtual const std::string& Location() const = 0;
  // The plain file system for a table store mode (0 the location's own, 3 memory, 4
  // temporary files); null when it cannot be had.
  virtual ksfs::TAbstractPlainFileSystem* FileSystem(std::uint8_t tableStoreMode) = 0;
  virtual bool ReadOnly() const = 0;
};

// What a connecting dataset tells the data manager (the dataset owns it; the data manager
// writes ReadOnly back when the table's files cannot be written).
struct TkvDatasetLink {
  bool InMemory = false;
  bool Temporary = false;
  platform::AnsiString Password;
  bool CacheEnabled = true;
  std::int32_t CacheSize = 1000;
  bool ReadOnly = false;
  std::int32_t BlobBlockSize = 512;
  // Hears the progress of index builds asked for on the table (null: none).
  TKvtIndexProgress* Progress = nullptr;
};

// Table store modes a data manager derives from its datasets.
constexpr std::uint8_t kStoreOwn = 0;
constexpr std::uint8_t kStoreMemory = 3;
constexpr std::uint8_t kStoreTemporary = 4;

// OpenTable / ConnectDataset result codes.
enum : std::int8_t {
  kOpenOk = 0,
  kOpenNoTable = -1,
  kOpenBadPassword = -3,
  kOpenError = -4,
  kOpenBadBlobHeaders = -5,
};

// A field of a table to create. Size is the declared size (strings, bytes).
struct TkvFieldDef {
  platform::AnsiString Name;
  std::uint8_t Type = 0;
  std::int32_t Size = 0;
  bool Required = false;
};

// An index of a table to create: field lists are names separated by ";".
struct TkvIndexDef {
  platform::AnsiString Name;
  platform::AnsiString Fields;
  platform::AnsiString CaseInsensitiveFields;
  platform::AnsiString DescendingFields;
  std::uint8_t Options = 0;
};

// Settings of a table to create.
struct TkvCreateOptions {
  std::uint8_t BLOBCompression = 0;
  bool Encrypted = false;
  platform::AnsiString Password;
  std::int32_t BlobBlockSize = 512;
  bool AutoIndexes = false;
};

class TKorvelDataManager : public TKvtIndexHost, private TkvBlobWriteTarget, private TKvtIndexProgress {
 public:
  TKorvelDataManager(std::string tableName, TkvTableLocation* location);
  // A data manager that owns its location.
  TKorvelDataManager(std::string tableName, std::unique_ptr<TkvTableLocation> location);
  ~TKorvelDataManager() override;  // closes the table
  TKorvelDataManager(const TKorvelDataManager&) = delete;
  TKorvelDataManager& operator=(const TKorvelDataManager&) = delete;

  const std::string& TableName() const { return tableName_; }
  TkvTableLocation* Location() const { return location_; }

  // ---- datasets ----
  std::int8_t ConnectDataset(TkvDatasetLink* dataset);
  // Removes the dataset; true when it was the last one (the caller then destroys the data
  // manager, see kvReleaseDataManager).
  bool DisconnectDataset(TkvDatasetLink* dataset);
  std::size_t DatasetCount() const { return datasets_.size(); }
  std::uint8_t StoreMode() const { return storeMode_; }
  // 4 with a temporary dataset, 3 when the datasets are in memory, else 0; raises when they
  // cannot be mixed.
  std::uint8_t DetectFileStoreMode() const;

  // ---- opening and closing ----
  std::int8_t OpenTable();
  void CloseTable();
  bool IsOpen() const { return open_; }
  // Why the last OpenTable gave -4 (the message of what failed), for the dataset to show.
  const std::string& LastOpenError() const { return lastOpenError_; }
  bool ReadOnly() const override { return readOnly_; }
  bool FilesNotWritable() const { return filesNotWritable_; }
  // Reports a failed flush at close (default: the message on stderr); the table closes anyway.
  std::function<void(const std::string&)> onCloseError;

  // Creates an empty table of these fields in the location's file system (the table must not
  // be open). Raises with the creation messages of bad names, types and sizes.
  void CreateTable(const std::vector<TkvFieldDef>& fields, const TkvCreateOptions& options,
                   const std::vector<TkvIndexDef>& indexes = {});

  // ---- header and layout ----
  const TableHeader& Header() const { return tableHeader; }
  const std::vector<FieldHeader>& Fields() const { return fieldHeaders_; }
  const RecordLayout& Layout() const { return layout_; }
  bool HasBlobFields() const { return blobFieldCount_ > 0; }
  std::int32_t BlobFieldCount() const { return blobFieldCount_; }
  bool Encrypted() const { return tableHeader.Encrypted != 0; }
  // Field index by name without regard to case; -1 for the IdFieldName; unknown names raise
  // "Error in TKorvelDataManager.InternalGetFieldNo - field \"name\" not found!" or, with
  // raise off, give -2.
  std::int32_t InternalGetFieldNo(std::string_view name, bool raise = true) const;

  // ---- records ----
  std::int32_t RecordCount() const { return tableHeader.RecordCount; }
  // A copy of record n's plain image.
  std::vector<std::uint8_t> ReadRecord(std::int32_t physRecNo);
  // Appends a plain image (its RecordId set by the caller, usually LastAutoIncValue + 1);
  // returns its physRecNo. The indexes take it; currentPos (when given) receives its position
  // in the index currentIndex. A table with blob fields gets the record's blob headers unless
  // kvAddBLOBRecord gave them already.
  std::int32_t AppendRecord(std::span<const std::uint8_t> image, std::int32_t currentIndex = -1,
                            std::int32_t* currentPos = nullptr);
  void RewriteRecord(std::int32_t physRecNo, std::span<const std::uint8_t> image, std::int32_t currentIndex = -1,
                     std::int32_t* currentPos = nullptr);
  // Removes record n with its blob values; the last record moves into its place.
  void kvDeleteRecord(std::int32_t physRecNo, std::int32_t currentIndex = -1, std::int32_t* currentPos = nullptr);

  // ---- blobs (field: the field's number among all stored fields) ----
  void kvAddBLOBRecord();
  void ReadBLOBValue(platform::TStream* stream, std::int32_t field, std::int32_t physRecNo);
  // A forward walk will read the field's values of these records next: they are read and
  // decoded ahead (see TkvBlobStorage::ReadAhead). A change to the table (its ChangeCounter)
  // drops what was read ahead. Never raises.
  void ReadBLOBAhead(std::int32_t field, std::span<const std::int32_t> physRecNos);
  void WriteBLOBValue(platform::TStream* stream, std::int32_t field, std::int32_t physRecNo);
  void DeleteBLOBValue(std::int32_t field, std::int32_t physRecNo);
  TkvBlobStorage* Blobs() { return blobs_.get(); }

  // ---- indexes (run them under Lock()) ----
  TKvtIndexSet& Indexes();

  // ---- flushing ----
  void FlushBuffers();
  void SetAutoFlush(bool on);  // switching it on runs the check once
  bool AutoFlush() const { return autoFlush_; }
  void AutoFlushCheck();
  // Log limits of the next open (tests shrink them).
  TkvLogLimits logLimits;

  // ---- index host ----
  const TKvtIndexLayout& IndexLayout() const override { return indexLayout_; }
  std::int32_t ChangeCounter() const override { return tableHeader.ChangeCounter; }
  ksfs::TAbstractFile& IndexFile() override;
  bool TableOpen() const override { return open_ || creating_; }
  std::int32_t SourceRecordCount() const override { return tableHeader.RecordCount; }
  const std::uint8_t* RecordPointer(std::int32_t physRecNo) override;
  void LockRecordPage(std::int32_t physRecNo) override;
  void UnlockRecordPage(std::int32_t physRecNo) override;

  // ---- inspection ----
  TkvRecordsArray* Cache() { return cache_.get(); }
  TkvBufferLogArray* Log() { return log_.get(); }
  ksfs::TAbstractFile* RecordFile() { return datFile_; }
  ksfs::TAbstractFile* IndexFileHandle() { return idxFile_; }
  ksfs::TAbstractFile* BlobHeaderFile() { return bifFile_; }
  ksfs::TAbstractFile* BlobDataFile() { return bdfFile_; }
  ksfs::TAbstractPlainFileSystem* FileSystem() { return fs_; }
  platform::CriticalSection& Lock() { return lock_; }

  // The header of the open table (public under this name for the index and blob code).
  TableHeader tableHeader;

 private:
  bool OpenFiles(bool create);
  void ReadTableHeaders();
  void SaveTableHeaders();
  void CloseFiles();
  void CreateCache();
  void MakeCipher();
  bool CheckPassword();
  void LoadRecords(std::int32_t first, std::int32_t count, std::uint8_t* out);
  void LogRecord(std::int32_t physRecNo, std::span<const std::uint8_t> plain);
  void SetRecordFileSize();
  // snapshot: the blob header image is taken before the log goes out (SaveInBackground follows).
  void WriteOutLog(bool snapshot = false);
  // Whether the blob files are files of their own on disk, which a pool thread may flush and
  // write while this one goes on (a container's files share its pages).
  bool BlobFilesOnDisk() const;
  void RequireOpen(const char* operation) const;
  void RequireWritable(const char* operation) const;
  std::string FileName(const char* extension) const { return tableName_ + extension; }
  std::int32_t BlobRank(std::int32_t field, const char* operation) const;
  void MakeBlobs();
  void SaveBlobHeaders();
  // TkvBlobWriteTarget
  void LogBlob(std::vector<std::uint8_t> buffer, TkvBlobParts parts) override;
  void FlushBlobWrites() override;
  bool BlobWritesPending() override;
  std::size_t ReserveBlob(std::int64_t maxBytes) override;
  void FillBlob(std::size_t slot, std::vector<std::uint8_t> buffer, TkvBlobParts parts) override;
  // TKvtIndexProgress: passed on to every dataset that listens.
  void BuildIndexesProgress(double percentDone, bool bStart, bool bFinish) override;

  std::string tableName_;
  std::unique_ptr<TkvTableLocation> ownLocation_;
  TkvTableLocation* location_;
  std::vector<TkvDatasetLink*> datasets_;
  std::uint8_t storeMode_ = kStoreOwn;

  std::vector<FieldHeader> fieldHeaders_;
  RecordLayout layout_;
  std::int32_t blobFieldCount_ = 0;

  ksfs::TAbstractPlainFileSystem* fs_ = nullptr;
  ksfs::TAbstractFile* datFile_ = nullptr;
  ksfs::TAbstractFile* idxFile_ = nullptr;
  ksfs::TAbstractFile* bifFile_ = nullptr;
  ksfs::TAbstractFile* bdfFile_ = nullptr;

  std::unique_ptr<TkvRecordsArray> cache_;
  std::unique_ptr<TkvBufferLogArray> log_;
  std::unique_ptr<TkvRecordCipher> cipher_;
  std::unique_ptr<TKvtIndexSet> indexes_;
  TKvtIndexLayout indexLayout_;
  std::unique_ptr<TkvBlobStorage> blobs_;
  std::int32_t aheadCounter_ = 0;  // ChangeCounter the values read ahead were read under
  bool creating_ = false;

  bool open_ = false;
  bool openCompleted_ = false;
  bool readOnly_ = false;
  bool filesNotWritable_ = false;
  bool autoFlush_ = true;
  platform::AnsiString password_;
  std::string lastOpenError_;
  bool cacheEnabled_ = true;
  std::int32_t cacheSize_ = 1000;
  std::int32_t blobBlockSize_ = 512;

  platform::CriticalSection lock_;
};

// The data manager of a table at a location: the listed one whose table name equals without
// regard to case and whose location equals exactly, or a new one. Raises
// "kvGetDataManager - nil pointer to DatabaseManager." without a location.
TKorvelDataManager* kvGetDataManager(const std::string& tableName, TkvTableLocation* location);
// The same with a location the new data manager takes over (dropped when one is listed).
TKorvelDataManager* kvGetDataManager(const std::string& tableName, std::unique_ptr<TkvTableLocation> location);
// Disconnects the dataset; the last one destroys the data manager (closing the table).
void kvReleaseDataManager(TKorvelDataManager* manager, TkvDatasetLink* dataset);
// Data managers currently listed.
std::size_t kvDataManagerCount();

// "id" followed by a random decimal number from 0 to 2147483646 that inUse refuses; the
// same routine with the prefix "$_IDX_" names temporary indexes.
platform::AnsiString kvRandomName(std::string_view prefix, const std::function<bool(const platform::AnsiString&)>& inUse);

}  // namespace kvt
