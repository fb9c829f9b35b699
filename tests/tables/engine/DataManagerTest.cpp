/*
 * Exercises the data manager on real tables: creating, opening, changing records, memos, indexes,
 * flushing and closing. Most tests create a table through a short-lived manager, then open it
 * through a Table, whose constructor connects a dataset link and whose destructor releases it, so
 * the end of a block is what closes the table and writes it out. Managers are shared by the
 * datasets on one table, which is why tests that reopen a table or count managers depend on these
 * blocks. Between two opens the tests read or replace whole files through the location's file
 * system, to compare the disk with what the manager reported or to damage it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "platform/FieldType.h"
#include "tables/KvtDataManager.h"
#include "platform/Stream.h"
#include "tables/KvtFieldValue.h"
#include "tests/tables/engine/TestLocation.h"

namespace kvt {
namespace {

using namespace platform;
using testing::ModeFixture;

// Gives the text of what f throws, or a fixed text when it throws nothing, so that a comparison
// with an expected message fails if the error does not come. One test expects the fixed text
// itself as proof that a call succeeds.
template <typename F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// Tests address these by position: field 0 is the text and field 1 the number that Append, Title
// and Number use, so a new field belongs at the end.
const std::vector<TkvFieldDef> kFields{
    {"Titel", ftString, 20, false}, {"Zahl", ftInteger, 0, false}, {"Datum", ftDateTime, 0, false}};

// One table opened through one dataset link, closed (and its data manager released) at the end.
struct Table {
  // The parameter hides the member of the same name. Connecting with &this->link hands over the
  // member, which lives as long as the Table; the parameter is gone when the constructor ends.
  Table(TkvTableLocation& location, const std::string& name, TkvDatasetLink link = {})
      : link(std::move(link)), dm(kvGetDataManager(name, &location)) {
    // A failed open comes back as a code here and leaves dm set, so that a test can still ask it
    // for LastOpenError. The manager is released by Close in that case too.
    result = dm->ConnectDataset(&this->link);
  }
  ~Table() { Close(); }
  // Can be called early and again by the destructor: the null dm turns the second call into
  // nothing, so the link is released once. Nothing may use dm after it.
  void Close() {
    if (dm) kvReleaseDataManager(dm, &link);
    dm = nullptr;
  }
  // The id comes from the header's counter at this moment, one above it: a counter of 3 gives id
  // 4. The counter moves on when a record is appended, so two records made without an append
  // between them carry the same id.
  std::vector<std::uint8_t> NewRecord() {
    std::vector<std::uint8_t> r(std::size_t(dm->Layout().RecordSize()));
    InitNewRecord(r, dm->Layout(), dm->Header().LastAutoIncValue);
    return r;
  }
  // Returns the position of the new record, counted from 0. The remaining fields stay as
  // InitNewRecord leaves them.
  std::int32_t Append(const std::string& title, std::int32_t number) {
    auto r = NewRecord();
    SetStringField(r.data(), dm->Layout(), 0, title);
    SetIntegerField(r.data(), dm->Layout(), 1, number);
    return dm->AppendRecord(r);
  }
  std::string Title(std::int32_t n) { return GetStringField(dm->RecordPointer(n), dm->Layout(), 0); }
  // Takes the value out of an optional without asking, so it is for records whose number is set.
  std::int64_t Number(std::int32_t n) { return *GetIntegerField(dm->RecordPointer(n), dm->Layout(), 1); }

  TkvDatasetLink link;
  TKorvelDataManager* dm;
  std::int8_t result;
};

// The manager is a local one, not fetched through kvGetDataManager, and is destroyed on return.
// The open that follows therefore starts with a new manager that reads the files.
void Create(TkvTableLocation& location, const std::string& name, const std::vector<TkvFieldDef>& fields = kFields,
            TkvCreateOptions options = {}) {
  TKorvelDataManager creator(name, &location);
  creator.CreateTable(fields, options);
}

// Shows what has reached the file. Records still waiting in the log are missing from it, so tests
// close or flush the table before they compare.
std::string FileBytes(TkvTableLocation& location, const std::string& name) {
  ksfs::TAbstractPlainFileSystem* fs = location.FileSystem(0);
  ksfs::TAbstractFile* f = fs->OpenFile(name, false, true, false);
  std::string s(std::size_t(f->Size()), '\0');
  f->Seek(0, ksfs::soFromBeginning);
  if (!s.empty()) f->ReadBuffer(s.data(), std::int32_t(s.size()));
  fs->CloseFile(f);
  return s;
}

// Replaces the contents of a file behind the manager's back. It is used while the table is closed,
// since an open manager holds its header and records in memory.
void PutFileBytes(TkvTableLocation& location, const std::string& name, const std::string& bytes) {
  ksfs::TAbstractPlainFileSystem* fs = location.FileSystem(0);
  ksfs::TAbstractFile* f = fs->OpenFile(name, true, false, false);
  if (!bytes.empty()) f->WriteBuffer(bytes.data(), std::int32_t(bytes.size()));
  fs->CloseFile(f);
}

TEST(DataManagerRecords, AppendedRecordsComeFromTheLogUntilFlushed) {
  ModeFixture m(ksfs::fsmDisk);
  Create(m.location, "cheat");
  // The length of the file with headers and no records, against which growth is measured.
  const std::int64_t empty = std::int64_t(FileBytes(m.location, "cheat.dat").size());
  {
    Table t(m.location, "cheat");
    ASSERT_EQ(t.result, kOpenOk);
    EXPECT_EQ(t.dm->Header().IdFieldMode, kIdHidden);
    // The name of a hidden id field ends in a random number, so just its fixed start can be
    // compared.
    EXPECT_EQ(t.dm->Header().IdFieldName.substr(0, 2), "id");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.Append("title " + std::to_string(i), i * 10), i);
    // Three entries are too few to make the log due. Since the file has not grown, the title read
    // next can come from nowhere but memory.
    EXPECT_EQ(t.dm->Log()->Count(), 3);
    EXPECT_EQ(t.dm->RecordFile()->Size(), empty);  // nothing written yet
    EXPECT_EQ(t.Title(1), "title 1");
    EXPECT_EQ(t.dm->Header().RecordCount, 3);
    EXPECT_EQ(t.dm->Header().ChangeCounter, 3);
    EXPECT_EQ(t.dm->Header().LastAutoIncValue, 3);
  }
  // Closing writes header and records; the file has its exact length.
  const std::string bytes = FileBytes(m.location, "cheat.dat");
  // Decoded straight from the bytes, without a manager, to show that the close wrote the counts
  // into the header and not just the records behind it.
  TableHeader h = DecodeTableHeader(Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), false);
  EXPECT_EQ(h.RecordCount, 3);
  EXPECT_EQ(h.ChangeCounter, 3);
  Table t(m.location, "cheat");
  ASSERT_EQ(t.result, kOpenOk);
  // The offset of record 3 is where records 0 to 2 end, so equality means that nothing follows the
  // last record.
  EXPECT_EQ(std::int64_t(bytes.size()), t.dm->Layout().RecordOffset(3));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.Title(i), "title " + std::to_string(i));
    EXPECT_EQ(t.Number(i), i * 10);
    // Positions count from 0 and ids from 1.
    EXPECT_EQ(GetRecordId(t.dm->RecordPointer(i), t.dm->Layout()), i + 1);
  }
}

TEST(DataManagerRecords, DeleteMovesTheLastRecordAndCountsEveryChange) {
  ModeFixture m(ksfs::fsmMemory);
  Create(m.location, "walk");
  Table t(m.location, "walk");
  ASSERT_EQ(t.result, kOpenOk);
  for (int i = 0; i < 3; ++i) t.Append("r" + std::to_string(i), i);
  auto r = t.NewRecord();
  // The copy takes the record's id along; NewRecord serves here for a buffer of the right size. A
  // record rewritten with the id NewRecord gave it would change its identity.
  std::memcpy(r.data(), t.dm->RecordPointer(1), r.size());
  SetStringField(r.data(), t.dm->Layout(), 0, "changed");
  t.dm->RewriteRecord(1, r);
  // Three appends and one rewrite make 4. The delete below brings it to 5 and the append after it
  // to 6, which is what the reopened table must show.
  EXPECT_EQ(t.dm->Header().ChangeCounter, 4);
  t.dm->kvDeleteRecord(0);
  EXPECT_EQ(t.dm->Header().ChangeCounter, 5);
  EXPECT_EQ(t.dm->RecordCount(), 2);
  // Deleting position 0 of r0, changed, r2 puts the last record, r2, into the gap. Position 1
  // stays where it was, so a delete changes the order and does not shift the records behind it.
  EXPECT_EQ(t.Title(0), "r2");
  EXPECT_EQ(t.Title(1), "changed");
  // With two records left, 2 is the first position out of range.
  EXPECT_EQ(MessageOf([&] { t.dm->kvDeleteRecord(2); }),
            "TKorvelDataManager.kvDeleteRecord - invalid record Number, recPos = 2");
  EXPECT_THROW(t.dm->RecordPointer(2), Exception);
  // Ids are not reused: the next record gets 4.
  t.Append("new", 9);
  // The record at position 2 has id 4: id 1 was deleted and is not given out again.
  EXPECT_EQ(GetRecordId(t.dm->RecordPointer(2), t.dm->Layout()), 4);
  t.Close();
  Table again(m.location, "walk");
  ASSERT_EQ(again.result, kOpenOk);
  EXPECT_EQ(again.Title(0), "r2");
  EXPECT_EQ(again.Title(1), "changed");
  EXPECT_EQ(again.Title(2), "new");
  EXPECT_EQ(again.dm->Header().ChangeCounter, 6);
}

TEST(DataManagerRecords, RecordFileIsCutToItsRecordsAtOpen) {
  ModeFixture m(ksfs::fsmDisk);
  Create(m.location, "t");
  {
    Table t(m.location, "t");
    t.Append("a", 1);
    t.Append("b", 2);
  }
  const std::string exact = FileBytes(m.location, "t.dat");
  // The header still counts two records, so the 100 extra bytes belong to none of them.
  PutFileBytes(m.location, "t.dat", exact + std::string(100, 'x'));
  {
    Table t(m.location, "t");
    ASSERT_EQ(t.result, kOpenOk);
    EXPECT_EQ(t.Title(1), "b");
  }
  // Read after the block has closed the table: the file is back to its exact length, and its
  // records are unchanged.
  EXPECT_EQ(FileBytes(m.location, "t.dat"), exact);
}

TEST(DataManagerOpen, ResultCodesAndDamagedHeaders) {
  ModeFixture m(ksfs::fsmDisk);
  {
    Table missing(m.location, "nothing");
    // A table that does not exist has a code of its own, so a caller can tell it from a damaged
    // one.
    EXPECT_EQ(missing.result, kOpenNoTable);
  }
  // The count falls back to zero after a failed open as well, because the Table releases its
  // manager whatever the result was.
  EXPECT_EQ(kvDataManagerCount(), 0u);

  Create(m.location, "t");
  {
    Table t(m.location, "t");
    t.Append("a", 1);
  }
  const std::string good = FileBytes(m.location, "t.dat");
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* message;
  };
  // The offsets are those of the current layout: field count at 260, record count at 264, version
  // at 268, and the first field header, Titel's, from 284 with its size 259 bytes in. The version
  // 4.5005 is refused although the message prints it as 4.50, since the message rounds to two
  // places and the check does not.
  const Case cases[] = {
      {"version 4.6 at 268, zeros at 40",
       [](std::string& b) {
         StoreF64(b.data() + 268, 4.6);
         // Offset 40 is where a table in the old layout keeps its version, as the 2.5 table in the
         // next test does. The zero there is the version the message reports, not the 4.6.
         StoreF64(b.data() + 40, 0);
       },
       "Error opening table - invalid version = 0"},
      {"version just above 4.5", [](std::string& b) { StoreF64(b.data() + 268, 4.5005); },
       "Error in TKorvelDataManager.OpenTable - Invalid db engine version in file t.dat (version = 4.50, "
       "internalCurrentVersion = 4.50) !"},
      {"field count beyond the file", [](std::string& b) { StoreI32(b.data() + 260, 1000); },
       "TAbstractFile.ReadBuffer - Stream read error"},
      {"negative field count", [](std::string& b) { StoreI32(b.data() + 260, -3); },
       "Error in TKorvelDataManager.ReadTableHeaders - invalid field count = -3"},
      {"record count beyond the file", [](std::string& b) { StoreI32(b.data() + 264, 0x7FFFFFFF); },
       "TAbstractFile.ReadBuffer - Stream read error"},
      {"negative record count", [](std::string& b) { StoreI32(b.data() + 264, -1); },
       "Error in TKorvelDataManager.ReadTableHeaders - invalid record count = -1"},
      {"negative field size", [](std::string& b) { StoreI32(b.data() + 284 + 259, -40); },
       "Error in TKorvelDataManager.ReadTableHeaders - invalid size of field \"Titel\""},
      {"shorter than a version", [](std::string& b) { b.resize(30); },
       "TAbstractFile.ReadBuffer - Stream read error"},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy of the good bytes, so that one damage cannot hide behind the
    // one before.
    std::string bytes = good;
    c.damage(bytes);
    PutFileBytes(m.location, "t.dat", bytes);
    Table t(m.location, "t");
    EXPECT_EQ(t.result, kOpenError) << c.what;
    // Has to be read while the Table lives: its destructor releases the manager that holds the
    // text.
    EXPECT_EQ(t.dm->LastOpenError(), c.message) << c.what;
    EXPECT_FALSE(t.dm->IsOpen());
  }
  EXPECT_EQ(kvDataManagerCount(), 0u);
}

TEST(DataManagerOpen, OldLayoutTablesOpenAndStayInTheirLayout) {
  ModeFixture m(ksfs::fsmMemory);
  // The file is put together by hand, headers and one record, because CreateTable does not serve
  // for writing an old version here. Its numbers must agree with each other as a real table's
  // would.
  TableHeader h;
  h.Version = 2.5;
  h.IdFieldName = "Nr";
  h.IdFieldMode = kIdVisible;
  h.RecordCount = 1;
  h.LastAutoIncValue = 7;
  std::vector<FieldHeader> fields{{"Name", ftString, 11, false}};
  TableHeader layoutHeader = h;
  RecordLayout l = RecordLayout::Compute(layoutHeader, fields);
  std::vector<std::uint8_t> rec(std::size_t(l.RecordSize()));
  // A counter of 6 gives this record id 7, which is the LastAutoIncValue set in the header above.
  InitNewRecord(rec, l, 6);
  SetStringField(rec.data(), l, 0, "alt");
  std::string bytes = EncodeHeaders(h, fields) + std::string(rec.begin(), rec.end());
  PutFileBytes(m.location, "old.dat", bytes);
  {
    Table t(m.location, "old");
    ASSERT_EQ(t.result, kOpenOk) << t.dm->LastOpenError();
    // A table header of 56 bytes and one field header of 32.
    EXPECT_EQ(t.dm->Layout().HeaderSize(), 56 + 32);
    EXPECT_EQ(t.Title(0), "alt");
    // Field names are found whatever their case. The id field has no place among the fields and
    // answers -1; an unknown name answers -2 when the second argument is false and raises
    // otherwise.
    EXPECT_EQ(t.dm->InternalGetFieldNo("NR"), -1);
    EXPECT_EQ(t.dm->InternalGetFieldNo("name"), 0);
    EXPECT_EQ(t.dm->InternalGetFieldNo("x", false), -2);
    EXPECT_EQ(MessageOf([&] { t.dm->InternalGetFieldNo("x"); }),
              "Error in TKorvelDataManager.InternalGetFieldNo - field \"x\" not found!");
    auto r = t.NewRecord();
    SetStringField(r.data(), t.dm->Layout(), 0, "neu");
    EXPECT_THROW(SetIntegerField(r.data(), t.dm->Layout(), 1, 5), Exception);  // there is no field 1
    t.dm->AppendRecord(r);
    EXPECT_EQ(t.dm->Header().LastAutoIncValue, 8);
  }
  const std::string after = FileBytes(m.location, "old.dat");
  // The close wrote the table back in the layout it was opened in: the version is still 2.5 at
  // offset 40, and the record count, now 2, is at 32 and not at 264.
  EXPECT_EQ(LoadF64(after.data() + 40), 2.5);
  EXPECT_EQ(LoadI32(after.data() + 32), 2);
  EXPECT_EQ(std::int64_t(after.size()), 56 + 32 + 2 * l.RecordSize());
}

TEST(DataManagerOpen, MissingIndexFileIsCreatedUnlessReadOnly) {
  ModeFixture m(ksfs::fsmDisk);
  Create(m.location, "t");
  // Works because Create has returned and its manager no longer has the file open.
  ASSERT_TRUE(m.location.FileSystem(0)->DeleteFile("t.idx"));
  {
    // A read-only dataset may not create the missing file, so the open fails. It must leave the
    // file missing too, or the writable open below would prove nothing.
    TkvDatasetLink ro;
    ro.ReadOnly = true;
    Table t(m.location, "t", ro);
    EXPECT_EQ(t.result, kOpenError);
    EXPECT_EQ(t.dm->LastOpenError(),
              "TKorvelDataManager.OpenFiles - can not open file \"t.idx\", bCreated = 0, ReadOnly = 1");
  }
  Table t(m.location, "t");
  EXPECT_EQ(t.result, kOpenOk);
  EXPECT_TRUE(m.location.FileSystem(0)->FileExists("t.idx"));
}

TEST(DataManagerEncryption, RecordsAreEncipheredAndCheckedByPassword) {
  ModeFixture m(ksfs::fsmMemory);
  TkvCreateOptions enc;
  enc.Encrypted = true;
  enc.Password = "geheim";
  Create(m.location, "sec", kFields, enc);
  // Makes a link that differs from the default in its password alone.
  auto link = [](const char* password) {
    TkvDatasetLink l;
    l.Password = password;
    return l;
  };
  {
    // Without records any non-empty password opens it; an empty one never does.
    Table none(m.location, "sec", link(""));
    EXPECT_EQ(none.result, kOpenBadPassword);
  }
  {
    Table any(m.location, "sec", link("whatever"));
    EXPECT_EQ(any.result, kOpenOk);
  }
  {
    Table t(m.location, "sec", link("geheim"));
    ASSERT_EQ(t.result, kOpenOk);
    t.Append("plain text title", 4711);
    t.Append("second", 2);
  }
  const std::string bytes = FileBytes(m.location, "sec.dat");
  // The title was appended as plain text, so finding it in the file would mean that the record was
  // written without being enciphered.
  EXPECT_EQ(bytes.find("plain text title"), std::string::npos);
  {
    Table t(m.location, "sec", link("geheim"));
    ASSERT_EQ(t.result, kOpenOk);
    const RecordLayout& l = t.dm->Layout();
    // The trailer stays plain: id 1 and the 8-character check string.
    const std::size_t at0 = std::size_t(l.RecordOffset(0));
    EXPECT_EQ(LoadI32(bytes.data() + at0 + std::size_t(l.RecordIdOffset())), 1);
    // The first byte of the check string is its length.
    EXPECT_EQ(std::uint8_t(bytes[at0 + std::size_t(l.RecordCrcOffset())]), 8);
    EXPECT_EQ(t.Title(0), "plain text title");
    EXPECT_EQ(t.Number(0), 4711);
    // A second dataset must bring the same password.
    TkvDatasetLink other = link("anders");
    // When the table is already open, a wrong password raises an exception; the first connect
    // answers with a code. The refused link is not added, so the count stays at 1.
    EXPECT_EQ(MessageOf([&] { t.dm->ConnectDataset(&other); }),
              "TKorvelDataManager.ConnectDataset - Inavlid password for table \"sec\"");
    EXPECT_EQ(t.dm->DatasetCount(), 1u);
  }
  // Once there are records the password must fit exactly: an empty one, another case and an extra
  // character are all turned away.
  for (const char* wrong : {"", "Geheim", "geheim2"}) {
    Table t(m.location, "sec", link(wrong));
    EXPECT_EQ(t.result, kOpenBadPassword) << wrong;
  }
  // A damaged record that the open does not look at is refused when it is read.
  std::string damaged = bytes;
  {
    Table t(m.location, "sec", link("geheim"));
    // Flips one bit in the fourth byte of the second record. The table is opened just to learn the
    // offset, and the change goes into the copy, which is written to the file after this block has
    // closed the table.
    damaged[std::size_t(t.dm->Layout().RecordOffset(1)) + 3] ^= 0x20;
  }
  PutFileBytes(m.location, "sec.dat", damaged);
  Table t(m.location, "sec", link("geheim"));
  // The open succeeds, so the damage comes to light when that one record is deciphered and its
  // check fails, not earlier.
  ASSERT_EQ(t.result, kOpenOk);
  EXPECT_EQ(MessageOf([&] { t.dm->RecordPointer(1); }),
            "Error in TKorvelDataManager.ChangeBufferEncryption - crc error, decoding");
}

TEST(DataManagerCreate, ChecksNamesTypesAndSizes) {
  ModeFixture m(ksfs::fsmMemory);
  // One character more than the longest name allowed; the 253 characters at the end of this test
  // are the other side of that limit.
  const std::string longName(254, 'n');
  const std::string bad =
      "\". Make sure that the name doen't contain a period (.),bracket ([]) leading or trailing space, or "
      "non-printable character such as a carriage return";
  struct Case {
    TkvFieldDef field;
    std::string message;
  };
  const Case cases[] = {
      {{"", ftInteger, 0}, "TKorvelDataManager.CreateTable - field name is empty."},
      {{longName, ftInteger, 0},
       "Field name must have <= 253 chars. Please shorten field name \"" + longName + "\""},
      {{"a.b", ftInteger, 0}, "Invalid field name \"a.b" + bad},
      {{"a[1]", ftInteger, 0}, "Invalid field name \"a[1]" + bad},
      {{" lead", ftInteger, 0}, "Invalid field name \" lead" + bad},
      {{"trail ", ftInteger, 0}, "Invalid field name \"trail " + bad},
      {{"v", ftVarBytes, 4}, "Error in TKorvelDataManager.CreateTable - Unsupported DB type!"},
      {{"v", ftUnknown, 4}, "Error in TKorvelDataManager.CreateTable - Unsupported DB type!"},
      {{"s", ftString, -1}, "Error in TKorvelDataManager.CreateTable - illegal string size !"},
      {{"b", ftBytes, 0}, "Error in TKorvelDataManager.CreateTable - illegal ftBytes size !"},
      {{"w", ftWideString, -2}, "Error in TKorvelDataManager.CreateTable - illegal wide string size !"},
  };
  for (const Case& c : cases) {
    // A manager of its own for each case, so that a failed create leaves nothing behind in the
    // next one.
    TKorvelDataManager dm("bad", &m.location);
    EXPECT_EQ(MessageOf([&] { dm.CreateTable({c.field}, {}); }), c.message) << c.field.Name;
  }
  EXPECT_EQ(MessageOf([&] { Create(m.location, "ok", {{std::string(253, 'n'), ftInteger, 0}}); }),
            "(nothing raised)");
}

TEST(DataManagerCreate, FirstAutoIncFieldBecomesTheRecordId) {
  ModeFixture m(ksfs::fsmMemory);
  Create(m.location, "auto",
         {{"Titel", ftString, 10}, {"Nr", ftAutoInc, 0}, {"Nr2", ftAutoInc, 0}, {"Text", ftMemo, 0}});
  Table t(m.location, "auto");
  ASSERT_EQ(t.result, kOpenOk);
  // The first auto-increment field is taken out of the field list and becomes the visible record
  // id. The second stays as a plain integer, so three of the four declared fields remain and Nr2
  // moves up to position 1.
  EXPECT_EQ(t.dm->Header().IdFieldName, "Nr");
  EXPECT_EQ(t.dm->Header().IdFieldMode, kIdVisible);
  ASSERT_EQ(t.dm->Fields().size(), 3u);
  EXPECT_EQ(t.dm->Fields()[1].Type, ftInteger);
  EXPECT_EQ(t.dm->Fields()[1].Name, "Nr2");
  EXPECT_TRUE(t.dm->HasBlobFields());
  // The text of 10 characters takes 11 bytes and the integer 4. The memo takes no room in the data
  // part, as its value lives in the blob files.
  EXPECT_EQ(t.dm->Layout().DataSize(), 11 + 4);
  EXPECT_TRUE(m.location.FileSystem(0)->FileExists("auto.bif"));
  EXPECT_TRUE(m.location.FileSystem(0)->FileExists("auto.bdf"));
  Create(m.location, "plain", {{"Titel", ftString, 10}});
  // A table without a memo field gets no blob files.
  EXPECT_FALSE(m.location.FileSystem(0)->FileExists("plain.bif"));
}

TEST(DataManagerCreate, RandomIdNameAvoidsFieldNames) {
  int calls = 0;
  // The callback says whether a name is taken. It says yes three times and no the fourth time, so
  // four calls show that a taken name is replaced by another try and that the first free one ends
  // the search.
  const AnsiString name = kvRandomName("id", [&](const AnsiString&) { return ++calls < 4; });
  EXPECT_EQ(calls, 4);
  ASSERT_GT(name.size(), 2u);
  EXPECT_EQ(name.substr(0, 2), "id");
  // Throws if no digits follow the prefix, which fails the test as well.
  const std::int64_t n = std::stoll(name.substr(2));
  EXPECT_GE(n, 0);
  EXPECT_LE(n, 2147483646);
}

TEST(DataManagerFlush, LogIsWrittenOutWhenDueAndHeldWhileAutoFlushIsOff) {
  ModeFixture m(ksfs::fsmMemory);
  Create(m.location, "t");
  Table t(m.location, "t");
  // Closing releases the manager, so the one fetched below is new and not yet open.
  t.Close();
  // Reopen with tiny limits (they are taken at open).
  TkvDatasetLink link;
  TKorvelDataManager* dm = kvGetDataManager("t", &m.location);
  // Must stand between fetching the manager and connecting, which is why this test does not use a
  // Table: its constructor does both at once. The first number is the count of entries at which
  // the log is due.
  dm->logLimits = TkvLogLimits{5, 60'000, 1 << 20};
  ASSERT_EQ(dm->ConnectDataset(&link), kOpenOk);
  const std::int64_t empty = dm->RecordFile()->Size();
  auto append = [&](int i) {
    std::vector<std::uint8_t> r(std::size_t(dm->Layout().RecordSize()));
    InitNewRecord(r, dm->Layout(), dm->Header().LastAutoIncValue);
    SetIntegerField(r.data(), dm->Layout(), 1, i);
    dm->AppendRecord(r);
  };
  for (int i = 0; i < 4; ++i) append(i);
  // Four entries are below the limit of five, so the file still ends where its headers do.
  EXPECT_EQ(dm->RecordFile()->Size(), empty);
  append(4);  // the fifth entry makes the log due
  EXPECT_EQ(dm->Log()->Count(), 0);
  EXPECT_EQ(dm->RecordFile()->Size(), dm->Layout().RecordOffset(5));
  // While this is off the log may grow past its limit: appends 5 to 11 leave seven entries waiting
  // where five would have been written.
  dm->SetAutoFlush(false);
  for (int i = 5; i < 12; ++i) append(i);
  EXPECT_EQ(dm->Log()->Count(), 7);
  dm->SetAutoFlush(true);  // the check runs once
  EXPECT_EQ(dm->Log()->Count(), 0);
  // Twelve records in all, five from the first flush and seven from this one.
  EXPECT_EQ(dm->RecordFile()->Size(), dm->Layout().RecordOffset(12));
  // FlushBuffers writes nothing when the counter on disk is current.
  dm->FlushBuffers();
  // Fetched by hand, so it must be released by hand; no destructor does it here.
  kvReleaseDataManager(dm, &link);
}

TEST(DataManagerFlush, AFailedFlushAtCloseIsReportedAndTheTableStillCloses) {
  ModeFixture m(ksfs::fsmDisk);
  Create(m.location, "t");
  Table t(m.location, "t");
  t.Append("x", 1);
  std::vector<std::string> reported;
  // Called with a reference to a local that is destroyed before t is. The table must therefore be
  // closed in the body of the test, and not left to the destructor of t.
  t.dm->onCloseError = [&](const std::string& message) { reported.push_back(message); };
  t.dm->RecordFile()->SetReadOnly(true);  // writes fail from here on
  // The flush inside fails, yet the call returns normally: the message goes to onCloseError, and
  // the files are closed all the same.
  t.dm->CloseTable();
  EXPECT_FALSE(t.dm->IsOpen());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0],
            "TKorvelDataManager.CloseTable - Cannot flush changes. Probably the table is opened by other "
            "application.");
  // The file is gone, not just marked closed. Nothing may be read through it after a close,
  // whether the flush succeeded or not.
  EXPECT_EQ(t.dm->RecordFile(), nullptr);
}

// The memory the data manager sizes its caches by, for one test.
struct MemoryFigure {
  // Static because availableMemory is a plain function pointer: the lambda put there cannot
  // capture anything, so the figure has to be where it can reach it without an object. One
  // MemoryFigure at a time, as they would share this value.
  static inline std::uint64_t bytes = 0;
  explicit MemoryFigure(std::uint64_t b) : saved(TkvRecordsArray::availableMemory) {
    bytes = b;
    TkvRecordsArray::availableMemory = [] { return bytes; };
  }
  // Puts the real function back even when an assertion leaves the test early; otherwise later
  // tests would size their caches by this figure.
  ~MemoryFigure() { TkvRecordsArray::availableMemory = saved; }
  std::uint64_t (*saved)();
};

TEST(DataManagerCache, BigTablesGetSingleRecordPagesAndFullCachesDropWhenOutgrown) {
  ModeFixture m(ksfs::fsmMemory);
  Create(m.location, "t");
  TkvDatasetLink small;
  small.CacheSize = 9;  // 4 records a page
  // Measured by a first open under the real memory figure, since the figure set below is worked
  // out from it. That Table is closed before the figure changes, so the next open sizes its cache
  // anew.
  std::int32_t recordSize = 0;
  {
    Table t(m.location, "t", small);
    recordSize = t.dm->Layout().RecordSize();
  }
  // Memory for 50 pages: 200 records.
  const MemoryFigure memory(3 * 50 * 4 * std::uint64_t(recordSize));
  {
    Table t(m.location, "t", small);
    ASSERT_TRUE(t.dm->Cache()->FullMode());
    // The cache may use a third of the memory: 3 * 50 * 4 records' worth leaves 200 records, which
    // is 50 pages of four.
    EXPECT_EQ(t.dm->Cache()->PageSlots(), 50);
    for (int i = 0; i < 200; ++i) t.Append("r", i);
    EXPECT_TRUE(t.dm->Cache()->FullMode());
    // The first 200 records fill the 50 pages exactly. This one would need a 51st page, so the
    // cache has to give up full mode in the middle of the appends.
    t.Append("r", 200);  // outgrows 50 pages
    EXPECT_FALSE(t.dm->Cache()->FullMode());
    // One record from before the switch and the one that caused it: both must still be found,
    // although neither has to be in a file yet.
    EXPECT_EQ(t.Number(7), 7);
    EXPECT_EQ(t.Number(200), 200);
  }
  Table t(m.location, "t", small);
  EXPECT_FALSE(t.dm->Cache()->FullMode());
  // Opened with 201 records against room for 200, the table starts without a full cache, and its
  // pages hold one record where the same CacheSize gave four before.
  EXPECT_EQ(t.dm->Cache()->RecordsPerPage(), 1);
  for (int i = 0; i <= 200; i += 17) EXPECT_EQ(t.Number(i), i);
}

TEST(DataManagerCache, FullCachesGrowWithTheMemoryBudget) {
  ModeFixture m(ksfs::fsmMemory);
  Create(m.location, "t");
  TkvDatasetLink small;
  small.CacheSize = 9;  // 4 records a page
  std::int32_t recordSize = 0;
  {
    Table t(m.location, "t", small);
    recordSize = t.dm->Layout().RecordSize();
  }
  // Memory for 120 pages: 480 records stay in a full cache.
  const MemoryFigure memory(3 * 120 * 4 * std::uint64_t(recordSize));
  {
    Table t(m.location, "t", small);
    // 480 records fit in 120 pages of four, so full mode holds through all the appends and no page
    // is replaced.
    EXPECT_EQ(t.dm->Cache()->PageSlots(), 120);
    for (int i = 0; i < 480; ++i) t.Append("r", i);
    EXPECT_TRUE(t.dm->Cache()->FullMode());
    EXPECT_FALSE(t.dm->Cache()->ReplacementHappened());
    for (int i = 0; i < 480; i += 7) EXPECT_EQ(t.Number(i), i);
    // Record 481 goes past the 120 pages, and full mode ends.
    t.Append("r", 480);
    EXPECT_FALSE(t.dm->Cache()->FullMode());
  }
  Table t(m.location, "t", small);
  EXPECT_FALSE(t.dm->Cache()->FullMode());
  for (int i = 0; i <= 480; i += 13) EXPECT_EQ(t.Number(i), i);
}

TEST(DataManagerDatasets, OneManagerPerTableAndLocationAndModesDoNotMix) {
  ModeFixture m(ksfs::fsmDisk);
  Create(m.location, "t");
  {
    Table a(m.location, "t");
    // The name differs in case alone, so this must give the same manager and not a second one on
    // the same files.
    Table b(m.location, "T");
    ASSERT_EQ(a.result, kOpenOk);
    ASSERT_EQ(b.result, kOpenOk);
    EXPECT_EQ(a.dm, b.dm);
    EXPECT_EQ(a.dm->DatasetCount(), 2u);
    a.Append("shared", 1);
    // Nothing was flushed: the second dataset sees the record because both read through one
    // manager and its log.
    EXPECT_EQ(b.Title(0), "shared");
    TkvDatasetLink mem;
    mem.InMemory = true;
    // The table is open on disk, and one manager cannot serve both modes, so the link is refused
    // when it connects. Since mem and temp are not connected, they need no release.
    EXPECT_EQ(MessageOf([&] { a.dm->ConnectDataset(&mem); }),
              "TKorvelDataManager.ConnectDataset - Cannot open dataset in both InMemory and other modes.");
    TkvDatasetLink temp;
    temp.Temporary = true;
    EXPECT_EQ(MessageOf([&] { a.dm->ConnectDataset(&temp); }),
              "TKorvelDataManager.ConnectDataset - Cannot open dataset in both Temporary and other modes.");
    a.Close();
    // Releasing one of two links must not close the table under the other.
    EXPECT_TRUE(b.dm->IsOpen());
    EXPECT_EQ(b.Title(0), "shared");
  }
  // The last link is released when b is destroyed at the end of the block, and the manager goes
  // with it. The destructor of a does nothing, as a was closed above.
  EXPECT_EQ(kvDataManagerCount(), 0u);
  EXPECT_EQ(MessageOf([] { kvGetDataManager("t", nullptr); }), "kvGetDataManager - nil pointer to DatabaseManager.");

  TKorvelDataManager dm("x", &m.location);
  // The store mode is worked out from the datasets connected. A manager made directly has none, so
  // there is nothing to decide by.
  EXPECT_EQ(MessageOf([&] { dm.DetectFileStoreMode(); }),
            "TKorvelDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = 0");
}

TEST(DataManagerDatasets, ReadOnlyTableBecomesWritableForAWritableDataset) {
  ModeFixture m(ksfs::fsmDisk);
  Create(m.location, "t");
  TkvDatasetLink ro;
  ro.ReadOnly = true;
  Table a(m.location, "t", ro);
  ASSERT_EQ(a.result, kOpenOk);
  EXPECT_TRUE(a.dm->ReadOnly());
  // With a read-only dataset alone on it, the table refuses the append before a record is added;
  // the count of 1 at the end confirms that.
  EXPECT_EQ(MessageOf([&] { a.Append("x", 1); }), "Error in TKorvelDataManager.AppendRecord - table is read only.");
  // Connecting a dataset that may write turns the shared manager from read-only to writable,
  // although the read-only dataset stays connected.
  Table b(m.location, "t");
  EXPECT_FALSE(b.dm->ReadOnly());
  b.Append("x", 1);
  b.Close();
  a.Close();
  Table c(m.location, "t");
  // Read by a new manager, so the record that b appended did reach the file.
  EXPECT_EQ(c.dm->RecordCount(), 1);
}

}  // namespace
}  // namespace kvt

namespace kvt {
namespace {

TEST(DataManagerBlobs, UnreadableBlobHeadersFailWithMinusFiveAndLeaveNoFilesOpen) {
  ModeFixture m(ksfs::fsmDisk);
  Create(m.location, "memo", {{"Titel", ftString, 10}, {"Text", ftMemo, 0}});
  PutFileBytes(m.location, "memo.bif", "\x10\0\0\0garbage that does not inflate");
  ksfs::TAbstractPlainFileSystem* fs = m.location.FileSystem(0);
  // Counted before the open, and compared while t still exists: the failing open itself has to
  // close the files it had opened, without waiting for the release.
  const std::size_t before = fs->OpenFileCount();
  Table t(m.location, "memo");
  EXPECT_EQ(t.result, kOpenBadBlobHeaders);
  EXPECT_EQ(t.dm->LastOpenError(), "Table is corrupted - blob headers cannot be decompressed. TableName = memo");
  EXPECT_EQ(fs->OpenFileCount(), before);
  EXPECT_FALSE(t.dm->IsOpen());
}

TEST(DataManagerBlobs, ClosingAfterOnePostWritesHeaderRecordAndBlobHeaders) {
  ModeFixture m(ksfs::fsmMemory);
  Create(m.location, "memo", {{"Titel", ftString, 10}, {"Text", ftMemo, 0}});
  const std::string bifBefore = FileBytes(m.location, "memo.bif");
  {
    Table t(m.location, "memo");
    ASSERT_EQ(t.result, kOpenOk);
    // The order in which a dataset posts a memo: blob record, value, then the record. The value is
    // written for position 0 while the table is still empty, and AppendRecord then finds the blob
    // record already there.
    t.dm->kvAddBLOBRecord();
    TMemoryStream value(std::string(1000, 'm'));
    t.dm->WriteBLOBValue(&value, 1, 0);
    auto r = t.NewRecord();
    SetStringField(r.data(), t.dm->Layout(), 0, "one");
    // Marks the memo as set. The record holds this mark and not the text, which ReadBLOBValue
    // fetches by field and position.
    SetFieldNull(r.data(), t.dm->Layout(), 1, false);
    t.dm->AppendRecord(r);
    EXPECT_EQ(t.dm->Blobs()->RecordCount(), 1);  // AppendRecord did not add a second one
    EXPECT_EQ(t.dm->BlobDataFile()->Size(), 0);  // the blocks wait in the log
    EXPECT_EQ(MessageOf([&] { t.dm->ReadBLOBValue(&value, 0, 0); }),
              "Error in TKorvelDataManager.kvReadBLOBValue - field 0 is not a blob field.");
  }
  const std::string dat = FileBytes(m.location, "memo.dat");
  // The record count in the header, at the offset the damaged header cases use.
  EXPECT_EQ(LoadI32(dat.data() + 264), 1);
  EXPECT_NE(dat.find("one"), std::string::npos);
  EXPECT_NE(FileBytes(m.location, "memo.bif"), bifBefore);
  EXPECT_EQ(FileBytes(m.location, "memo.bdf").size(), 1024u);  // two blocks of 512
  Table t(m.location, "memo");
  // Goes through a new manager, so the text comes from the blob files and not from the log.
  TMemoryStream back;
  t.dm->ReadBLOBValue(&back, 1, 0);
  EXPECT_EQ(back.Data(), std::string(1000, 'm'));
}

// On disk the blob header file that ends an auto-flush is written by a pool thread while posts
// go on: a flush or close waits for it, and its failure is raised there.
TEST(DataManagerFlush, BlobHeadersSavedInTheBackgroundAreDownByTheNextFlush) {
  ModeFixture m(ksfs::fsmDisk);
  TkvCreateOptions options;
  options.BLOBCompression = 1;
  Create(m.location, "memo", {{"Titel", ftString, 10}, {"Text", ftMemo, 0}}, options);
  // Each memo has its own length and ends in its number, so that neither a mixed-up nor a cut
  // value can pass. Number 3 is 411 times the letter d and then 3.
  auto memo = [](int i) { return std::string(std::size_t(300 + 37 * i), char('a' + i % 26)) + std::to_string(i); };
  auto post = [&](TKorvelDataManager* dm, int i) {
    // Held off until the memo and its record are both in, so that no flush can fall between them
    // and save a memo without its record. Turning it on again at the end runs the check once.
    dm->SetAutoFlush(false);
    dm->kvAddBLOBRecord();
    TMemoryStream value(memo(i));
    dm->WriteBLOBValue(&value, 1, dm->RecordCount());
    std::vector<std::uint8_t> r(std::size_t(dm->Layout().RecordSize()));
    InitNewRecord(r, dm->Layout(), dm->Header().LastAutoIncValue);
    SetStringField(r.data(), dm->Layout(), 0, std::to_string(i));
    SetFieldNull(r.data(), dm->Layout(), 1, false);
    dm->AppendRecord(r);
    dm->SetAutoFlush(true);
  };
  {
    TkvDatasetLink link;
    TKorvelDataManager* dm = kvGetDataManager("memo", &m.location);
    dm->logLimits = TkvLogLimits{4, 60'000, 1 << 20};  // every second post flushes
    ASSERT_EQ(dm->ConnectDataset(&link), kOpenOk);
    for (int i = 0; i < 40; ++i) post(dm, i);
    // Waits for a save that is still running, so the file can be read after it without a race with
    // the pool thread.
    dm->FlushBuffers();
    // What the flush left on disk is what a fresh save of the same state writes.
    auto bifBytes = [&] {
      // The manager's own file object, as the table is still open.
      ksfs::TAbstractFile* f = dm->BlobHeaderFile();
      std::string bytes(std::size_t(f->Size()), '\0');
      f->Seek(0, ksfs::soFromBeginning);
      f->ReadBuffer(bytes.data(), std::int32_t(bytes.size()));
      return bytes;
    };
    const std::string bif = bifBytes();
    ASSERT_GT(bif.size(), 4u);
    dm->Blobs()->Save();
    EXPECT_EQ(bifBytes(), bif);
    // A save that fails in the background is raised by the next flush, and the close reports it.
    post(dm, 40);
    // The log is empty after the flush above, and post 40 alone does not make it due, so no save
    // is running when the file is made read-only. Post 41 brings the log to its limit, and the
    // background save it starts is the one that fails.
    dm->BlobHeaderFile()->SetReadOnly(true);
    post(dm, 41);
    EXPECT_NE(MessageOf([&] { dm->FlushBuffers(); }), "(nothing raised)");
    // With writing allowed again, the save is repeated here, so that the blob header file is
    // complete before the table is closed.
    dm->BlobHeaderFile()->SetReadOnly(false);
    dm->Blobs()->Save();
    kvReleaseDataManager(dm, &link);
  }
  Table t(m.location, "memo");
  ASSERT_EQ(t.result, kOpenOk);
  // The 40 posts of the loop and the two around the failed save: the failure lost neither of them.
  ASSERT_EQ(t.dm->RecordCount(), 42);
  for (int i = 0; i < 42; ++i) {
    TMemoryStream back;
    t.dm->ReadBLOBValue(&back, 1, i);
    ASSERT_EQ(back.Data(), memo(i)) << i;
  }
}

TEST(DataManagerFlush, TenThousandAppendsWriteTheLogOutBeforeClose) {
  ModeFixture m(ksfs::fsmMemory);
  Create(m.location, "many", {{"Zahl", ftInteger, 0}});
  Table t(m.location, "many");
  ASSERT_EQ(t.result, kOpenOk);
  t.dm->SetAutoFlush(true);
  const std::int64_t empty = t.dm->RecordFile()->Size();
  auto r = t.NewRecord();
  for (std::int32_t i = 0; i < 10'001; ++i) {
    // One buffer serves for all the records, so the id, which NewRecord set to 1, has to be set by
    // hand for each of them.
    SetRecordId(r.data(), t.dm->Layout(), i + 1);
    SetIntegerField(r.data(), t.dm->Layout(), 0, i);
    t.dm->AppendRecord(r);
  }
  // Measured with the table still open: the log was written out because of its size and not by a
  // close. The limits are the ones the manager comes with, as this test sets none.
  EXPECT_GT(t.dm->RecordFile()->Size(), empty + 9'999 * t.dm->Layout().RecordSize());
  EXPECT_LT(t.dm->Log()->Count(), 10'000);
  EXPECT_EQ(*GetIntegerField(t.dm->RecordPointer(10'000), t.dm->Layout(), 0), 10'000);
}

TEST(DataManagerOpen, ReadOnlyDatabaseMakesTheTableReadOnly) {
  ModeFixture m(ksfs::fsmDisk);
  Create(m.location, "t");
  // Set after Create, which has to write the files.
  m.location.SetReadOnly(true);
  TkvDatasetLink link;
  Table t(m.location, "t", link);
  ASSERT_EQ(t.result, kOpenOk);
  EXPECT_TRUE(t.dm->ReadOnly());
  EXPECT_TRUE(t.dm->FilesNotWritable());
  // The link asked for write access, and the manager changed it when it connected. The Table's own
  // copy shows this; the local one it was made from does not.
  EXPECT_TRUE(t.link.ReadOnly);
}

}  // namespace
}  // namespace kvt

namespace kvt {
namespace {

// Keeps the calls in the order they come, so that a test can check the first and the last. It must
// outlive the datasets that point to it, which is why the test declares its logs before its
// tables.
struct ProgressLog : TKvtIndexProgress {
  void BuildIndexesProgress(double percent, bool start, bool finish) override {
    calls.push_back({percent, start, finish});
  }
  struct Call {
    double percent;
    bool start, finish;
  };
  std::vector<Call> calls;
};

TEST(DataManagerIndexes, BuildProgressReachesEveryListeningDataset) {
  ModeFixture m(ksfs::fsmMemory);
  Create(m.location, "t");
  ProgressLog first, second;
  // The third link has no listener, so the build also has to get by with a dataset that has none.
  TkvDatasetLink a, b, quiet;
  a.Progress = &first;
  b.Progress = &second;
  Table ta(m.location, "t", a), tb(m.location, "t", b), tq(m.location, "t", quiet);
  // The numbers run down from 50 to 1 while the positions run up, so an index on them must come
  // out in the reverse of the record order.
  for (int i = 0; i < 50; ++i) ta.Append("t" + std::to_string(i % 7), 50 - i);
  {
    // The manager's lock is held by the caller for the whole build.
    platform::CriticalSectionGuard guard(ta.dm->Lock());
    ta.dm->Indexes().InternalAddIndex("ByZahl", "Zahl", "", "", 0, false);
  }
  for (ProgressLog* log : {&first, &second}) {
    // How many calls come between the start and the finish is left open; that both arrive, at each
    // listener, is not.
    ASSERT_GE(log->calls.size(), 2u);
    EXPECT_TRUE(log->calls.front().start);
    EXPECT_TRUE(log->calls.back().finish);
    EXPECT_EQ(log->calls.back().percent, 100.0);
  }
  const TKvtIndexSet& ix = ta.dm->Indexes();
  // Index names are looked up without regard to case, as field names are.
  const std::int32_t pos = ix.IndexPosition("byzahl");
  ASSERT_GE(pos, 0);
  // Sorted by Zahl: the last appended record (Zahl 1) comes first.
  EXPECT_EQ(ix.Index(pos).Records.front(), 49);
}

}  // namespace
}  // namespace kvt

namespace kvt {
namespace {

TEST(DataManagerCreate, ChecksIndexNamesAndBuildsDeclaredIndexes) {
  ModeFixture m(ksfs::fsmMemory);
  const std::string longName(254, 'x');
  struct Case {
    std::string name, message;
  };
  const Case cases[] = {
      {"", "Index name cannot be not blank. Please set non-blank index name."},
      {longName, "Index name must have <= 253 chars. Please shorten index name \"" + longName + "\""},
      {"a.b",
       "Invalid index name \"a.b\". Make sure that the name doen't contain a period (.),bracket ([]) leading or "
       "trailing space, or non-printable character such as a carriage return"},
  };
  // An invalid index name stops the create just as an invalid field name does, with the fields
  // themselves in order.
  for (const Case& c : cases) {
    TKorvelDataManager dm("ix", &m.location);
    EXPECT_EQ(MessageOf([&] { dm.CreateTable(kFields, {}, {{c.name, "Zahl", "", "", 0}}); }), c.message);
  }
  TkvCreateOptions autoIx;
  autoIx.AutoIndexes = true;
  Create(m.location, "ix", kFields, autoIx);
  {
    TKorvelDataManager dm("ix2", &m.location);
    dm.CreateTable(kFields, {}, {{"@skipped", "Zahl", "", "", 0}, {"ByTitle", "Titel", "Titel", "", 2}});
  }
  Table a(m.location, "ix"), b(m.location, "ix2");
  ASSERT_EQ(a.result, kOpenOk);
  ASSERT_EQ(b.result, kOpenOk);
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < a.dm->Indexes().Count(); ++i) names.push_back(a.dm->Indexes().Index(i).Header.Name);
  // The hidden id field has a random name, so the expected list has to be built from the header.
  const std::string id = a.dm->Header().IdFieldName;
  // The id comes first, then the fields in their own order. The text field gets two indexes,
  // @@Titel and @Titel, where the number and the date get one each.
  EXPECT_EQ(names, (std::vector<std::string>{"@" + id, "@@Titel", "@Titel", "@Zahl", "@Datum"}));
  ASSERT_EQ(b.dm->Indexes().Count(), 2);
  EXPECT_EQ(b.dm->Indexes().Index(1).Header.Name, "ByTitle");
  EXPECT_EQ(b.dm->Indexes().Index(1).Header.Options, 2);
}

}  // namespace
}  // namespace kvt

namespace kvt {
namespace {

TEST(DataManagerFlush, AFailedFlushKeepsThePendingWritesForTheNextOne) {
  ModeFixture m(ksfs::fsmDisk);
  Create(m.location, "t");
  {
    Table t(m.location, "t");
    for (int i = 0; i < 3; ++i) t.Append("r" + std::to_string(i), i);
    // The failure is caused after the appends, so the three entries are complete in the log when
    // the flush tries to write them.
    t.dm->RecordFile()->SetReadOnly(true);
    EXPECT_THROW(t.dm->FlushBuffers(), Exception);
    // A failed flush may not drop entries: until one succeeds, the log is the one place that has
    // these records.
    EXPECT_EQ(t.dm->Log()->Count(), 3);
    EXPECT_EQ(t.Title(2), "r2");  // still served from the log
    t.dm->RecordFile()->SetReadOnly(false);
    t.dm->FlushBuffers();
    EXPECT_EQ(t.dm->Log()->Count(), 0);
  }
  // A new manager reads what the second flush and the close wrote, each record once and in its
  // place.
  Table t(m.location, "t");
  ASSERT_EQ(t.dm->RecordCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.Title(i), "r" + std::to_string(i));
}

}  // namespace
}  // namespace kvt
