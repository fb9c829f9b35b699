/*
 * Ties a data manager's table location to a database manager, which then supplies the location
 * text, file system and read-only state.
 */
#include "tables/KvtDatabaseLocation.h"

#include <memory>

#include "platform/Exception.h"

namespace kvt {

TKorvelDataManager* kvGetDataManager(const std::string& tableName, TKorvelDatabaseManager* databaseManager) {
  if (databaseManager == nullptr) throw Exception("kvGetDataManager - nil pointer to DatabaseManager.");
  return kvGetDataManager(tableName, std::make_unique<TkvDatabaseLocation>(databaseManager));
}

}  // namespace kvt
