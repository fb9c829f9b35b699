#include "tables/KvtTable.h"

#include "platform/File.h"

#include "tables/KvtDatabase.h"
#include "tables/KvtDatabaseLocation.h"
#include "tables/KvtDatabaseManager.h"
#include "tables/KvtSession.h"

namespace kvt {

namespace {

// A database used for one operation of a closed table, given back afterwards.
class DatabaseUse {
 public:
  DatabaseUse(const std::string& session, const std::string& name, const std::string& fileName)
      : db_(kvAcquireDatabase(session, name, fileName)) {}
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
    TKorvelSession* session = Sessions().Find(sessionName_);
    TKorvelDatabase* db = session ? session->FindDatabase(databaseName_) : nullptr;
    if (db && !db->InMemory()) file = db->DatabaseFileName();
  }
  if (!file.empty() && !ksfs::PFSManager().FindHandle(file, ksfs::fsmContainer) && !platform::FileExists(file))
    return false;
  DatabaseUse use(sessionName_, databaseName_, databaseFileName_);
  TKorvelSessionLock lock(*use.Db().Session());
  ksfs::TAbstractPlainFileSystem* fs = use.Db().Manager()->FileSystem(inMemory_ ? kStoreMemory : kStoreOwn);
  return fs && fs->FileExists(tableName_ + ".dat");
}

void TKorvelTable::CreateTable() {
  if (Active()) platform::DatabaseError("TKorvelDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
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
    kvReleaseDataManager(dm, nullptr);
    throw;
  }
  kvReleaseDataManager(dm, nullptr);
}

void TKorvelTable::EmptyTable() {
  CheckActive();
  CheckBrowseMode();
  while (!IsEmpty()) {
    First();
    Delete();
  }
  First();
}

}  // namespace kvt
