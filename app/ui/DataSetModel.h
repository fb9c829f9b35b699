// TDataSource adapter for Qt's item views: a table model over a platform dataset. Rows are the
// dataset's records in its current order (row = RecNo - 1); the model reads the rows a view
// asks for in windows, moving the dataset's cursor with its views switched off and putting it
// back, so that the views bound to the same source see no movement.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <string>
#include <vector>

#include "platform/DataSource.h"

namespace ui {

struct GridColumn {
  std::string field;
  QString caption;
  int width = 64;
};

class TDataSetModel : public QAbstractTableModel, public platform::TDataLink {
  Q_OBJECT
 public:
  explicit TDataSetModel(std::vector<GridColumn> columns, QObject* parent = nullptr);
  ~TDataSetModel() override;

  const std::vector<GridColumn>& Columns() const { return columns_; }
  // The record under the dataset's cursor as a row; -1 when there is none.
  int CurrentRow();
  // Moves the dataset's cursor to the row's record (the views follow through the source).
  void MoveTo(int row);
  // The text of a column's field in the current record (UTF-8 converted), "" when inactive.
  QString CurrentText(int column);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 signals:
  // The dataset's cursor stands on another record (or the records changed).
  void currentRowChanged(int row);

 protected:
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled() override;
  void RecordChanged(platform::TField* field) override;

 private:
  void Reset();
  // Reads rows [first, first + count) into the window.
  void Fetch(int first) const;
  static constexpr int kWindow = 128;

  std::vector<GridColumn> columns_;
  int rows_ = 0;
  mutable int windowStart_ = 0;
  mutable std::vector<std::vector<QString>> window_;
  mutable bool fetching_ = false;
};

}  // namespace ui
