/*
 * Copies an issue table into memory once and lets the merges replay it record by record, errors
 * included. The constructor reads the count and the rows and stores the exceptions met there
 * instead of passing them on. WalkIssue then asks for the count, sets the current row before each
 * step and at the end raises what stopped the reading; Text and Date answer for that row.
 * IssueTables owns the copies and hands out the same one for the same file name.
 */
#include "app/core/IssueTable.h"

#include "flat/dataset/Narwe.h"
#include "platform/Field.h"

namespace app {

const char* IssueTable::Name(Column c) {
  static const char* const names[] = {"Titel", "Text", "System", "Seite", "art"};
  return names[c];
}

IssueTable::IssueTable(platform::TDataSet& table) {
  // The date is read as a date-time from the field "Date".
  for (int c = 0; c <= kColumns; ++c) {
    const char* name = c == kColumns ? "Date" : Name(Column(c));
    fields_[std::size_t(c)] = table.FindField(name);
    if (fields_[std::size_t(c)]) continue;
    try {
      // Called only for the exception it raises, which is stored so that Text or Date can raise
      // the same one later.
      table.FieldByName(name);
    } catch (...) {
      missing_[std::size_t(c)] = std::current_exception();
    }
  }
  try {
    count_ = table.RecordCount();
  } catch (...) {
    countError_ = std::current_exception();
    // Rows are of no use without a count: WalkIssue asks RecordCount first and raises there.
    return;
  }
  try {
    for (table.First(); !table.Eof(); table.Next()) {
      Row& row = rows_.emplace_back();
      for (int c = 0; c < kColumns; ++c) {
        platform::TField* f = fields_[std::size_t(c)];
        if (!f) continue;
        try {
          row.text[std::size_t(c)] = f->AsString();
        } catch (...) {
          row.error[std::size_t(c)] = std::current_exception();
        }
      }
      if (platform::TField* f = fields_[kColumns]) {
        try {
          row.date = f->AsDateTime();
        } catch (...) {
          row.error[kColumns] = std::current_exception();
        }
      }
    }
  } catch (...) {
    walkError_ = std::current_exception();
  }
}

int IssueTable::RecordCount() const {
  if (countError_) std::rethrow_exception(countError_);
  return count_;
}

void IssueTable::RaiseWalkError() const {
  if (walkError_) std::rethrow_exception(walkError_);
}

const platform::AnsiString& IssueTable::Text(Column column) const {
  if (missing_[std::size_t(column)]) std::rethrow_exception(missing_[std::size_t(column)]);
  const Row& row = rows_[std::size_t(current_)];
  if (row.error[std::size_t(column)]) std::rethrow_exception(row.error[std::size_t(column)]);
  return row.text[std::size_t(column)];
}

double IssueTable::Date() const {
  if (missing_[kColumns]) std::rethrow_exception(missing_[kColumns]);
  const Row& row = rows_[std::size_t(current_)];
  if (row.error[kColumns]) std::rethrow_exception(row.error[kColumns]);
  return row.date;
}

const platform::AnsiString* IssueTable::TryText(int row, Column column) const {
  if (missing_[std::size_t(column)] || row < 0 || row >= Walkable()) return nullptr;
  const Row& r = rows_[std::size_t(row)];
  return r.error[std::size_t(column)] ? nullptr : &r.text[std::size_t(column)];
}

IssueTable& IssueTables::Get(std::string_view file) {
  const auto at = tables_.find(file);
  if (at != tables_.end()) return *at->second;
  flat::TNarwe t;
  t.SetTableName(folder_ + std::string(file));
  t.SetReadOnly(true);
  t.Open();
  auto table = std::make_unique<IssueTable>(t);
  // The entry is made only after opening and copying, so a failed open leaves nothing behind and
  // the next call tries again.
  return *tables_.emplace(std::string(file), std::move(table)).first->second;
}

}  // namespace app
