/*
 * Answers Qt's item views with converted text from a cached block of consecutive records. data()
 * looks a row up in that block and calls Fetch() when the row lies outside it; Fetch() walks the
 * dataset, copies the fields and returns the cursor to a bookmark. The dataset's notifications
 * drop the block or rebuild the row count as needed. While fetching_ is set those handlers return
 * at once, because the cursor movement is then the model's own.
 */
#include "app/ui/DataSetModel.h"

#include <algorithm>

#include "platform/DataSet.h"
#include "platform/Text.h"

namespace ui {

namespace {

// A null field, as for a column FindField() does not find, gives an empty text.
QString FieldText(const platform::TField* f) {
  if (!f) return {};
  const std::string utf8 = platform::Cp1252ToUtf8(f->AsString());
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

}  // namespace

TDataSetModel::TDataSetModel(std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

TDataSetModel::~TDataSetModel() {
  fetching_ = true;  // the views may be half gone: tell them nothing
  SetDataSource(nullptr);
}

int TDataSetModel::CurrentRow() {
  if (!Active() || DataSet()->IsEmpty()) return -1;
  const int n = DataSet()->RecNo();
  return n >= 1 ? n - 1 : -1;
}

// Rows count from 0 and record numbers from 1, so row 4 is record 5. A cursor already on the
// record is left alone, so a view that answers currentRowChanged with MoveTo() causes no second
// move.
void TDataSetModel::MoveTo(int row) {
  if (!Active() || row < 0 || row >= rows_) return;
  platform::TDataSet* ds = DataSet();
  if (ds->RecNo() != row + 1) ds->SetRecNo(row + 1);
}

QString TDataSetModel::CurrentText(int column) {
  if (!Active() || column < 0 || column >= int(columns_.size()) || DataSet()->IsEmpty()) return {};
  return FieldText(DataSet()->FindField(columns_[std::size_t(column)].field));
}

int TDataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TDataSetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(columns_.size()); }

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= int(columns_.size())) return {};
  if (role == Qt::DisplayRole) return columns_[std::size_t(section)].caption;
  return {};
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const int row = index.row();
  if (!index.isValid() || row < 0 || row >= rows_) return {};
  // The block starts a quarter of its size above the wanted row, so scrolling back a little needs
  // no new read: row 200 loads from 168 up to 295, row 10 from 0.
  if (row < windowStart_ || row >= windowStart_ + int(window_.size())) Fetch(std::max(0, row - kWindow / 4));
  const int at = row - windowStart_;
  // Fetch() can leave the block empty or short, for instance when the dataset is not in browse
  // state; the cell is then blank.
  if (at < 0 || at >= int(window_.size())) return {};
  const auto& values = window_[std::size_t(at)];
  return std::size_t(index.column()) < values.size() ? values[std::size_t(index.column())] : QString();
}

void TDataSetModel::Fetch(int first) const {
  window_.clear();
  windowStart_ = first;
  platform::TDataSet* ds = const_cast<TDataSetModel*>(this)->DataSet();
  if (!Active() || fetching_ || ds->State() != platform::dsBrowse || ds->IsEmpty()) return;
  fetching_ = true;
  // The views of the source must not see the cursor wander over the rows read here.
  ds->DisableControls();
  const platform::TBookmark mark = ds->GetBookmark();
  try {
    std::vector<platform::TField*> fields;
    for (const GridColumn& c : columns_) fields.push_back(ds->FindField(c.field));
    ds->SetRecNo(first + 1);
    // If the cursor did not land on the wanted record, the block stays empty rather than showing
    // records under the wrong rows.
    if (ds->RecNo() == first + 1) {
      for (int i = 0; i < kWindow && first + i < rows_; ++i) {
        std::vector<QString> values;
        values.reserve(fields.size());
        for (const platform::TField* f : fields) values.push_back(FieldText(f));
        window_.push_back(std::move(values));
        ds->Next();
        if (ds->Eof()) break;
      }
    }
  } catch (const std::exception&) {
    window_.clear();
  }
  // Caught separately, so that a failed return to the bookmark still reaches the two lines that
  // switch the views back on and end the fetch.
  try {
    if (!mark.empty()) ds->GotoBookmark(mark);
  } catch (const std::exception&) {
  }
  ds->EnableControls();
  // Cleared only after EnableControls(), so a notification sent from there still finds the model
  // muted.
  fetching_ = false;
}

void TDataSetModel::Reset() {
  beginResetModel();
  window_.clear();
  windowStart_ = 0;
  rows_ = Active() ? std::max(0, DataSet()->RecordCount()) : 0;
  endResetModel();
}

void TDataSetModel::ActiveChanged() {
  if (fetching_) return;
  Reset();
  emit currentRowChanged(CurrentRow());
}

void TDataSetModel::DataSetChanged() {
  if (fetching_) return;
  const int rows = Active() ? std::max(0, DataSet()->RecordCount()) : 0;
  if (rows != rows_) {
    Reset();
  } else {
    // Same number of records (a search, a refresh): the shown rows are read again.
    window_.clear();
    // With no rows there is no last index to name, hence the test.
    if (rows_ > 0) emit dataChanged(index(0, 0), index(rows_ - 1, int(columns_.size()) - 1));
  }
  emit currentRowChanged(CurrentRow());
}

void TDataSetModel::DataSetScrolled() {
  if (fetching_) return;
  emit currentRowChanged(CurrentRow());
}

void TDataSetModel::RecordChanged(platform::TField*) {
  if (fetching_) return;
  const int row = CurrentRow();
  if (row >= windowStart_ && row < windowStart_ + int(window_.size())) window_.clear();
  if (row >= 0) emit dataChanged(index(row, 0), index(row, int(columns_.size()) - 1));
}

}  // namespace ui
