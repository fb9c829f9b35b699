// The single-file editions 2003 to 2008: one procedure for all six. 2007 and 2008 stamp the
// day of the merge and know one more console name; which titles count as the same differs by
// edition and by the window the run started from.
#include <memory>
#include <optional>

#include "app/core/EditionMerge.h"
#include "app/core/IssueNames.h"
#include "tables/KvtDatabase.h"
#include "tables/KvtStrFunc.h"
#include "tables/KvtTable.h"

namespace app {

namespace {

using platform::AnsiString;
using platform::Variant;

// The database name the tables refer to.
constexpr const char* kDatabaseName = "marnivale";

// Plain functions, so that they fit the KeyEquals pointer; the last argument of Compare makes it
// disregard case.
bool CollationEquals(std::string_view a, std::string_view b) {
  return kvt::KvtCollation().Compare(a, b, false) == 0;
}
bool CollationEqualsNoCase(std::string_view a, std::string_view b) {
  return kvt::KvtCollation().Compare(a, b, true) == 0;
}

// One choice of case handling in the three forms a find needs: the option for the table's Locate,
// the comparison for a preview's remembered appends, and the flag for the hash's fold. They must
// agree, or a preview and a real run could match different records.
struct Matching {
  platform::TLocateOptions options;
  KeyEquals equals;
  bool caseInsensitive;
};

Matching MatchingOf(bool caseInsensitive) {
  return caseInsensitive ? Matching{platform::loCaseInsensitive, CollationEqualsNoCase, true}
                         : Matching{platform::loNone, CollationEquals, false};
}

// Gives a table that is already open; the properties are set before Open. The merge passes its
// preview flag as readOnly.
std::unique_ptr<kvt::TKorvelTable> OpenTable(const char* name, bool readOnly) {
  auto t = std::make_unique<kvt::TKorvelTable>();
  t->SetDatabaseName(kDatabaseName);
  t->SetTableName(name);
  t->SetAutoIndexes(false);
  t->SetCacheEnabled(true);
  t->SetReadOnly(readOnly);
  t->Open();
  return t;
}

// Joins two value lists, a's fields first. Taking a by value leaves the caller's list as it was.
FieldValues operator+(FieldValues a, const FieldValues& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool Stamps(const InstalledEdition& e) { return e.edition == "2007" || e.edition == "2008"; }

}  // namespace

// In the collation's fast mode two texts are equal exactly when their bytes are, and equal
// without regard to case exactly when the upper-case ranks of their bytes are.
std::optional<MergeTarget::KeyFold> CollationKeyFold(bool caseInsensitive) {
  const kvt::TKvtCollation& c = kvt::KvtCollation();
  // Outside fast mode byte equality proves nothing about the collation, so there is no fold to
  // offer.
  if (!c.FastMode()) return std::nullopt;
  MergeTarget::KeyFold map;
  for (int b = 0; b < 256; ++b)
    map[std::size_t(b)] = caseInsensitive ? char(c.UpperRank(c.Rank(std::uint8_t(b)))) : char(b);
  return map;
}

// Brings an issue's console name to the spelling used for look-up and storage. The whole name must
// match, so "Playstation 2" passes unchanged, and "X.Box 360" is changed only when editions2007On
// is set.
AnsiString NormalisedSystem(const AnsiString& system, bool editions2007On) {
  if (system == "Playstation") return "Playstation 1";
  if (editions2007On && system == "X.Box 360") return "XBox 360";
  return system;
}

// Chooses, by edition and by the window the run started from, which finds disregard case. For
// 2008, a run from the start screen gives {true, true} and one from elsewhere {true, false}; 2004
// gives {true, false} and {false, false}. An edition name not tested here gets the last line's
// answer.
TitleMatching TitleMatchingFor(const InstalledEdition& edition, UpdateEntry entry) {
  const bool start = entry == UpdateEntry::StartScreen;
  const std::string_view e = edition.edition;
  if (e == "2003") return {start, start};
  if (e == "2004") return {start, false};
  if (e == "2008") return {true, start};
  return {true, false};  // 2005, 2006, 2007
}

// Merges one issue into one installed edition. It opens the four tables, readies the key hashes,
// walks the cheats, walkthroughs and console records in turn, and marks the issue in "update"
// last. If a walk throws, that mark is therefore never reached.
void MergeSingleFileEdition(MergeContext& ctx, kvt::TKorvelDatabase& database) {
  (void)database;  // the tables find it by its DatabaseName
  // One flag for both 2007 and 2008 peculiarities: the day stamps and the extra console name.
  const bool stamps = Stamps(*ctx.edition);
  const TitleMatching matching = TitleMatchingFor(*ctx.edition, ctx.entry);
  const Matching titles = MatchingOf(matching.tablesCaseInsensitive);
  const Matching issues = MatchingOf(matching.updateCaseInsensitive);
  const Variant today(ctx.today);

  auto cTable = OpenTable("cheat", ctx.preview);
  IssueTable* tabelle2 = &ctx.issues->Get("news.nwt");
  auto wTable = OpenTable("walk", ctx.preview);
  IssueTable* tabelle4 = &ctx.issues->Get("walks.nwt");
  auto kTable = OpenTable("konsole", ctx.preview);
  IssueTable* tabelle5 = &ctx.issues->Get("kons.nwt");
  auto update = OpenTable("update", ctx.preview);

  // A target keeps references to its table and its tally, so both must stay in place while it is
  // in use, also when the next NewTally is called.
  MergeTarget cheats(*cTable, ctx.NewTally("cheat"), ctx.preview);
  MergeTarget walks(*wTable, ctx.NewTally("walk"), ctx.preview);
  MergeTarget consoles(*kTable, ctx.NewTally("konsole"), ctx.preview);
  MergeTarget issuesDone(*update, ctx.NewTally("update"), ctx.preview);
  // A Locate reads the whole table for each issue record; the three big tables are searched
  // through a hash of their keys instead ("update" is searched once).
  cheats.UseKeyIndex(CollationKeyFold(titles.caseInsensitive));
  walks.UseKeyIndex(CollationKeyFold(titles.caseInsensitive));
  consoles.UseKeyIndex(CollationKeyFold(titles.caseInsensitive));
  // The walks of the tables keep only the records the issue asks for.
  for (int r = 0; r < tabelle2->Walkable(); ++r)
    if (const AnsiString* title = tabelle2->TryText(r, IssueTable::kTitel)) cheats.Expect({*title});
  for (int r = 0; r < tabelle4->Walkable(); ++r)
    if (const AnsiString* title = tabelle4->TryText(r, IssueTable::kTitel)) walks.Expect({*title});
  for (int r = 0; r < tabelle5->Walkable(); ++r) {
    const AnsiString* title = tabelle5->TryText(r, IssueTable::kTitel);
    const AnsiString* system = tabelle5->TryText(r, IssueTable::kSystem);
    // The system is normalised here exactly as in the console walk below. A key expected under
    // another spelling would not be the one asked for, and that find would have the hash built
    // again over every record.
    if (title && system) consoles.Expect({*title, NormalisedSystem(*system, stamps)});
  }

  // What a new cheat or walkthrough gets.
  auto appended = [&](const IssueTable& issue, const AnsiString& title, double date) {
    FieldValues v{{"Titel", title}, {"Text", Str(issue, IssueTable::kText)}, {"ADate", Variant(date)}};
    if (stamps) v.push_back({"AponDate", today});
    return v + FieldValues{{"Flag", 2},        {"NoteFlag", "No"}, {"FileFlag", "No"}, {"FileFlag1", "No"},
                           {"Graphicflag", "No"}, {"wieoft", 0},      {"favorit", 0},    {"rate", 0},
                           {"Seite", Str(issue, IssueTable::kSeite)}};
  };
  // ADate and the fields that a new record starts with, such as "wieoft" and "favorit", are left
  // out, so an update keeps what the table holds there.
  auto changed = [&](const IssueTable& issue, double date) {
    FieldValues v{{"Text", Str(issue, IssueTable::kText)}, {"UDate", Variant(date)}};
    if (stamps) v.push_back({"UponDate", today});
    return v;
  };
  // True when the record was already updated from an equally new or newer issue. With UDate 38000,
  // a date of 38000 is kept out and 38001 goes on; a null UDate leaves the decision to ADate.
  auto keptByUDate = [](const MergeTarget& t, double date) {
    return !t.IsNull("UDate") && !(date > t.Number("UDate"));
  };

  WalkIssue(*tabelle2, ctx.progress, [&] {
    const AnsiString title = Str(*tabelle2, IssueTable::kTitel);
    const double date = IssueDate(*tabelle2);
    if (cheats.Find("titel", {title}, titles.options, titles.equals)) {
      // Ends the work on this record only; WalkIssue goes on with the next.
      if (keptByUDate(cheats, date)) return;
      // Strictly newer: an issue with the record's own ADate changes nothing. An empty issue date
      // reads 0 and so doesn't replace a record with a positive ADate.
      if (date > cheats.Number("ADate")) cheats.Update(title, changed(*tabelle2, date));
    } else {
      cheats.Append(title, {title}, appended(*tabelle2, title, date));
    }
  });

  // Walkthroughs are compared with ADate only; their UDate is not consulted.
  WalkIssue(*tabelle4, ctx.progress, [&] {
    const AnsiString title = Str(*tabelle4, IssueTable::kTitel);
    const double date = IssueDate(*tabelle4);
    if (walks.Find("titel", {title}, titles.options, titles.equals)) {
      // An update writes UDate but not ADate, so the same newer issue record passes this test
      // again on the next run. Update then skips the Post if the values are all there already, yet
      // still counts it.
      if (date > walks.Number("ADate")) walks.Update(title, changed(*tabelle4, date));
    } else {
      walks.Append(title, {title}, appended(*tabelle4, title, date));
    }
  });

  WalkIssue(*tabelle5, ctx.progress, [&] {
    const AnsiString title = Str(*tabelle5, IssueTable::kTitel);
    const AnsiString system = NormalisedSystem(Str(*tabelle5, IssueTable::kSystem), stamps);
    const double date = IssueDate(*tabelle5);
    // Title and system form the key together, so one title may stand once per console. The key
    // texts follow the order of the field names.
    if (consoles.Find("titel;system", {title, system}, titles.options, titles.equals)) {
      if (keptByUDate(consoles, date)) return;
      // Beyond the common values, a console record gets the same date again as a date-time in
      // "Datumup". "System" is written too, since a find that disregards case may have met another
      // spelling.
      if (date > consoles.Number("ADate"))
        consoles.Update(title, changed(*tabelle5, date) +
                                   FieldValues{{"Datumup", Variant::FromDateTime(date)}, {"System", system}});
    } else {
      // Built here and not by appended, because console records also carry "System", "art" and
      // "Datum".
      FieldValues v{{"Titel", title}, {"Text", Str(*tabelle5, IssueTable::kText)}, {"System", system},
                    {"art", Str(*tabelle5, IssueTable::kArt)}, {"ADate", Variant(date)}};
      if (stamps) v.push_back({"AponDate", today});
      consoles.Append(title, {title, system},
                      v + FieldValues{{"Datum", Variant::FromDateTime(date)},
                                      {"Flag", 2},
                                      {"NoteFlag", "No"},
                                      {"FileFlag", "No"},
                                      {"FileFlag1", "No"},
                                      {"Graphicflag", "No"},
                                      {"rate", 0},
                                      {"wieoft", 0},
                                      {"favorit", 0},
                                      {"Seite", Str(*tabelle5, IssueTable::kSeite)}});
    }
  });

  const AnsiString issueName(kIssueName);
  // Merging the same issue again finds its record and sets "Ok" once more instead of adding a
  // second one.
  if (issuesDone.Find("Issue", {issueName}, issues.options, issues.equals))
    issuesDone.Update(issueName, {{"Ok", "Yes"}});
  else
    issuesDone.Append(issueName, {issueName}, {{"Issue", issueName}, {"Ok", "Yes"}});

  // The targets still refer to these tables, so finds and writes must be finished by this point.
  cTable->Close();
  wTable->Close();
  kTable->Close();
  update->Close();
}

}  // namespace app
