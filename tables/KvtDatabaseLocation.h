// The location of a data manager's table when it is a database manager's: the file system
// and the read-only state come from the manager of the database the datasets opened.
#pragma once

#include "tables/KvtDataManager.h"
#include "tables/KvtDatabaseManager.h"

namespace kvt {

class TkvDatabaseLocation : public TkvTableLocation {
 public:
  explicit TkvDatabaseLocation(TKorvelDatabaseManager* manager) : manager_(manager) {}
  const std::string& Location() const override { return manager_->Location(); }
  ksfs::TAbstractPlainFileSystem* FileSystem(std::uint8_t tableStoreMode) override {
    return manager_->FileSystem(tableStoreMode);
  }
  bool ReadOnly() const override { return manager_->ReadOnly(); }
  TKorvelDatabaseManager* Manager() const { return manager_; }

 private:
  TKorvelDatabaseManager* manager_;
};

// The data manager of a table of this database: the listed one whose table name equals
// without regard to case and whose location equals exactly, or a new one. Raises
// "kvGetDataManager - nil pointer to DatabaseManager." without a database manager.
TKorvelDataManager* kvGetDataManager(const std::string& tableName, TKorvelDatabaseManager* databaseManager);

}  // namespace kvt
