/*
 * Carries out operations on a table as a whole: test, create, delete, rename, index and empty it.
 * Those meant for a closed table borrow a database component for one call, take the engine lock
 * through its session, and then reach the data manager or the file system. Index changes and
 * emptying need an open table and use the data manager it already has. The property getters answer
 * from that data manager while there is one, and from the stored settings otherwise.
 */
#include "tables/KvtTable.h"

#include "platform/File.h"

#include "tables/KvtDatabase.h"
#include "tables/KvtDatabaseLocation.h"
#include "tables/KvtDatabaseManager.h"
#include "tables/KvtIndexSet.h"
#include "tables/KvtSession.h"

namespace kvt {

namespace {

// A database used for one operation of a closed table, given back afterwards.
class DatabaseUse {
 public:
  DatabaseUse(const std::string& session, const std::string& name, const std::string& fileName)
      : db_(kvAcquireDatabase(session, name, fileName)) {}
  // The release happens on every way out, exceptions included. Methods declare the session lock
  // after this object, so the lock is dropped before the database is given back.
  ~DatabaseUse() { kvReleaseDatabase(db_); }
  DatabaseUse(const DatabaseUse&) = delete;
  DatabaseUse& operator=(const DatabaseUse&) = delete;
  TKorvelDatabase& Db() { return db_; }

 private:
  TKorvelDatabase& db_;
};

}  // namespace

bool TKorvelTable::Exists() {
  if (DataManager()) return true;
  // Asking must not create a missing single-file database, as opening one would.
  std::string file = databaseFileName_;
  if (!databaseName_.empty()) {
    // Find gives null for an unknown session where Get would throw, so the question goes on with
    // databaseFileName_.
    TKorvelSession* session = Sessions().Find(sessionName_);
    TKorvelDatabase* db = session ? session->FindDatabase(databaseName_) : nullptr;
    if (db && !db->InMemory()) file = db->DatabaseFileName();
  }
  // The early answer needs a file name that is neither open as a container nor present on disk. An
  // empty name goes on to the acquire below.
  if (!file.empty() && !ksfs::PFSManager().FindHandle(file, ksfs::fsmContainer) && !platform::FileExists(file))
    return false;
  DatabaseUse use(sessionName_, databaseName_, databaseFileName_);
  TKorvelSessionLock lock(*use.Db().Session());
  ksfs::TAbstractPlainFileSystem* fs = use.Db().Manager()->FileSystem(inMemory_ ? kStoreMemory : kStoreOwn);
  // The ".dat" file alone decides; the table's other files are not looked at.
  return fs && fs->FileExists(tableName_ + ".dat");
}

void TKorvelTable::CreateTable() {
  if (Active()) platform::DatabaseError("TKorvelDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  // Checked before a database is acquired, so a bad setting has no side effects.
  if (blobBlockSize_ < 1) platform::DatabaseError("TKorvelDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  DatabaseUse use(sessionName_, databaseName_, databaseFileName_);
  TKorvelSessionLock lock(*use.Db().Session());
  TKorvelDataManager* dm = kvGetDataManager(tableName_, use.Db().Manager());
  if (dm->DatasetCount() > 0) platform::DatabaseError("TKorvelDataSet.InternalCreateTable - Table is busy, table " + tableName_);
  TkvCreateOptions options;
  options.BLOBCompression = blobCompression_;
  options.Encrypted = encrypted_;
  options.Password = password_;
  options.BlobBlockSize = blobBlockSize_;
  options.AutoIndexes = autoIndexes_;
  try {
    dm->CreateTable(createFields_, options, createIndexes_);
  } catch (...) {
    // A failed create gives the data manager back before the same exception travels on.
    kvReleaseDataManager(dm, nullptr);
    throw;
  }
  kvReleaseDataManager(dm, nullptr);
}

TCompressionLevel TKorvelTable::BLOBCompression() const {
  return DataManager() ? TCompressionLevel(DataManager()->Header().BLOBCompression) : blobCompression_;
}

std::int32_t TKorvelTable::BLOBBlockSize() const {
  // An open table may have no blob store, and then the stored setting is the answer.
  if (DataManager() && DataManager()->Blobs()) return DataManager()->Blobs()->BlockSize();
  return blobBlockSize_;
}

bool TKorvelTable::Encrypted() const { return DataManager() ? DataManager()->Encrypted() : encrypted_; }

bool TKorvelTable::AutoIndexes() const {
  TKorvelDataManager* dm = DataManager();
  if (!dm) return autoIndexes_;
  // AddIndex and DeleteIndex change the index list under this same lock, so Count and Index(i)
  // stay consistent during the walk.
  platform::CriticalSectionGuard tableLock(dm->Lock());
  int system = 0;
  for (std::int32_t i = 0; i < dm->Indexes().Count(); ++i)
    if (dm->Indexes().Index(i).Header.Name.rfind(kSystemIndexPrefix, 0) == 0) ++system;
  // One index with the system prefix is not enough: a count of 1 gives false, a count of 2 gives
  // true.
  return system > 1;
}

namespace {

// One table spreads over as many as four files. DeleteTable and RenameTable skip those that are
// absent, so a new kind of table file must be added here for both to handle it.
constexpr const char* kTableFileExtensions[] = {".dat", ".idx", ".bif", ".bdf"};

}  // namespace

void TKorvelTable::DeleteTable() {
  if (Active()) platform::DatabaseError("TKorvelDataSet.DeleteTable - Cannot perform this operation on an open DataSet.");
  DatabaseUse use(sessionName_, databaseName_, databaseFileName_);
  TKorvelSessionLock lock(*use.Db().Session());
  TKorvelDataManager* dm = kvGetDataManager(tableName_, use.Db().Manager());
  // The count is noted first so that the data manager can be given back on both paths, before the
  // throw and before its files go. The engine lock stays held until the last file is deleted.
  const bool busy = dm->DatasetCount() > 0;
  kvReleaseDataManager(dm, nullptr);
  if (busy) platform::DatabaseError("TKorvelDataSet.DeleteTable - Table is busy, table " + tableName_);
  ksfs::TAbstractPlainFileSystem* fs = use.Db().Manager()->FileSystem(inMemory_ ? kStoreMemory : kStoreOwn);
  if (!fs) platform::DatabaseError("TKorvelDataset.OpenTable - error.");
  for (const char* ext : kTableFileExtensions) {
    const std::string file = tableName_ + ext;
    // A file that is absent is no error. The ".dat" file goes first, so if a later one cannot be
    // deleted, Exists already answers false while the remaining files are still there.
    if (fs->FileExists(file) && !fs->DeleteFile(file))
      throw Exception("Error in TKorvelDataManager.DeleteTable - " + file + " file cannot be deleted.");
  }
}

void TKorvelTable::RenameTable(const std::string& newName) {
  if (Active()) platform::DatabaseError("TKorvelDataSet.RenameTable - Cannot perform this operation on an open DataSet.");
  DatabaseUse use(sessionName_, databaseName_, databaseFileName_);
  TKorvelSessionLock lock(*use.Db().Session());
  TKorvelDataManager* dm = kvGetDataManager(tableName_, use.Db().Manager());
  const bool busy = dm->DatasetCount() > 0;
  kvReleaseDataManager(dm, nullptr);
  if (busy) platform::DatabaseError("TKorvelDataSet.RenameTable - Table is busy, table " + tableName_);
  ksfs::TAbstractPlainFileSystem* fs = use.Db().Manager()->FileSystem(inMemory_ ? kStoreMemory : kStoreOwn);
  if (!fs) platform::DatabaseError("TKorvelDataset.OpenTable - error.");
  // Nothing moves while any target name is taken.
  for (const char* ext : kTableFileExtensions) {
    const std::string target = newName + ext;
    // A target matters only when the table has the matching source file: a table of ".dat" and
    // ".idx" ignores an existing ".bdf" under the new name. Renaming a table to its present name
    // fails here, as its own files are in the way.
    if (fs->FileExists(tableName_ + ext) && fs->FileExists(target))
      throw Exception("Error in TKorvelDataManager.RenameTable - " + target + " file cannot be overwritten");
  }
  for (const char* ext : kTableFileExtensions) {
    const std::string file = tableName_ + ext;
    if (fs->FileExists(file) && !fs->RenameFile(file, newName + ext))
      throw Exception("Error in TKorvelDataManager.RenameTable - " + file + " file cannot be renamed.");
  }
  // Changed only once every file has moved; after an exception the component keeps the old name.
  tableName_ = newName;
}

void TKorvelTable::AddIndex(const std::string& name, const std::string& fields, std::uint8_t options,
                            const std::string& descendingFields, const std::string& caseInsensitiveFields) {
  CheckActive();
  CheckBrowseMode();
  TKorvelDataManager* dm = DataManager();
  if (!CanModify()) platform::DatabaseError("Error in TKorvelDataSet.AddIndex - table is read only.");
  {
    // The engine lock comes before the table lock, and DeleteIndex keeps the same order; taking
    // them the other way round elsewhere could deadlock. The inner block frees both before
    // RefreshView runs.
    TKorvelSessionLock lock(*Database()->Session());
    platform::CriticalSectionGuard tableLock(dm->Lock());
    // The case-insensitive fields go before the descending ones here, the reverse of this method's
    // own parameters. Both are strings, so the compiler would not notice a swap.
    dm->Indexes().InternalAddIndex(name, fields, caseInsensitiveFields, descendingFields, options, false);
  }
  RefreshView();
}

void TKorvelTable::DeleteIndex(const std::string& name) {
  CheckActive();
  CheckBrowseMode();
  TKorvelDataManager* dm = DataManager();
  if (!CanModify()) platform::DatabaseError("Error in TKorvelDataSet.DeleteIndex - table is read only.");
  {
    TKorvelSessionLock lock(*Database()->Session());
    platform::CriticalSectionGuard tableLock(dm->Lock());
    dm->Indexes().DeleteIndex(name, false);
  }
  // Runs after the inner block, when the table lock and this method's hold on the engine lock are
  // gone.
  RefreshView();
}

void TKorvelTable::EmptyTable() {
  CheckActive();
  CheckBrowseMode();
  // Rows go one at a time through the dataset's own Delete, so the time grows with their number,
  // and the table stays open with its files in place. If a Delete throws, the rows already removed
  // stay removed and the rest remain.
  while (!IsEmpty()) {
    // Going back to the first row before each Delete means the loop does not depend on where the
    // cursor lands after the previous one.
    First();
    Delete();
  }
  First();
}

}  // namespace kvt
