/*
 * Creates a table inside a container database and reaches it through the shared data manager
 * registry. Two dataset links attach to one manager, a record goes in, and both links are released
 * before the container is checked for the table's files. A second connection then reads the record
 * back, and a lookup with a null database manager must throw.
 */
#include <gtest/gtest.h>

#include <string>

#include "container/files/PFSManager.h"
#include "platform/Exception.h"
#include "platform/FieldType.h"
#include "tables/KvtDatabaseLocation.h"
#include "tables/KvtFieldValue.h"
#include "tests/tables/engine/TestLocation.h"

namespace kvt {
namespace {

TEST(DatabaseLocation, TablesOfAContainerDatabaseThroughItsManager) {
  testing::ScratchDir dir;
  const std::string file = dir.Path() + "/marnivale.edb";
  ASSERT_TRUE(ksfs::PFSManager().CreateDatabase(file, "580371946", ksfs::dfmCompact, false));
  TKorvelDatabaseManager& dbm = DatabaseManagers().Get(file, ksfs::fsmContainer);
  ASSERT_TRUE(dbm.Open("580371946", false, false, ksfs::dfmCompact));
  {
    // The creator lives only in this block, so it is gone before kvGetDataManager looks the table
    // up.
    TKorvelDataManager creator("cheat", std::make_unique<TkvDatabaseLocation>(&dbm));
    creator.CreateTable({{"Titel", platform::ftString, 30, false}}, {});
  }
  TkvDatasetLink a, b;
  TKorvelDataManager* dm = kvGetDataManager("cheat", &dbm);
  // Lookup ignores the case of the table name: both spellings must give the same manager, not a
  // second one on the same files.
  EXPECT_EQ(kvGetDataManager("CHEAT", &dbm), dm);
  ASSERT_EQ(dm->ConnectDataset(&a), kOpenOk) << dm->LastOpenError();
  ASSERT_EQ(dm->ConnectDataset(&b), kOpenOk);
  std::vector<std::uint8_t> rec(std::size_t(dm->Layout().RecordSize()));
  InitNewRecord(rec, dm->Layout(), 0);
  SetStringField(rec.data(), dm->Layout(), 0, "im Container");
  dm->AppendRecord(rec);
  kvReleaseDataManager(dm, &a);
  EXPECT_TRUE(dm->IsOpen());
  // The table stays open until its last link goes. The count then drops to zero, so dm is fetched
  // again before its next use.
  kvReleaseDataManager(dm, &b);
  EXPECT_EQ(kvDataManagerCount(), 0u);

  // Closed, the container holds the table; opened again it reads back.
  ksfs::TAbstractPlainFileSystem* fs = dbm.FileSystem();
  ASSERT_NE(fs, nullptr);
  EXPECT_TRUE(fs->FileExists("cheat.dat"));
  EXPECT_TRUE(fs->FileExists("cheat.idx"));
  TkvDatasetLink c;
  dm = kvGetDataManager("cheat", &dbm);
  ASSERT_EQ(dm->ConnectDataset(&c), kOpenOk);
  EXPECT_EQ(GetStringField(dm->RecordPointer(0), dm->Layout(), 0), "im Container");
  kvReleaseDataManager(dm, &c);
  DatabaseManagers().ReleaseIfUnused(&dbm);

  TKorvelDatabaseManager* none = nullptr;
  try {
    kvGetDataManager("cheat", none);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "kvGetDataManager - nil pointer to DatabaseManager.");
  }
}

}  // namespace
}  // namespace kvt
