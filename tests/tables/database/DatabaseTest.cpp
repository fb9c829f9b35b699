/*
 * Exercises database components from choosing a store to closing a session, mostly against real
 * files in a temporary folder. A component's name and file name decide where its data lives;
 * opening it attaches it to a manager, which components on the same file share and which gives
 * access to the file system. The tests follow that sharing through the global manager and
 * container registries, checking that failed opens leave nothing there and that the last user's
 * departure clears the entry. Exact message texts are compared, so rewording an error breaks tests
 * here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "container/KSingleFileSystem.h"
#include "container/files/PFSManager.h"
#include "tables/KvtDatabase.h"
#include "tables/KvtDatabaseManager.h"
#include "tables/KvtExcept.h"
#include "tables/KvtSession.h"
#include "tests/container/TempDir.h"
#include "tests/tables/database/MessageOf.h"

namespace kvt {
namespace {

using ksfs::testing::TempDir;

using kvt::testing::MessageOf;

// Asks the process-wide registry for an open container, not the disk: a closed database file still
// exists but gives false here.
bool ContainerRegistered(const std::string& file) {
  return ksfs::PFSManager().FindHandle(file, ksfs::fsmContainer) != nullptr;
}

// A file name wins over everything, even an empty database name. Without one, MEMORY in any letter
// case selects memory, and the rest goes to disk, including a plain name that is no path.
TEST(StoreModeTest, NameAndFileNameChooseTheStore) {
  struct Case {
    std::string name, fileName;
    ksfs::TFileStoreMode mode;
  } cases[] = {
      {"marnivale", "/x/marnivale.edb", ksfs::fsmContainer},
      {"", "/x/marnivale.edb", ksfs::fsmContainer},
      {"MEMORY", "", ksfs::fsmMemory},
      {"memory", "", ksfs::fsmMemory},
      {"Memory", "", ksfs::fsmMemory},
      {"C:\\Spiele\\Daten", "", ksfs::fsmDisk},
      {"marnivale", "", ksfs::fsmDisk},
  };
  for (const Case& c : cases) EXPECT_EQ(kvStoreModeOf(c.name, c.fileName), c.mode) << c.name;
  EXPECT_TRUE(kvIsPathName("C:"));
  EXPECT_TRUE(kvIsPathName("Daten\\Tabellen"));
  EXPECT_TRUE(kvIsPathName("/tmp/tables"));
  // An empty name counts as a path.
  EXPECT_TRUE(kvIsPathName(""));
  EXPECT_FALSE(kvIsPathName("marnivale"));
}

// GoogleTest builds a new fixture for each test, so files do not carry over between them.
// Databases declared in a test body are destroyed before dir_ is.
class DatabaseTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(DatabaseTest, MissingFileIsCreatedOnOpenEncryptedWhenPasswordSet) {
  struct Case {
    std::string password;
    bool encrypted;
  } cases[] = {{"580371946", true}, {"", false}};
  for (const Case& c : cases) {
    // A bool converts to 1 or 0 here, so the cases use new1.edb and new0.edb and the second cannot
    // find the first one's file.
    const std::string file = dir_.File("new" + std::to_string(c.encrypted) + ".edb");
    TKorvelDatabase db("Db");
    db.SetDatabaseName("marnivale" + std::to_string(c.encrypted));
    db.SetDatabaseFileName(file);
    db.SetPassword(c.password);
    ASSERT_FALSE(db.Encrypted());  // no file yet
    db.Open();
    EXPECT_TRUE(db.Connected());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(db.Encrypted(), c.encrypted);
    EXPECT_EQ(db.Password(), c.password);
    ASSERT_NE(db.Manager(), nullptr);
    EXPECT_EQ(db.Manager()->StoreMode(), ksfs::fsmContainer);
    ksfs::TAbstractPlainFileSystem* fs = db.Manager()->FileSystem();
    ASSERT_NE(fs, nullptr);
    EXPECT_FALSE(fs->FileExists("cheat.dat"));
    db.Close();
    // Once closed, the container must be gone from the registry, and encryption is then asked of
    // the path instead of the component.
    EXPECT_FALSE(ContainerRegistered(file));
    EXPECT_EQ(ksfs::TKSingleFileSystem::IsFileEncrypted(file), c.encrypted);
  }
}

TEST_F(DatabaseTest, WrongPasswordLeavesTheDatabaseClosed) {
  const std::string file = dir_.File("locked.edb");
  ASSERT_TRUE(ksfs::PFSManager().CreateDatabase(file, "right", ksfs::dfmNormal, false));
  // The count is compared with its value before the attempt, so managers held elsewhere in the
  // process do not matter.
  const std::size_t managers = DatabaseManagers().Count();
  TKorvelDatabase db("Db");
  db.SetDatabaseName("locked");
  db.SetDatabaseFileName(file);
  db.SetPassword("wrong");
  EXPECT_EQ(MessageOf([&] { db.Open(); }), "TKorvelDatabase.Open - Invalid password or corrupted database file.");
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.Manager(), nullptr);
  EXPECT_EQ(DatabaseManagers().Count(), managers);
  EXPECT_FALSE(ContainerRegistered(file));
  // The right password then opens it: the failure left nothing behind.
  db.SetPassword("right");
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_TRUE(db.Encrypted());
}

// Opening changes the component's own property: the unneeded password is replaced by an empty one,
// so code reading Password() afterwards does not get back what it set.
TEST_F(DatabaseTest, UnencryptedFileOpensWithAnyPasswordAndClearsIt) {
  const std::string file = dir_.File("plain.edb");
  ASSERT_TRUE(ksfs::PFSManager().CreateDatabase(file, "", ksfs::dfmNormal, false));
  TKorvelDatabase db("Db");
  db.SetDatabaseName("plain");
  db.SetDatabaseFileName(file);
  db.SetPassword("580371946");
  db.Open();
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.Password(), "");
  EXPECT_FALSE(db.Encrypted());
}

// No password is set here, yet the message is the one for a wrong password; callers cannot tell
// the two causes apart by its text.
TEST_F(DatabaseTest, DamagedFileReportsLikeAWrongPassword) {
  const std::string file = dir_.File("junk.edb");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("this is not a container at all", f);
    std::fclose(f);
  }
  TKorvelDatabase db("Db");
  db.SetDatabaseName("junk");
  db.SetDatabaseFileName(file);
  EXPECT_EQ(MessageOf([&] { db.Open(); }), "TKorvelDatabase.Open - Invalid password or corrupted database file.");
  EXPECT_FALSE(db.Connected());
}

TEST_F(DatabaseTest, TwoComponentsShareOneManagerAndOneContainer) {
  const std::string file = dir_.File("shared.edb");
  TKorvelDatabase a("A"), b("B");
  a.SetDatabaseName("first");
  b.SetDatabaseName("second");
  a.SetDatabaseFileName(file);
  b.SetDatabaseFileName(file);
  a.SetPassword("pw");
  b.SetPassword("pw");
  const std::size_t systems = ksfs::PFSManager().Count();
  a.Open();
  b.Open();
  ASSERT_NE(a.Manager(), nullptr);
  // The database names differ, so it is the common file name that leads both components to one
  // manager.
  EXPECT_EQ(a.Manager(), b.Manager());
  EXPECT_EQ(a.Manager()->Databases().size(), 2u);
  // Two opens add a single container to the registry.
  EXPECT_EQ(ksfs::PFSManager().Count(), systems + 1);
  // The container stays open while either component is.
  a.Close();
  EXPECT_TRUE(ContainerRegistered(file));
  EXPECT_EQ(b.Manager()->Databases().size(), 1u);
  b.Close();
  EXPECT_FALSE(ContainerRegistered(file));
  EXPECT_EQ(DatabaseManagers().Find(file), nullptr);
}

TEST_F(DatabaseTest, ManagerLivesWhileADatasetUsesIt) {
  const std::string file = dir_.File("kept.edb");
  TKorvelDatabase db("Db");
  db.SetDatabaseName("kept");
  db.SetDatabaseFileName(file);
  db.Open();
  TKorvelDatabaseManager* m = db.Manager();
  auto* dataset = reinterpret_cast<TKorvelDataset*>(&db);  // only its address is kept
  // The dataset counts as a user in its own right, so the manager and its container must survive
  // the close of the only component.
  m->ConnectDataset(dataset);
  db.Close();
  EXPECT_EQ(DatabaseManagers().Find(file), m);
  EXPECT_TRUE(ContainerRegistered(file));
  // The connected dataset alone is enough to block creation, although no component is open any
  // more.
  EXPECT_EQ(MessageOf([&] { m->CreateDatabase("", ksfs::dfmNormal, false); }),
            "TKorvelDatabaseManager.CreateDatabase - Some datasets are connected.");
  m->DisconnectDataset(dataset);
  // After this call m may point to a destroyed manager, so the checks below ask the registries and
  // do not touch it.
  DatabaseManagers().ReleaseIfUnused(m);
  EXPECT_EQ(DatabaseManagers().Find(file), nullptr);
  EXPECT_FALSE(ContainerRegistered(file));
}

TEST_F(DatabaseTest, FileNameChangeClosesBoundDatasetsAndSameTextDoesNothing) {
  TKorvelDatabase db("Db");
  db.SetDatabaseName("swap");
  db.SetDatabaseFileName(dir_.File("one.edb"));
  db.Open();
  int closed = 0;
  auto* dataset = reinterpret_cast<TKorvelDataset*>(&closed);
  // The callback unbinds its own dataset while the file name change is still running, so whatever
  // goes through the bound datasets must cope with entries disappearing during the calls.
  db.BindDataset(dataset, [&] {
    ++closed;
    db.UnbindDataset(dataset);
  });
  // The same text again must be a no-op; otherwise merely reassigning the property would close
  // every bound dataset.
  db.SetDatabaseFileName(dir_.File("one.edb"));
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(closed, 0);
  // A different name closes the database and calls the callback once. The component does not
  // reopen by itself, hence the explicit Open below.
  db.SetDatabaseFileName(dir_.File("two.edb"));
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(db.DatasetCount(), 0u);
  db.Open();
  EXPECT_TRUE(std::filesystem::exists(dir_.File("two.edb")));
}

TEST_F(DatabaseTest, FolderAndMemoryLocations) {
  TKorvelDatabase folder("F");
  // With no file name set, the database name itself is taken as the folder.
  folder.SetDatabaseName(dir_.Path());
  folder.Open();
  EXPECT_EQ(folder.Folder(), dir_.Path());
  EXPECT_EQ(folder.Manager()->StoreMode(), ksfs::fsmDisk);
  ksfs::TAbstractPlainFileSystem* fs = folder.Manager()->FileSystem();
  ASSERT_NE(fs, nullptr);
  EXPECT_EQ(fs->StoreMode(), ksfs::fsmDisk);

  TKorvelDatabase missing("M");
  missing.SetDatabaseName(dir_.File("nowhere"));
  // A missing folder is an error, unlike a missing container file, which opening creates.
  EXPECT_EQ(MessageOf([&] { missing.Open(); }),
            "TKorvelDatabase.Open - Directory \"" + dir_.File("nowhere") + "\" doesn't exist.");
  EXPECT_FALSE(missing.Connected());

  TKorvelDatabase memory("Mem");
  memory.SetDatabaseName("memory");
  memory.Open();
  EXPECT_EQ(memory.Manager()->StoreMode(), ksfs::fsmMemory);
  ksfs::TAbstractPlainFileSystem* mfs = memory.Manager()->FileSystem();
  ASSERT_NE(mfs, nullptr);
  EXPECT_EQ(mfs->StoreMode(), ksfs::fsmMemory);
  EXPECT_FALSE(memory.Encrypted());
}

TEST_F(DatabaseTest, NamesAndStateGuards) {
  TKorvelDatabase a("A"), b("B");
  EXPECT_EQ(MessageOf([&] { a.Open(); }), "A: Database name missing - Native error: 01081");
  a.SetDatabaseName("guarded");
  // Names are compared without regard to case, and the message repeats the name as the caller
  // wrote it.
  EXPECT_EQ(MessageOf([&] { b.SetDatabaseName("GUARDED"); }),
            "B: Duplicate database name 'GUARDED' - Native error: 01082");
  // Two components that both share handles may share a name.
  a.SetHandleShared(true);
  b.SetHandleShared(true);
  b.SetDatabaseName("GUARDED");
  a.SetDatabaseFileName(dir_.File("g.edb"));
  a.Open();
  b.Open();
  // Only a was given a file name; b arrives at the same manager through the name they share.
  EXPECT_EQ(a.Manager(), b.Manager());
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the
  // three would have different types and could not form one braced list.
  for (auto* setter : {+[](TKorvelDatabase& d) { d.SetDatabaseName("x"); },
                       +[](TKorvelDatabase& d) { d.SetInMemory(true); },
                       +[](TKorvelDatabase& d) { d.SetSessionName("x"); }}) {
    EXPECT_EQ(MessageOf([&] { setter(a); }), "A: Cannot perform this operation on an open database - Native error: 01080");
  }
  TKorvelDatabase c("C");
  c.SetDatabaseName("c");
  // The setter accepts an unknown session name; the error comes only when the database is opened.
  c.SetSessionName("NoSuchSession");
  EXPECT_EQ(MessageOf([&] { c.Open(); }), "Invalid session name 'NoSuchSession' - Native error: 01072");
}

TEST_F(DatabaseTest, CreateDatabaseMessages) {
  TKorvelDatabase db("Db");
  db.SetDatabaseName("made");
  EXPECT_EQ(MessageOf([&] { db.CreateDatabase(); }), "DatabaseFileName property is blank.");
  const std::string noFolder = dir_.File("no/such/x.edb");
  db.SetDatabaseFileName(noFolder);
  EXPECT_EQ(MessageOf([&] { db.CreateDatabase(); }),
            "TKorvelDatabaseManager.CreateDatabase - Cannot create database file \"" + noFolder +
                "\" as the directory \"" + dir_.File("no/such") + "\" does not exist");
  // Opening a missing file goes through creation, so it fails with the same text as the explicit
  // call above.
  EXPECT_EQ(MessageOf([&] { db.Open(); }), "TKorvelDatabaseManager.CreateDatabase - Cannot create database file \"" +
                                               noFolder + "\" as the directory \"" + dir_.File("no/such") +
                                               "\" does not exist");
  EXPECT_FALSE(db.Connected());
  db.SetDatabaseFileName(dir_.File("made.edb"));
  db.SetPassword("pw");
  // Creating leaves the container closed: the file is there and encrypted, but nothing is
  // registered until Open.
  db.CreateDatabase();
  EXPECT_TRUE(ksfs::TKSingleFileSystem::IsFileEncrypted(dir_.File("made.edb")));
  EXPECT_FALSE(ContainerRegistered(dir_.File("made.edb")));
  db.Open();
  EXPECT_EQ(MessageOf([&] { db.CreateDatabase(); }), "CreateDatabase error. Database is connected.");
}

TEST_F(DatabaseTest, ReadOnlyFileMakesManagerAndDatabasesReadOnly) {
  const std::string file = dir_.File("ro.edb");
  ASSERT_TRUE(ksfs::PFSManager().CreateDatabase(file, "", ksfs::dfmNormal, false));
  // Mode 0444 leaves read permission only. Such bits do not restrain root, so the outcome can
  // depend on the user running the test.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  TKorvelDatabase a("A"), b("B");
  a.SetDatabaseName("ro1");
  b.SetDatabaseName("ro2");
  a.SetDatabaseFileName(file);
  b.SetDatabaseFileName(file);
  a.Open();
  EXPECT_TRUE(a.Manager()->ReadOnly());
  EXPECT_TRUE(a.ReadOnly());
  // The second component joins the manager that is already open and must take on its read-only
  // state.
  b.Open();
  EXPECT_TRUE(b.ReadOnly());
}

TEST_F(DatabaseTest, InMemoryValueMustMatchTheOpenManager) {
  const std::string file = dir_.File("mem.edb");
  TKorvelDatabase a("A"), b("B");
  a.SetDatabaseName("m1");
  b.SetDatabaseName("m2");
  a.SetDatabaseFileName(file);
  b.SetDatabaseFileName(file);
  a.SetInMemory(true);
  a.Open();
  EXPECT_FALSE(std::filesystem::exists(file));  // held in memory only
  // Here b keeps its default mode while a asked for memory. As both would share one manager, the
  // mismatch is refused, and the failed open must not create the file on disk either.
  EXPECT_EQ(MessageOf([&] { b.Open(); }),
            "TKorvelDatabaseManager.ConnectDatabase - database is already open with other in-memory mode value.");
  EXPECT_FALSE(b.Connected());
  EXPECT_FALSE(std::filesystem::exists(file));
  a.Close();
  // A container in memory outlives its manager: it is its data's only copy.
  EXPECT_TRUE(ContainerRegistered(file));
  // Closing does not remove an in-memory container, so it is released by hand; otherwise it would
  // stay registered for later tests in this process.
  ksfs::PFSManager().ReleaseHandle(file);
}

TEST_F(DatabaseTest, DatasetFindsNamedComponentOrGetsATemporaryOne) {
  TKorvelDatabase named("Db");
  named.SetDatabaseName("byname");
  named.SetDatabaseFileName(dir_.File("byname.edb"));
  // The lookup ignores case, and acquiring opens the component and counts one use.
  TKorvelDatabase& found = kvAcquireDatabase("", "BYNAME", "");
  EXPECT_EQ(&found, &named);
  EXPECT_TRUE(named.Connected());
  EXPECT_EQ(named.UseCount(), 1);
  kvReleaseDatabase(named);
  EXPECT_TRUE(named.Connected());  // KeepConnection

  TKorvelSession& def = Sessions().Default();
  // Counts are taken relative to this value because the default session outlives single tests and
  // may already hold components.
  const std::size_t before = def.Databases().size();
  TKorvelDatabase& temp = kvAcquireDatabase("", "", dir_.File("bare.edb"));
  EXPECT_TRUE(temp.Temporary());
  EXPECT_TRUE(temp.Connected());
  EXPECT_EQ(def.Databases().size(), before + 1);
  EXPECT_EQ(&kvAcquireDatabase("", "", dir_.File("bare.edb")), &temp);  // found by file name
  EXPECT_EQ(temp.UseCount(), 2);
  // Without KeepConnection the release at zero uses ends the component. The count goes from 2 to
  // 1, which changes nothing yet, then to 0. After that temp refers to a destroyed object and must
  // not be used.
  temp.SetKeepConnection(false);
  kvReleaseDatabase(temp);
  EXPECT_EQ(def.Databases().size(), before + 1);
  kvReleaseDatabase(temp);  // last use: the temporary component goes
  EXPECT_EQ(def.Databases().size(), before);
  EXPECT_FALSE(ContainerRegistered(dir_.File("bare.edb")));

  // A temporary component that is not in use gives its name away.
  TKorvelDatabase& borrowed = kvAcquireDatabase("", dir_.Path(), "");
  EXPECT_TRUE(borrowed.Temporary());
  kvReleaseDatabase(borrowed);  // kept open, use count 0
  TKorvelDatabase own("Own");
  // The unused temporary still holds this name, so without giving way it would cause the duplicate
  // name error. The borrowed reference must not be relied on from here.
  own.SetDatabaseName(dir_.Path());
  EXPECT_EQ(def.FindDatabase(dir_.Path()), &own);
}

TEST_F(DatabaseTest, ClosingASessionDestroysTemporariesAndClosesOthers) {
  // The session is declared before the database, so it is destroyed after it.
  TKorvelSession s("S");
  s.SetSessionName("Closing");
  TKorvelDatabase db("Db");
  db.SetSessionName("Closing");
  db.SetDatabaseName("closing");
  db.SetDatabaseFileName(dir_.File("closing.edb"));
  EXPECT_EQ(db.Session(), &s);
  TKorvelDatabase& temp = kvAcquireDatabase("Closing", "", dir_.File("other.edb"));
  // This finds db, with the session name matched regardless of case. Neither this use nor the
  // temporary one is released, so Close has to work with uses outstanding.
  kvAcquireDatabase("closing", "closing", "");
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(s.Databases().size(), 2u);
  EXPECT_TRUE(temp.Connected());
  s.Close();
  EXPECT_FALSE(db.Connected());
  // The count falls from 2 to 1: db stays listed as a closed component, while the temporary is
  // destroyed, which leaves temp dangling.
  EXPECT_EQ(s.Databases().size(), 1u);
  EXPECT_FALSE(ContainerRegistered(dir_.File("other.edb")));
}

}  // namespace
}  // namespace kvt
