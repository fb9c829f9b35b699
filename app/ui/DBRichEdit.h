// The read-only text view of a browsing page: the current record's memo field, rich text
// formatted, with a pop-up menu of "copy" and "Select all".
#pragma once

#include <QTextEdit>
#include <string>

#include "platform/DataSource.h"

namespace ui {

class TDBRichEdit : public QTextEdit, public platform::TDataLink {
  Q_OBJECT
 public:
  TDBRichEdit(std::string field, QWidget* parent = nullptr);
  ~TDBRichEdit() override;
  void BindTo(platform::TDataSource* source);
  // The memo bytes last shown.
  const std::string& ShownBytes() const { return shown_; }

 protected:
  void ActiveChanged() override { Load(); }
  void DataSetChanged() override { Load(); }
  void DataSetScrolled() override { Load(); }
  void RecordChanged(platform::TField*) override { Load(); }
  void contextMenuEvent(QContextMenuEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  // Reads and shows the current memo; while the view is hidden it only notes that it must.
  void Load();
  std::string field_;
  std::string shown_;
  bool loaded_ = false;
  bool stale_ = true;
};

// The font of the text views: "Courier New", or the closest monospace face installed.
QFont TextViewFont();

}  // namespace ui
