/*
 * Shows a data set as a table and keeps the grid's selection and the data set's current row in
 * step, both ways. A cursor move reported by the model goes through FollowCursor to the selection;
 * a row the user picks goes through RowChosen to the model's MoveTo. The following_ flag keeps the
 * first path from setting off the second.
 */
#include "app/ui/DBGrid.h"

#include "app/ui/Application.h"

#include <QHeaderView>
#include <algorithm>
#include <QKeyEvent>
#include <QMouseEvent>

namespace ui {

TDBGrid::TDBGrid(std::vector<GridColumn> columns, QWidget* parent)
    : QTableView(parent), model_(new TDataSetModel(std::move(columns), this)) {
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setShowGrid(true);
  setGridStyle(Qt::SolidLine);
  setWordWrap(false);
  setTabKeyNavigation(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  viewport()->setCursor(Qt::PointingHandCursor);
  verticalHeader()->setVisible(false);
  // Fixed row heights keep a view over a hundred thousand records cheap.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  for (std::size_t i = 0; i < model_->Columns().size(); ++i) setColumnWidth(int(i), model_->Columns()[i].width);
  // The selection stays visible when the grid loses the focus.
  QPalette p = palette();
  p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
  p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
  setPalette(p);

  connect(model_, &TDataSetModel::currentRowChanged, this, &TDBGrid::FollowCursor);
  // A reset makes the view drop its selection, so the current row has to be selected again.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { FollowCursor(model_->CurrentRow()); });
  // Must come after setModel, which gives the view a new selection model.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { RowChosen(current); });
}

void TDBGrid::SetDataSource(platform::TDataSource* source) {
  model_->SetDataSource(source);
}

QString TDBGrid::SelectedFieldText() { return model_->CurrentText(selectedColumn_); }

// Setting the current index below fires currentChanged at once; following_ is on meanwhile so that
// RowChosen does not move the data set again.
void TDBGrid::FollowCursor(int row) {
  following_ = true;
  if (row < 0) {
    selectionModel()->clear();
  } else {
    // Keeps the user's column within the grid: column 5 in a grid of three becomes 2. The clamp
    // needs at least one column, or its upper bound would fall below 0.
    const QModelIndex at = model_->index(row, std::clamp(selectedColumn_, 0, model_->columnCount() - 1));
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(at);
  }
  following_ = false;
}

void TDBGrid::RowChosen(const QModelIndex& current) {
  if (!current.isValid()) return;
  // Remembered before the following_ test, so SelectedFieldText reads the column of the current
  // cell in either case.
  selectedColumn_ = current.column();
  if (following_) return;
  // Moving the data set can raise an engine error; it is reported here and does not travel back
  // through Qt's signal code.
  try {
    model_->MoveTo(current.row());
  } catch (const std::exception& e) {
    ReportException(e);
  }
}

// The base class runs first and makes the pressed cell current, so a cellClicked handler already
// sees the new row and column. Presses on the empty area below the rows emit nothing.
void TDBGrid::mousePressEvent(QMouseEvent* e) {
  QTableView::mousePressEvent(e);
  if (e->button() == Qt::LeftButton && indexAt(e->position().toPoint()).isValid()) emit cellClicked();
}

// Emitted after the base class has handled the key, so a listener finds the row an arrow key moved
// to.
void TDBGrid::keyPressEvent(QKeyEvent* e) {
  QTableView::keyPressEvent(e);
  emit keyDown();
}

void TDBGrid::keyReleaseEvent(QKeyEvent* e) {
  QTableView::keyReleaseEvent(e);
  emit keyUp();
}

}  // namespace ui
