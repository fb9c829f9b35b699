// An issue table as the merges read it, read once per run: every edition walks the same
// records in the same order, so the flat engine's record and memo reads are done once instead
// of once per edition. Whatever a read raised (a field the table lacks, a value that cannot be
// read, a move that fails) is kept and raised again at the point where the merge reads it, so
// a merge stops where and as it would over the table itself.
#pragma once

#include <array>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bytes.h"
#include "platform/DataSet.h"

namespace app {

class IssueTable {
 public:
  // The fields the merges read.
  enum Column { kTitel, kText, kSystem, kSeite, kArt, kColumns };

  // Reads every record of the open table from its first to its last in the order it shows.
  explicit IssueTable(platform::TDataSet& table);

  // RecordCount as the table answered it.
  int RecordCount() const;
  // Records read before the walk failed (all of them when it did not).
  int Walkable() const { return int(rows_.size()); }
  // Raises what ended the walk early; nothing when it did not.
  void RaiseWalkError() const;

  // The current record (set by WalkIssue).
  void SetCurrent(int row) { current_ = row; }
  // Field values of the current record: AsString and the Date as a date-time.
  const platform::AnsiString& Text(Column column) const;
  double Date() const;
  // The value of a record without raising: null when its read failed.
  const platform::AnsiString* TryText(int row, Column column) const;

 private:
  struct Row {
    std::array<platform::AnsiString, kColumns> text;
    double date = 0;
    // Per column (and the date last): what its read raised, if anything.
    std::array<std::exception_ptr, kColumns + 1> error;
  };
  static const char* Name(Column c);

  std::exception_ptr countError_;
  int count_ = 0;
  std::array<platform::TField*, kColumns + 1> fields_{};
  std::array<std::exception_ptr, kColumns + 1> missing_;
  std::vector<Row> rows_;
  std::exception_ptr walkError_;
  int current_ = 0;
};

// The issue tables of one run, opened and read at first use.
class IssueTables {
 public:
  explicit IssueTables(std::string folder) : folder_(std::move(folder)) {}
  // file: "news.nwt", "walks.nwt", "kons.nwt". An open that fails raises here, every time.
  IssueTable& Get(std::string_view file);

 private:
  std::string folder_;
  std::map<std::string, std::unique_ptr<IssueTable>, std::less<>> tables_;
};

// The current record's field as Str reads it from a dataset.
inline const platform::AnsiString& Str(const IssueTable& issue, IssueTable::Column column) {
  return issue.Text(column);
}
inline double IssueDate(const IssueTable& issue) { return issue.Date(); }

// WalkIssue over a table read before: the same progress and the same records.
template <class Progress, class Each>
void WalkIssue(IssueTable& issue, Progress&& progress, Each&& each) {
  const int count = issue.RecordCount();
  for (int pos = 0; pos < issue.Walkable(); ++pos) {
    issue.SetCurrent(pos);
    progress(count - 1, pos);
    each();
  }
  issue.RaiseWalkError();
}

}  // namespace app
