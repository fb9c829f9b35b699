// One installed table as a merge sees it: find a record by key, read the fields the date rules
// compare, and write a changed or a new record (Edit or Append, the values, Post). A preview
// does every find and every comparison but writes nothing: what would be written is counted,
// and records that would have been appended are remembered, so a later issue record with the
// same key finds them as the real run would.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/DataSet.h"
#include "platform/Variant.h"

namespace app {

// What a merge did (or, in a preview, would do) to one installed table.
struct TableTally {
  std::string edition;  // "2001", "2002 v1.0", ...
  std::string table;    // "cheat.nwt", "konsole", ...
  int appended = 0;
  int updated = 0;
  int removed = 0;     // EmptyTable of the 2001 list of the latest issue
  int marksReset = 0;  // 2001 marks "2" turned into "1"
  // The first few titles of each, Windows-1252 as stored.
  std::vector<std::string> appendedTitles;
  std::vector<std::string> updatedTitles;
};

inline constexpr std::size_t kTalliedTitles = 5;

using FieldValues = std::vector<std::pair<std::string_view, platform::Variant>>;

// How a key matches during a preview's look-up of remembered appends; the table itself
// answers with its own Locate.
using KeyEquals = bool (*)(std::string_view a, std::string_view b);

class MergeTarget {
 public:
  MergeTarget(platform::TDataSet& table, TableTally& tally, bool preview);

  // Locate; in a preview, a key that is not in the table may still match a record the preview
  // would have appended (compared with equals, key texts in field order).
  bool Find(std::string_view keyFields, const std::vector<platform::AnsiString>& key,
            platform::TLocateOptions options, KeyEquals equals);

  // The found record's field: null (as the dataset reads it), as a number (null reads 0), as
  // text.
  bool IsNull(std::string_view field) const;
  double Number(std::string_view field) const;
  platform::AnsiString Text(std::string_view field) const;

  // Edit the found record, set the values, Post (not when it holds them all already). title:
  // for the tally, which counts the update either way.
  void Update(const platform::AnsiString& title, const FieldValues& values);
  // Append a record with the values, Post. key: its key texts in field order (for a preview).
  void Append(const platform::AnsiString& title, const std::vector<platform::AnsiString>& key,
              const FieldValues& values);

  // Finds go through a hash of the table's keys, built once from the records in the order the
  // table shows them and kept up to date with the appends, instead of a Locate that reads the
  // table from its start each time. fold maps each byte of a key text so that two texts are
  // equal exactly when the table's own comparison calls them equal; the first record of each
  // key is kept, as Locate finds the first. Only for tables whose Locate compares key texts and
  // nothing else.
  using KeyFold = std::array<char, 256>;
  void UseKeyIndex(std::optional<KeyFold> fold) { fold_ = std::move(fold); }
  // A key the finds will ask for (key texts in field order). Once keys are expected, the hash
  // keeps only the table's records with one of them; a find for any other key has the hash
  // built again over every record.
  void Expect(std::vector<platform::AnsiString> key) { expected_.push_back(std::move(key)); }

  platform::TDataSet& Table() { return table_; }
  bool Preview() const { return preview_; }
  TableTally& Tally() { return tally_; }

 private:
  struct Pending {
    std::vector<platform::AnsiString> key;
    FieldValues values;
  };
  const platform::Variant* PendingValue(std::string_view field) const;
  // The hash's text of a key: per part its length, then its folded bytes.
  void FoldKey(const std::vector<platform::AnsiString>& key, std::string& out) const;
  void AddFolded(std::string& out, std::string_view text, std::size_t part) const;
  std::string_view CutToWidth(std::string_view text, std::size_t part) const;
  std::uint64_t HashFolded(std::uint64_t h, std::string_view text, std::size_t part) const;
  void BuildKeyIndex(std::string_view keyFields, bool onlyExpected);

  platform::TDataSet& table_;
  TableTally& tally_;
  bool preview_;
  std::vector<Pending> pending_;
  const Pending* found_ = nullptr;  // a preview's remembered append, when that was found
  bool wrote_ = false;              // a record was posted through this target
  std::optional<KeyFold> fold_;
  std::vector<std::vector<platform::AnsiString>> expected_;
  std::vector<platform::TField*> keyFields_;
  std::optional<std::unordered_map<std::string, platform::TBookmark>> keyIndex_;
  std::unordered_set<std::string> expectedFolded_;
  bool onlyExpected_ = false;
  std::string scratch_;
};

// The issue record's Date as a date-time number; an empty Date reads 0.
double IssueDate(const platform::TDataSet& issue);

// Walks the issue table from its first record to its last in the order it shows, reporting
// each position through progress(max, pos) before calling each().
template <class Progress, class Each>
void WalkIssue(platform::TDataSet& issue, Progress&& progress, Each&& each) {
  const int count = issue.RecordCount();
  int pos = 0;
  for (issue.First(); !issue.Eof(); issue.Next(), ++pos) {
    progress(count - 1, pos);
    each();
  }
}

}  // namespace app
