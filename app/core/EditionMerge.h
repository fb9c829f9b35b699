// Merging the issue into one installed edition: the flat-table editions 2001, 2002 v1.0 and
// 2002 v2.0 each with their own steps, and the single-file editions 2003 to 2008 with one
// procedure whose title matching depends on the edition and on where the run started. Nothing
// here is caught: an engine error leaves the merge with what was posted before kept.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "app/core/InstalledEdition.h"
#include "app/core/IssueTable.h"
#include "app/core/MergeTarget.h"
#include "app/core/UpdateRunHook.h"
#include "platform/Bytes.h"
#include "platform/DateTime.h"

namespace kvt {
class TKorvelDatabase;
}

namespace app {

struct MergeContext {
  const InstalledEdition* edition = nullptr;
  UpdateEntry entry = UpdateEntry::MainWindow;
  // The program's folder (the issue tables' folder), ending with a separator or empty for the
  // working folder.
  std::string issueFolder;
  // The issue tables of the folder, read once for all editions.
  IssueTables* issues = nullptr;
  // Maps a file name of the edition's folder to the local path (the registry's folder text
  // with the name appended, through the path mapper).
  std::function<std::string(std::string_view name)> installedPath;
  // Writes nothing; counts what would be written.
  bool preview = false;
  // Today's date (time of day 0) for the 2007 and 2008 stamps.
  platform::TDateTime today = 0;
  std::function<void(int max, int pos)> progress;
  // One entry per installed table the merge touches, appended in the order they are opened.
  std::deque<TableTally>* tallies = nullptr;

  TableTally& NewTally(std::string_view table);
};

// The three flat editions; which steps run follows ctx.edition.
void MergeFlatEdition(MergeContext& ctx);

// A single-file edition: database is the run's database component (DatabaseName "marnivale",
// the password set), already pointed at the edition's "marnivale.edb".
void MergeSingleFileEdition(MergeContext& ctx, kvt::TKorvelDatabase& database);

// The 2001 edition keeps dates as text: the short date of the settings (by default
// "01.09.2008", with " 13:30:00" only when the time is not midnight). Reading accepts that and
// an ISO date; an empty text reads 0; anything else raises EConvertError.
platform::AnsiString DateText(platform::TDateTime t);
platform::TDateTime ReadDateText(const platform::AnsiString& text);

// The key fold of the single-file tables' text comparison (MergeTarget::UseKeyIndex); none
// when the collation cannot be folded byte by byte, and the tables' own Locate is used.
std::optional<MergeTarget::KeyFold> CollationKeyFold(bool caseInsensitive);

// "Playstation" becomes "Playstation 1"; in 2007 and 2008 also "X.Box 360" becomes "XBox 360".
// Exact, case-sensitive.
platform::AnsiString NormalisedSystem(const platform::AnsiString& system, bool editions2007On);

struct TitleMatching {
  bool tablesCaseInsensitive;  // cheat, walk, konsole
  bool updateCaseInsensitive;  // the "update" table
};
TitleMatching TitleMatchingFor(const InstalledEdition& edition, UpdateEntry entry);

}  // namespace app
