// The index-build progress window: a small window showing the table whose index is being
// built and a gauge with the percentage done. The table engine reports progress as
// (percent done, start, finish); TBuildIndexProgress turns those reports into the window.
#pragma once

#include <QLabel>
#include <QWidget>
#include <memory>
#include <string>

namespace ui {

// A gauge: a sunken bar filled to Progress percent with the number written across it.
class TKvtGauge : public QWidget {
  Q_OBJECT
 public:
  explicit TKvtGauge(QWidget* parent = nullptr);
  int Progress() const { return progress_; }
  // Clamped to 0..100.
  void SetProgress(int percent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int progress_ = 0;
};

class TFormBuildIndex : public QWidget {
  Q_OBJECT
 public:
  explicit TFormBuildIndex(const QString& tableName, QWidget* parent = nullptr);
  QLabel& Label1() { return *label_; }
  TKvtGauge& Gauge() { return *gauge_; }

 private:
  QLabel* label_;
  TKvtGauge* gauge_;
};

// Shows the window between a start and a finish report: on start the message loop runs once,
// the given window (the dataset's controls) is disabled and the progress window shown; each
// report sets the gauge to the rounded percentage; finish sets it, frees the window and
// enables the controls again.
class TBuildIndexProgress {
 public:
  explicit TBuildIndexProgress(QWidget* controls = nullptr) : controls_(controls) {}
  ~TBuildIndexProgress();
  void Report(const std::string& tableName, double percentDone, bool start, bool finish);
  // The window while it is shown, else null.
  TFormBuildIndex* Window() const { return window_.get(); }

 private:
  QWidget* controls_;
  std::unique_ptr<TFormBuildIndex> window_;
};

}  // namespace ui
