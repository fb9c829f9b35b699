// The flat editions. Their tables differ in which fields exist, so each edition has its own
// steps; the steps are kept apart on purpose even where they look alike, since the small
// differences (which dates are compared, which marks are set) are what each edition expects.
#include <memory>

#include "app/core/EditionMerge.h"
#include "flat/dataset/Narwe.h"
#include "platform/Format.h"

namespace app {

namespace {

using platform::AnsiString;
using platform::Variant;

const platform::TLocateOptions kExact = platform::loNone;

// Find uses this only for records a preview has noted but not written; the table itself is
// searched by Locate with kExact. The two have to agree, or a preview would count differently from
// a real run.
bool ExactEquals(std::string_view a, std::string_view b) { return a == b; }

Variant DateValue(double t) { return Variant::FromDateTime(t); }

// The merge's installed flat datasets (the issue tables come read already).
struct FlatTables {
  std::unique_ptr<flat::TNarwe> Open(const std::string& path, bool readOnly) {
    auto t = std::make_unique<flat::TNarwe>();
    t->SetTableName(path);
    t->SetReadOnly(readOnly);
    t->Open();
    return t;
  }
};

AnsiString Str(const platform::TDataSet& ds, std::string_view field) { return ds.FieldByName(field).AsString(); }

// "Skip if not newer than UDate": an installed UDate that is set and not older than the
// issue's Date leaves the record alone.
bool KeptByUDate(const MergeTarget& t, double issueDate) {
  // With UDate 39692 (1 September 2008) an issue of the same date is kept out and one of 39693
  // goes on; a null UDate leaves the decision to the caller's test against Date.
  return !t.IsNull("UDate") && !(issueDate > t.Number("UDate"));
}

// Works in three passes: old marks reset, cheats merged, new.nwt refilled. The reset has to come
// first, or it would turn the "2" marks set by the merge into "1" as well.
void Merge2001(MergeContext& ctx) {
  FlatTables open;
  auto tabelle1 = open.Open(ctx.installedPath("cheat.nwt"), ctx.preview);
  IssueTable* tabelle2 = &ctx.issues->Get("news.nwt");
  auto tabelle3 = open.Open(ctx.installedPath("new.nwt"), ctx.preview);
  MergeTarget cheats(*tabelle1, ctx.NewTally("cheat.nwt"), ctx.preview);
  TableTally& newTally = ctx.NewTally("new.nwt");

  // Marks of the earlier merge become "1": "2" is for what this one adds or changes.
  for (tabelle1->First(); !tabelle1->Eof(); tabelle1->Next()) {
    if (Str(*tabelle1, "Flag") != "2") continue;
    ++cheats.Tally().marksReset;
    if (ctx.preview) continue;
    tabelle1->Edit();
    tabelle1->FieldByName("Flag").SetAsString("1");
    tabelle1->Post();
  }

  WalkIssue(*tabelle2, ctx.progress, [&] {
    const AnsiString title = Str(*tabelle2, IssueTable::kTitel);
    const double date = IssueDate(*tabelle2);
    const AnsiString text = Str(*tabelle2, IssueTable::kText);
    // After a hit, Text and Update refer to the record found, which in a preview may be one only
    // noted so far. A title that comes twice in the issue is appended the first time and found the
    // second.
    if (cheats.Find("titel", {title}, kExact, ExactEquals)) {
      // A stored "01.08.2008" reads as 39661, so an issue date of 39692 updates the record; an
      // empty date reads as 0 and gives way to any positive issue date.
      if (date > ReadDateText(cheats.Text("Date")))
        cheats.Update(title, {{"Titel", title}, {"Text", text}, {"Date", DateText(date)}, {"Flag", "2"}});
    } else {
      cheats.Append(title, {title}, {{"Titel", title}, {"Text", text}, {"Date", DateText(date)}, {"Flag", "2"}});
    }
  });

  // The list of the latest issue's cheats holds exactly this issue's, in its order.
  newTally.removed = tabelle3->RecordCount();
  // The count has to be taken before the table is emptied, or the tally would show 0 removed.
  if (!ctx.preview) tabelle3->EmptyTable();
  MergeTarget latest(*tabelle3, newTally, ctx.preview);
  WalkIssue(*tabelle2, ctx.progress, [&] {
    const AnsiString title = Str(*tabelle2, IssueTable::kTitel);
    // No Find comes before this, so the key is left empty and a title listed twice in the issue
    // gives two records.
    latest.Append(title, {}, {{"Titel", title}, {"Text", Str(*tabelle2, IssueTable::kText)}});
  });
}

// Goes only into appended records; the updates name none of these fields, so marks already set in
// an installed record survive.
FieldValues NoMarks() { return {{"NoteFlag", "No"}, {"FileFlag", "No"}, {"Graphicflag", "No"}}; }

FieldValues operator+(FieldValues a, const FieldValues& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The installed tables are owned here, while the issue tables belong to ctx.issues and are shared
// with the other editions. The MergeTargets keep references to the datasets, so this struct has to
// outlive them.
struct Flat2002Tables {
  std::unique_ptr<flat::TNarwe> tabelle1, tabelle6, tabelle7;
  IssueTable *tabelle2 = nullptr, *tabelle4 = nullptr, *tabelle5 = nullptr;
};

// Opens all six tables before either caller writes, so one that cannot be opened raises while
// nothing has been changed.
Flat2002Tables Open2002(MergeContext& ctx) {
  FlatTables open;
  Flat2002Tables t;
  t.tabelle1 = open.Open(ctx.installedPath("cheat.nwt"), ctx.preview);
  t.tabelle2 = &ctx.issues->Get("news.nwt");
  t.tabelle4 = &ctx.issues->Get("walks.nwt");
  t.tabelle5 = &ctx.issues->Get("kons.nwt");
  t.tabelle6 = open.Open(ctx.installedPath("walk.nwt"), ctx.preview);
  t.tabelle7 = open.Open(ctx.installedPath("konsole.nwt"), ctx.preview);
  return t;
}

void Merge2002v1(MergeContext& ctx) {
  Flat2002Tables t = Open2002(ctx);
  MergeTarget cheats(*t.tabelle1, ctx.NewTally("cheat.nwt"), ctx.preview);
  MergeTarget walks(*t.tabelle6, ctx.NewTally("walk.nwt"), ctx.preview);
  MergeTarget consoles(*t.tabelle7, ctx.NewTally("konsole.nwt"), ctx.preview);

  WalkIssue(*t.tabelle2, ctx.progress, [&] {
    IssueTable& issue = *t.tabelle2;
    const AnsiString title = Str(issue, IssueTable::kTitel);
    const double date = IssueDate(issue);
    if (cheats.Find("titel", {title}, kExact, ExactEquals)) {
      // Has to come before the Date test: an update writes UDate and leaves Date, so Date alone
      // would let the same issue in again. With Date 39661 and UDate 39692 an issue of 39692 stops
      // here, though it is newer than Date. The return ends only this record's step.
      if (KeptByUDate(cheats, date)) return;
      if (date > cheats.Number("Date"))
        cheats.Update(title, {{"Text", Str(issue, IssueTable::kText)}, {"UDate", DateValue(date)}, {"Flag", "2"}});
    } else {
      // UDate is not among the values, so on the next run Date decides, and the same issue, being
      // equal, changes nothing.
      cheats.Append(title, {title},
                    FieldValues{{"Titel", title}, {"Text", Str(issue, IssueTable::kText)}, {"Date", DateValue(date)}, {"Flag", "2"}} +
                        NoMarks() + FieldValues{{"wieoft", 0}});
    }
  });

  // A walkthrough found always takes the issue's text: this edition keeps no date for them.
  WalkIssue(*t.tabelle4, ctx.progress, [&] {
    IssueTable& issue = *t.tabelle4;
    const AnsiString title = Str(issue, IssueTable::kTitel);
    if (walks.Find("titel", {title}, kExact, ExactEquals))
      walks.Update(title, {{"Text", Str(issue, IssueTable::kText)}});
    else
      walks.Append(title, {title},
                   FieldValues{{"Titel", title}, {"Text", Str(issue, IssueTable::kText)}} + NoMarks() + FieldValues{{"wieoft", 0}});
  });

  WalkIssue(*t.tabelle5, ctx.progress, [&] {
    IssueTable& issue = *t.tabelle5;
    const AnsiString title = Str(issue, IssueTable::kTitel);
    const AnsiString system = Str(issue, IssueTable::kSystem);
    const double date = IssueDate(issue);
    if (consoles.Find("titel;system", {title, system}, kExact, ExactEquals)) {
      // Compares Date but writes the new date to EDate, so Date keeps its value.
      if (date > consoles.Number("Date"))
        consoles.Update(title, {{"Text", Str(issue, IssueTable::kText)}, {"EDate", DateValue(date)}});
    } else {
      consoles.Append(title, {title, system},
                      FieldValues{{"Titel", title}, {"Text", Str(issue, IssueTable::kText)}, {"System", system},
                                  {"art", Str(issue, IssueTable::kArt)}, {"Date", DateValue(date)}} +
                          NoMarks() + FieldValues{{"wieoft", 0}});
    }
  });
}

// Differs from Merge2002v1 in that walkthroughs carry a Date, so an older text does not replace a
// newer one, and in that dates also go into FDate and FUDate as numbers.
void Merge2002v2(MergeContext& ctx) {
  Flat2002Tables t = Open2002(ctx);
  MergeTarget cheats(*t.tabelle1, ctx.NewTally("cheat.nwt"), ctx.preview);
  MergeTarget walks(*t.tabelle6, ctx.NewTally("walk.nwt"), ctx.preview);
  MergeTarget consoles(*t.tabelle7, ctx.NewTally("konsole.nwt"), ctx.preview);

  WalkIssue(*t.tabelle2, ctx.progress, [&] {
    IssueTable& issue = *t.tabelle2;
    const AnsiString title = Str(issue, IssueTable::kTitel);
    const double date = IssueDate(issue);
    if (cheats.Find("titel", {title}, kExact, ExactEquals)) {
      if (KeptByUDate(cheats, date)) return;
      // Flag is left alone here, so only appended cheats are marked "2"; FUDate gets the same
      // number as UDate, but not as a date-time.
      if (date > cheats.Number("Date"))
        cheats.Update(title, {{"Text", Str(issue, IssueTable::kText)}, {"UDate", DateValue(date)}, {"FUDate", Variant(date)}});
    } else {
      cheats.Append(title, {title},
                    FieldValues{{"Titel", title}, {"Text", Str(issue, IssueTable::kText)}, {"Date", DateValue(date)},
                                {"FDate", Variant(date)}, {"Flag", "2"}} +
                        NoMarks() + FieldValues{{"wieoft", 0}, {"favorit", 0}, {"rate", 0}});
    }
  });

  WalkIssue(*t.tabelle4, ctx.progress, [&] {
    IssueTable& issue = *t.tabelle4;
    const AnsiString title = Str(issue, IssueTable::kTitel);
    const double date = IssueDate(issue);
    if (walks.Find("titel", {title}, kExact, ExactEquals)) {
      // Date itself moves forward, so a second run with the same issue finds equal dates and skips
      // the record.
      if (date > walks.Number("Date")) walks.Update(title, {{"Text", Str(issue, IssueTable::kText)}, {"Date", DateValue(date)}});
    } else {
      walks.Append(title, {title},
                   FieldValues{{"Titel", title}, {"Text", Str(issue, IssueTable::kText)}, {"Date", DateValue(date)}} + NoMarks() +
                       FieldValues{{"wieoft", 0}, {"favorit", 0}});
    }
  });

  WalkIssue(*t.tabelle5, ctx.progress, [&] {
    IssueTable& issue = *t.tabelle5;
    const AnsiString title = Str(issue, IssueTable::kTitel);
    const AnsiString system = Str(issue, IssueTable::kSystem);
    const double date = IssueDate(issue);
    if (consoles.Find("titel;system", {title, system}, kExact, ExactEquals)) {
      // With UDate 39700 and Date 39600 an issue of 39692 is turned away here, although it is
      // newer than Date.
      if (KeptByUDate(consoles, date)) return;
      // UDate is read here but never written: this edition's own program keeps it.
      if (date > consoles.Number("Date"))
        consoles.Update(title, {{"Text", Str(issue, IssueTable::kText)}, {"Date", DateValue(date)}, {"FUDate", Variant(date)}});
    } else {
      consoles.Append(title, {title, system},
                      FieldValues{{"Titel", title}, {"Text", Str(issue, IssueTable::kText)}, {"System", system},
                                  {"art", Str(issue, IssueTable::kArt)}, {"Date", DateValue(date)}, {"FDate", Variant(date)}} +
                          NoMarks() + FieldValues{{"rate", 0}, {"wieoft", 0}, {"favorit", 0}});
    }
  });
}

}  // namespace

TableTally& MergeContext::NewTally(std::string_view table) {
  // Appending to a deque leaves references to its earlier elements valid, which the MergeTargets
  // holding earlier tallies rely on.
  tallies->push_back({});
  TableTally& t = tallies->back();
  t.edition = std::string(edition->edition);
  t.table = std::string(table);
  return t;
}

// An edition with another key name, such as "Base2003", matches none of the branches, so nothing
// is opened or merged.
void MergeFlatEdition(MergeContext& ctx) {
  const std::string_view key = ctx.edition->keyName;
  if (key == "Base2001") Merge2001(ctx);
  else if (key == "Base2002") Merge2002v1(ctx);
  else if (key == "Base20022") Merge2002v2(ctx);
}

AnsiString DateText(platform::TDateTime t) { return platform::DateTimeToStr(t); }

platform::TDateTime ReadDateText(const AnsiString& text) {
  // A text of blanks counts as empty; without this test it would reach StrToDateTime and raise.
  if (text.find_first_not_of(' ') == AnsiString::npos) return 0;
  return platform::StrToDateTime(text);
}

}  // namespace app
