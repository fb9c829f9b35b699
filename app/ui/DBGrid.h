// The read-only data grid of the browsing pages: whole-row selection that follows the
// dataset's cursor, and a cursor that follows the user's choice of row.
#pragma once

#include <QTableView>

#include "app/ui/DataSetModel.h"

namespace ui {

class TDBGrid : public QTableView {
  Q_OBJECT
 public:
  TDBGrid(std::vector<GridColumn> columns, QWidget* parent = nullptr);

  void SetDataSource(platform::TDataSource* source);
  TDataSetModel& Model() { return *model_; }
  // The text of the selected field (the grid's current column) of the current record.
  QString SelectedFieldText();

 signals:
  void cellClicked();
  void keyDown();
  void keyUp();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;

 private:
  void FollowCursor(int row);
  void RowChosen(const QModelIndex& current);

  TDataSetModel* model_;
  bool following_ = false;
  int selectedColumn_ = 0;
};

}  // namespace ui
