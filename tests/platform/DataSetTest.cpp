/*
 * Checks the dataset base class through an in-memory engine: moving, editing, searching,
 * bookmarks, blobs, events, bound views and filtering. Most tests start from four fixed records
 * with the cursor on the first, and compare record number, title and state after each operation.
 * The engine's post counter shows whether a pending edit was written or dropped. Views are stood
 * for by a link that logs its notifications, and a self-filtering engine by a subclass that logs
 * the calls the base makes. Expected error texts are compared word for word, so a changed message
 * fails here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryDataSet.h"
#include "platform/DataSource.h"

using namespace platform;
using testing_ds::MemoryDataSet;

namespace {

// The order matters as well as the names: InsertRecord and AppendRecord fill fields by position,
// so their first three values go to Titel, System and Zahl.
std::vector<TFieldDef> Defs() {
  return {{"Titel", ftString, 20, false, 1},
          {"System", ftString, 10, false, 2},
          {"Zahl", ftInteger, 0, false, 3},
          {"Datum", ftDateTime, 0, false, 4},
          {"Text", ftMemo, 0, false, 5}};
}

// Titles in table order: "Abc", "abd", "Xyz", "abc" (system "PC" except the last, "PS2").
struct DataSetTest : ::testing::Test {
  MemoryDataSet ds{Defs()};
  // posts is reset after the records are added, so a test can expect counts from 0 whatever the
  // set-up did. First puts the cursor on record 1.
  void SetUp() override {
    ds.Open();
    ds.Add({{"Titel", "Abc"}, {"System", "PC"}, {"Zahl", "1"}});
    ds.Add({{"Titel", "abd"}, {"System", "PC"}, {"Zahl", "2"}});
    ds.Add({{"Titel", "Xyz"}, {"System", "PC"}, {"Zahl", "3"}});
    ds.Add({{"Titel", "abc"}, {"System", "PS2"}, {"Zahl", "4"}});
    ds.posts = 0;
    ds.First();
  }
  // The lower-case name differs from the definition, so these checks also rely on field lookup
  // ignoring case.
  std::string Title() { return ds.FieldByName("titel").AsString(); }
};

// Returns the text of the EDatabaseError that f raises. If nothing is raised, the placeholder text
// makes the comparison fail with a readable result; an exception of an unrelated type passes
// through to the test framework.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(no EDatabaseError)";
}

TEST_F(DataSetTest, WalksInTableOrderAndStopsOnTheLastRecord) {
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.RecNo(), 1);
  std::vector<std::string> seen;
  // Eof turns true only when Next fails to move on, not on arrival at the last record, so the loop
  // also collects the fourth title.
  while (!ds.Eof()) {
    seen.push_back(Title());
    ds.Next();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Abc", "abd", "Xyz", "abc"}));
  // Next on the last record sets Eof and leaves the cursor there.
  EXPECT_EQ(ds.RecNo(), 4);
  EXPECT_EQ(Title(), "abc");
  ds.Prior();  // the engine cursor ran off the end; the base puts it back first
  EXPECT_EQ(Title(), "Xyz");
  EXPECT_FALSE(ds.Eof());
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 4);
  // Three steps back lead from record 4 to record 1 with Bof still false. Only the fourth, which
  // cannot move, sets it.
  ds.Prior();
  ds.Prior();
  ds.Prior();
  EXPECT_FALSE(ds.Bof());
  ds.Prior();
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(Title(), "Abc");
  // MoveBy returns the distance covered, not the one asked for: from record 1 only 3 of the 10
  // steps are possible.
  EXPECT_EQ(ds.MoveBy(10), 3);
  EXPECT_TRUE(ds.Eof());
  ds.SetRecNo(2);
  EXPECT_EQ(Title(), "abd");
  EXPECT_EQ(ds.RecordCount(), 4);
}

TEST(DataSetEmpty, EmptyAndClosedDatasets) {
  MemoryDataSet ds(Defs());
  EXPECT_EQ(Message([&] { ds.First(); }), "Cannot perform this operation on a closed dataset");
  ds.Open();
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.IsEmpty());
  // Reading is allowed without a record: the number is -1, text comes back empty and fields are
  // null. Only operations that need a record, such as Delete, raise an error.
  EXPECT_EQ(ds.RecNo(), -1);
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "");
  EXPECT_TRUE(ds.FieldByName("Zahl").IsNull());
  EXPECT_EQ(Message([&] { ds.Delete(); }), "Cannot perform this operation on an empty dataset");
  // Searching an empty dataset is an ordinary miss, not an error.
  EXPECT_FALSE(ds.Locate("Titel", "x", loNone));
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  // Edit on an empty dataset starts an insert.
  ds.Edit();
  EXPECT_EQ(ds.State(), dsInsert);
  ds.FieldByName("Titel").SetAsString("first");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName("Titel").AsString(), "first");
}

TEST(DataSetEmpty, FailedOpenLeavesTheDatasetClosed) {
  MemoryDataSet ds(Defs());
  ds.failOpen = true;
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
  // The fields must go too when opening fails. If leftovers stayed, the second Open could end up
  // with more than the five defined.
  EXPECT_EQ(ds.FieldCount(), 0);
  ds.failOpen = false;
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 5);
}

TEST_F(DataSetTest, EditPostAndCancel) {
  ds.Next();
  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  ds.FieldByName("Titel").SetAsString("changed");
  // While an edit is pending the field holds the new value and OldValue still gives the stored
  // one.
  EXPECT_EQ(ds.FieldByName("Titel").OldValue().AsString(), "abd");
  ds.Cancel();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Title(), "abd");
  EXPECT_EQ(ds.RecNo(), 2);

  ds.Edit();
  ds.FieldByName("Zahl").SetAsInteger(42);
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("Zahl").AsInteger(), 42);
  // The count is 1 because the cancelled edit before this one did not reach the engine.
  EXPECT_EQ(ds.posts, 1);

  // Moving away posts a changed record and drops an unchanged one.
  ds.Edit();
  ds.FieldByName("Zahl").SetAsInteger(43);
  // Next leaves record 2 and writes its changed Zahl on the way, which raises posts to 2. The
  // following Edit on record 3 changes nothing, so moving on from there adds no post.
  ds.Next();
  EXPECT_EQ(ds.posts, 2);
  ds.Edit();
  ds.Next();
  EXPECT_EQ(ds.posts, 2);
  ds.First();
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Zahl").AsInteger(), 43);

  // After the moves the dataset is back in browse state, where both posting and setting a field
  // are refused with the same message.
  EXPECT_EQ(Message([&] { ds.Post(); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(Message([&] { ds.FieldByName("Zahl").SetAsInteger(1); }), "Dataset not in edit or insert mode");
}

// Close treats a pending edit differently from a move: the change is thrown away instead of
// posted. The rows outlive Close, so the reopened dataset shows the old title.
TEST_F(DataSetTest, CloseDropsAnUnpostedEdit) {
  ds.Edit();
  ds.FieldByName("Titel").SetAsString("lost");
  ds.Close();
  EXPECT_EQ(ds.posts, 0);
  ds.Open();
  EXPECT_EQ(Title(), "Abc");
}

TEST_F(DataSetTest, CancelledAppendAndInsertReturnToThePreviousRecord) {
  ds.Next();
  // Both ways of starting a record are tried from record 2. The second pass depends on the Cancel
  // of the first having returned there.
  for (bool append : {true, false}) {
    append ? ds.Append() : ds.Insert();
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_EQ(Title(), "");
    // The pending record is not in the table yet, so there is nothing a bookmark could name.
    EXPECT_TRUE(ds.GetBookmark().empty());
    ds.FieldByName("Titel").SetAsString("new");
    ds.Cancel();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.RecNo(), 2);
    EXPECT_EQ(Title(), "abd");
    EXPECT_EQ(ds.RecordCount(), 4);
  }
  ds.Append();
  ds.FieldByName("Titel").SetAsString("appended");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 5);
  EXPECT_EQ(ds.RecNo(), 5);
  EXPECT_EQ(Title(), "appended");
  // An insert goes in front of the current record: the new one becomes number 2 and "abd" moves to
  // 3, where Next finds it.
  ds.SetRecNo(2);
  ds.Insert();
  ds.FieldByName("Titel").SetAsString("inserted");
  ds.Post();
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Next();
  EXPECT_EQ(Title(), "abd");
}

TEST_F(DataSetTest, RecordsAddedInOneStep) {
  ds.SetRecNo(2);
  // Values are matched to fields by position. The null Variant skips System, so that 7 lands in
  // Zahl; Datum and Text get no value at all.
  ds.InsertRecord({"ins", Variant(), 7});
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 5);
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(Title(), "ins");
  EXPECT_TRUE(ds.FieldByName("System").IsNull());
  EXPECT_EQ(ds.FieldByName("Zahl").AsInteger(), 7);
  ds.AppendRecord({"app", "PC"});
  EXPECT_EQ(ds.RecNo(), 6);
  EXPECT_EQ(ds.FieldByName("System").AsString(), "PC");
  // A record the engine refuses leaves the dataset where it was.
  ds.SetRecNo(3);
  ds.FieldByName("System").SetRequired(true);
  EXPECT_EQ(Message([&] { ds.AppendRecord({"no system"}); }), "Field 'System' must have a value");
  // Zahl is an integer field, so "NaN" fails in conversion rather than in the check for required
  // fields. Either way the half-filled record must be dropped and the dataset returned to browse
  // state.
  EXPECT_THROW(ds.AppendRecord({"x", "PC", "NaN"}), EConvertError);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 6);
  // Record 3 is "abd" because "ins" was put in before it at 2.
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_EQ(Title(), "abd");
}

TEST_F(DataSetTest, FindOperationsReportWhetherTheyMoved) {
  EXPECT_TRUE(ds.FindLast());
  EXPECT_EQ(ds.RecNo(), 4);
  // The result tells whether there was a record to go to: on record 4 there is no next, on record
  // 1 no prior, and in an empty dataset no first.
  EXPECT_FALSE(ds.FindNext());
  EXPECT_TRUE(ds.FindPrior());
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_TRUE(ds.FindFirst());
  EXPECT_FALSE(ds.FindPrior());
  MemoryDataSet empty(Defs());
  empty.Open();
  EXPECT_FALSE(empty.FindFirst());
}

TEST_F(DataSetTest, DeleteMovesToTheFollowingRecord) {
  ds.Next();
  // Record 2 is "abd". Once it is gone, "Xyz" moves up into its place and the cursor keeps number
  // 2.
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(Title(), "Xyz");
  ds.Last();
  ds.Delete();
  EXPECT_EQ(Title(), "Xyz");  // no following record: the one before
  ds.Append();
  // The count stays at 2, since the pending record was not yet part of the table and no stored
  // record may be removed in its stead.
  ds.Delete();  // deleting an insert cancels it
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetTest, ReadOnlyDatasetAndFieldsRefuseChanges) {
  ds.FieldByName("Zahl").SetReadOnly(true);
  // A read-only field does not stop the record from being edited; the refusal comes when that
  // field is set. A read-only dataset refuses earlier, at Edit or Append.
  ds.Edit();
  EXPECT_EQ(Message([&] { ds.FieldByName("Zahl").SetAsInteger(9); }), "Field 'Zahl' cannot be modified");
  // Ends the edit so that the refused calls below start from browse state, which the last check
  // expects to find again.
  ds.Cancel();
  ds.readOnly = true;
  EXPECT_EQ(Message([&] { ds.Edit(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(Message([&] { ds.Append(); }), "Cannot modify a read-only dataset");
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetTest, RequiredFieldKeepsTheRecordInEditState) {
  ds.FieldByName("System").SetRequired(true);
  ds.Append();
  ds.FieldByName("Titel").SetAsString("t");
  // Empty text in a required string field counts as no value.
  ds.FieldByName("System").SetAsString("");
  EXPECT_EQ(Message([&] { ds.Post(); }), "Field 'System' must have a value");
  // The failed Post keeps the new record and its values pending, so filling in System and posting
  // again is enough to store it.
  EXPECT_EQ(ds.State(), dsInsert);
  ds.FieldByName("System").SetAsString("PC");
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 5);
}

TEST_F(DataSetTest, FieldByNameIgnoresCaseAndNamesAMissingField) {
  // The addresses are compared because both spellings must give the same field object, not just
  // equal contents.
  EXPECT_EQ(&ds.FieldByName("TITEL"), &ds.FieldByName("titel"));
  EXPECT_EQ(ds.FieldByName("Titel").FieldNo(), 1);
  EXPECT_EQ(ds.FieldByName("Text").DataType(), ftMemo);
  EXPECT_EQ(ds.FindField("nix"), nullptr);
  EXPECT_EQ(Message([&] { ds.FieldByName("nix"); }), "Field 'nix' not found");
  // Names are separated by semicolons; the blank after one is not part of the next name.
  EXPECT_EQ(ds.GetFieldList("titel; SYSTEM").size(), 2u);
  EXPECT_EQ(Message([&] { ds.GetFieldList("titel;nix"); }), "Field 'nix' not found");
  // An unknown field name raises an error, unlike an unknown value, which only makes Locate return
  // false.
  EXPECT_EQ(Message([&] { ds.Locate("nix", "a", loNone); }), "Field 'nix' not found");
}

TEST_F(DataSetTest, LocateOptions) {
  // The stored titles differ in case so that the options give different records. "abc" matches
  // exactly only record 4, but without regard to case record 1 comes first. As a prefix "ab" finds
  // "abd" at 2, or "Abc" at 1 when case is ignored. "abcd" is longer than any title it resembles,
  // so it finds nothing. Text that is no number simply does not match Zahl, and the null Datum of
  // record 1 matches a search for null.
  struct Case {
    const char* fields;
    Variant values;
    TLocateOptions options;
    int recNo;  // 0: not found
  } cases[] = {
      {"titel", "abc", loNone, 4},
      {"titel", "ABC", loNone, 0},
      {"titel", "ABC", loCaseInsensitive, 1},
      {"titel", "ab", loNone, 0},
      {"titel", "ab", loPartialKey, 2},
      {"titel", "ab", loCaseInsensitivePartialKey, 1},
      {"titel", "abcd", loCaseInsensitivePartialKey, 0},
      {"titel;system", Variant{"abc", "PS2"}, loCaseInsensitive, 4},
      {"titel;system", Variant{"abc", "PS3"}, loCaseInsensitive, 0},
      {"zahl", 3, loNone, 3},
      {"zahl", "3", loNone, 3},
      {"zahl", "x", loNone, 0},
      {"datum", Variant::Null(), loNone, 1},
  };
  for (const Case& c : cases) {
    // Starting on record 3 makes a miss visible as an unchanged number. A hit on record 3 itself
    // must still fire AfterScroll once.
    ds.SetRecNo(3);
    int scrolls = 0;
    ds.AfterScroll = [&](TDataSet&) { ++scrolls; };
    const bool found = ds.Locate(c.fields, c.values, c.options);
    // The handler refers to scrolls, which lives only for this pass, and the Next below would call
    // it again.
    ds.AfterScroll = nullptr;
    EXPECT_EQ(found, c.recNo != 0) << c.fields << " " << c.values.AsString();
    EXPECT_EQ(ds.RecNo(), found ? c.recNo : 3) << c.fields << " " << c.values.AsString();
    EXPECT_EQ(scrolls, found ? 1 : 0);
    // A failed search must also leave the engine's cursor where it was.
    ds.Next();
    // After a miss, Next must lead from 3 to 4. After a hit on 4 there is nothing further, hence
    // the min.
    EXPECT_EQ(ds.RecNo(), found ? std::min(c.recNo + 1, 4) : 4);
  }
}

TEST_F(DataSetTest, LocatePostsAPendingEditAndLookupStaysPut) {
  ds.Edit();
  ds.FieldByName("Titel").SetAsString("edited");
  // The pending edit is posted before the search begins, so the new title is already found.
  EXPECT_TRUE(ds.Locate("Titel", "edited", loNone));
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.posts, 1);
  ds.Last();
  // Lookup returns a value from the matching record without going there: the cursor is still on
  // record 4 at the end.
  EXPECT_EQ(ds.Lookup("Titel", "Xyz", "Zahl").AsInteger(), 3);
  EXPECT_TRUE(ds.Lookup("Titel", "none", "Zahl").IsNull());
  // Several result fields come back as one array Variant, in the order they were asked for.
  const Variant both = ds.Lookup("Zahl", 2, "Titel;System");
  EXPECT_EQ(both, (Variant{"abd", "PC"}));
  EXPECT_EQ(ds.RecNo(), 4);
}

TEST_F(DataSetTest, Bookmarks) {
  ds.SetRecNo(3);
  const TBookmark third = ds.GetBookmark();
  ds.First();
  const TBookmark first = ds.GetBookmark();
  EXPECT_EQ(ds.CompareBookmarks(third, third), 0);
  // Only equality is checked for different records; the sign of the result is left open.
  EXPECT_NE(ds.CompareBookmarks(first, third), 0);
  EXPECT_NE(ds.CompareBookmarks(third, first), 0);
  EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
  ds.GotoBookmark(third);
  EXPECT_EQ(Title(), "Xyz");
  EXPECT_TRUE(ds.BookmarkValid(first));
  ds.GotoBookmark(first);
  // Deleting record 1 makes "abd" the current one. The refused jump to the dead bookmark must
  // leave the cursor on it.
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(first));
  EXPECT_EQ(Message([&] { ds.GotoBookmark(first); }), "The bookmarked record is unavailable or deleted");
  EXPECT_EQ(Title(), "abd");
}

TEST_F(DataSetTest, BlobFieldsGoThroughStreams) {
  // The reference is kept through edits and posts, so it relies on the field object staying the
  // same while the record's data changes.
  auto& text = ds.FieldByName("Text");
  EXPECT_TRUE(text.IsNull());
  ds.Edit();
  // The length is given because the text holds a zero byte, where a plain C string would end. 13
  // covers the literal's twelve characters and its closing zero, and all of them must come back.
  text.SetAsString(std::string("line\r\n\0bytes", 13));
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  EXPECT_EQ(text.AsString(), std::string("line\r\n\0bytes", 13));
  ds.Edit();
  {
    // The inner block destroys the stream before Cancel, so its write is finished by then. The
    // added byte makes the pending text 14 long, and Cancel brings back the 13.
    auto s = ds.CreateBlobStream(text, TBlobStreamMode::bmReadWrite);
    s->Seek(0, TSeekOrigin::End);
    s->Write("!", 1);
  }
  ds.Cancel();
  EXPECT_EQ(text.AsString().size(), 13u);
  ds.Edit();
  text.Clear();
  ds.Post();
  EXPECT_TRUE(text.IsNull());
}

TEST_F(DataSetTest, ScrollAndEditEventsFireInOrder) {
  std::vector<std::string> log;
  ds.BeforeScroll = [&](TDataSet&) { log.push_back("before-scroll"); };
  ds.AfterScroll = [&](TDataSet&) { log.push_back("after-scroll"); };
  ds.BeforePost = [&](TDataSet&) { log.push_back("before-post"); };
  ds.AfterPost = [&](TDataSet&) { log.push_back("after-post"); };
  // The handler fills in a default while Append is running, so the value is there as soon as
  // Append returns.
  ds.OnNewRecord = [&](TDataSet& d) { d.FieldByName("Zahl").SetAsInteger(99); };
  ds.Next();
  ds.Append();
  EXPECT_EQ(ds.FieldByName("Zahl").AsInteger(), 99);
  EXPECT_FALSE(ds.Modified());  // defaults set by OnNewRecord do not count as a change
  ds.Post();
  // Next and Append each contribute one pair of scroll events. Post adds only its own pair and no
  // further scroll, although a record was added.
  EXPECT_EQ(log, (std::vector<std::string>{"before-scroll", "after-scroll", "before-scroll", "after-scroll",
                                           "before-post", "after-post"}));
}

// Logs each notification as one word. The log belongs to the test and is held by reference, so it
// has to be declared before the link. A null field in RecordChanged means the whole record and is
// logged as "*".
struct RecordingLink : TDataLink {
  std::vector<std::string>& log;
  explicit RecordingLink(std::vector<std::string>& l) : log(l) {}
  void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { log.push_back("editing"); }
  void DataSetChanged() override { log.push_back("changed"); }
  void DataSetScrolled() override { log.push_back("scrolled"); }
  void RecordChanged(TField* f) override {
    log.push_back("record:" + (f ? f->FieldName() : std::string("*")));
  }
};

TEST(DataSource, TellsBoundViewsWhatHappened) {
  MemoryDataSet ds(Defs());
  std::vector<std::string> log;
  TDataSource source(&ds);
  RecordingLink link(log);
  link.SetDataSource(&source);
  std::vector<TDataSetState> states;
  source.OnStateChange = [&](TDataSource& s) { states.push_back(s.State()); };

  ds.Open();
  ds.Add({{"Titel", "a"}});
  ds.Add({{"Titel", "b"}});
  // Opening and adding records also notify the link; only what follows is to be compared.
  log.clear();
  ds.First();
  ds.Next();
  ds.Edit();
  ds.FieldByName("Titel").SetAsString("x");
  ds.Post();
  EXPECT_EQ(log, (std::vector<std::string>{"changed", "scrolled", "editing", "record:*", "record:Titel",
                                           "editing", "changed"}));

  log.clear();
  // Moves made while controls are disabled are not passed on one by one. EnableControls sends a
  // single "changed" in their place, so the views catch up once.
  ds.DisableControls();
  ds.First();
  ds.Next();
  EXPECT_TRUE(log.empty());
  ds.EnableControls();
  EXPECT_EQ(log, (std::vector<std::string>{"changed"}));

  // A disabled source looks inactive to its views and passes nothing on.
  log.clear();
  source.SetEnabled(false);
  // This move leaves no trace in the log: the first two entries come from switching the source off
  // and on, the last from Close.
  ds.First();
  source.SetEnabled(true);
  ds.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"inactive", "active", "inactive"}));
  // Only the ends of the state list are checked: Open gave the first entry, Close the last.
  EXPECT_EQ(states.front(), dsBrowse);
  EXPECT_EQ(states.back(), dsInactive);

  // A source outliving its dataset, and a dataset outliving its source, both detach.
  auto other = std::make_unique<MemoryDataSet>(Defs());
  TDataSource late(other.get());
  // Destroying the dataset must clear the pointer in the source that is still bound to it.
  other.reset();
  EXPECT_EQ(late.DataSet(), nullptr);
  { TDataSource early(&ds); }
  // Open notifies the sources bound to ds, so it would reach the destroyed source from the line
  // above if that one had not detached itself.
  ds.Open();
}

// An engine that filters by itself, logging what the base asks of it; a filter text "bad"
// cannot be prepared, and with failRefilter the refiltering fails.
class FilteringDataSet : public MemoryDataSet {
 public:
  using MemoryDataSet::MemoryDataSet;
  std::vector<std::string> calls;
  bool failRefilter = false;

 protected:
  bool FiltersItself() const override { return true; }
  // The call is logged before it may fail, so a refused text still appears in calls. Filter()
  // already returns the new text here, which means the base stores it first and has to put the old
  // one back on an error.
  void PrepareFilter() override {
    calls.push_back("prepare " + Filter());
    if (Filter() == "bad") DatabaseError("bad filter");
  }
  // Filtered() likewise shows the new setting during this call, so the log entry tells which way
  // the switch went.
  void RefilterAndFirst() override {
    calls.push_back(std::string("refilter ") + (Filtered() ? "on" : "off"));
    if (failRefilter) DatabaseError("refilter failed");
    First();
  }
};

TEST(DataSetFiltering, AnEngineThatFiltersIsToldOfChangesWhileOpen) {
  FilteringDataSet ds(Defs());
  // Closed: the values are only stored.
  ds.SetFilter("Zahl > 1");
  ds.SetFiltered(true);
  ds.SetFiltered(false);
  EXPECT_TRUE(ds.calls.empty());
  ds.Open();
  ds.Add({{"Titel", "Abc"}, {"Zahl", "1"}});
  ds.Add({{"Titel", "abd"}, {"Zahl", "2"}});
  // Text and options while not filtered: stored.
  ds.SetFilter("Zahl > 0");
  ds.SetFilterOptions(TFilterOptions{true, false});
  ds.SetOnFilterRecord([](TDataSet&, bool&) {});
  EXPECT_TRUE(ds.calls.empty());
  // Switching the filter on posts a pending edit, then refilters.
  ds.Edit();
  ds.FieldByName("Titel").SetAsString("changed");
  // Adding the records may have counted as posts, so only the increase is compared.
  const int posts = ds.posts;
  ds.SetFiltered(true);
  EXPECT_EQ(ds.posts, posts + 1);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.calls, (std::vector<std::string>{"refilter on"}));
  // While filtered: a new text is prepared, then applied.
  ds.calls.clear();
  ds.SetFilter("Zahl > 1");
  ds.SetFilterOptions(TFilterOptions{false, true});
  ds.SetOnFilterRecord(nullptr);
  // The text and the options each need the filter prepared again before refiltering. The handler
  // is not part of the prepared filter, so changing it only refilters.
  EXPECT_EQ(ds.calls, (std::vector<std::string>{"prepare Zahl > 1", "refilter on", "prepare Zahl > 1",
                                                "refilter on", "refilter on"}));
  // A text that cannot be prepared leaves the old one.
  ds.calls.clear();
  EXPECT_THROW(ds.SetFilter("bad"), EDatabaseError);
  EXPECT_EQ(ds.Filter(), "Zahl > 1");
  // Refiltering is not reached when preparing fails, so the visible records stay as they were.
  EXPECT_EQ(ds.calls, (std::vector<std::string>{"prepare bad"}));
  // A failing switch leaves Filtered as it was.
  ds.failRefilter = true;
  EXPECT_THROW(ds.SetFiltered(false), EDatabaseError);
  EXPECT_TRUE(ds.Filtered());
}

// Without the FiltersItself override the base has nobody to refilter, so it has no reason to end a
// pending edit either.
TEST(DataSetFiltering, AnEngineThatDoesNotFilterOnlyStoresTheValues) {
  MemoryDataSet ds(Defs());
  ds.Open();
  ds.Add({{"Titel", "Abc"}, {"Zahl", "1"}});
  ds.Edit();
  ds.FieldByName("Titel").SetAsString("changed");
  ds.SetFilter("Zahl > 1");
  ds.SetFiltered(true);
  ds.SetFilterOptions(TFilterOptions{true, true});
  EXPECT_EQ(ds.State(), dsEdit);  // nothing was posted
  EXPECT_TRUE(ds.Filtered());
  EXPECT_EQ(ds.Filter(), "Zahl > 1");
  EXPECT_TRUE(ds.FilterOptions().NoPartialCompare);
}

}  // namespace
