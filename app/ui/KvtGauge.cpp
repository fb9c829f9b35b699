/*
 * Paints a percentage bar and drives the small window that holds it during an index build.
 * Report() creates the window on a start report, updates the gauge while the window exists and
 * destroys it on finish. The controls are disabled for as long as the window lives, and the
 * destructor enables them if no finish report came.
 */
#include "app/ui/KvtGauge.h"

#include <QApplication>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "app/ui/Controls.h"

namespace ui {

TKvtGauge::TKvtGauge(QWidget* parent) : QWidget(parent) { setMinimumHeight(18); }

void TKvtGauge::SetProgress(int percent) {
  const int p = std::clamp(percent, 0, 100);
  if (p == progress_) return;
  progress_ = p;
  update();
}

void TKvtGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect().adjusted(1, 1, -1, -1);
  p.fillRect(r, palette().base());
  // A gauge 280 wide has 278 pixels inside its border, so 50 percent fills 139.
  const int filled = r.width() * progress_ / 100;
  p.fillRect(QRect(r.left(), r.top(), filled, r.height()), QColor(0x1a, 0x3d, 0x8f));
  const QString text = QString::number(progress_) + QStringLiteral("%");
  // The number reads in white over the filled part and in black over the rest.
  p.setPen(Qt::black);
  p.drawText(r, Qt::AlignCenter, text);
  p.setClipRect(QRect(r.left(), r.top(), filled, r.height()));
  p.setPen(Qt::white);
  p.drawText(r, Qt::AlignCenter, text);
  // Clipping has to end here, or the border would be drawn only around the filled part.
  p.setClipping(false);
  p.setPen(palette().color(QPalette::Dark));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TFormBuildIndex::TFormBuildIndex(const QString& tableName, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("FormBuildIndex"));
  setWindowTitle(QStringLiteral("Building indexes..."));
  setFixedSize(300, 80);
  label_ = Label(this, tableName, QRect(10, 10, 280, 20), "Label1");
  label_->setAlignment(Qt::AlignCenter);
  gauge_ = new TKvtGauge(this);
  gauge_->setObjectName(QStringLiteral("KvtGauge1"));
  gauge_->setGeometry(10, 40, 280, 22);
  CentreOnScreen(*this);
}

TBuildIndexProgress::~TBuildIndexProgress() {
  if (window_ && controls_) controls_->setEnabled(true);
}

void TBuildIndexProgress::Report(const std::string& tableName, double percentDone, bool start, bool finish) {
  // A percentage that is not finite counts as 0; clamping before rounding keeps the result within
  // int. 49.6 becomes 50.
  const int percent = std::isfinite(percentDone) ? int(std::lround(std::clamp(percentDone, 0.0, 100.0))) : 0;
  // A further start report while the window is shown only moves the gauge and keeps the first
  // table name.
  if (start && !window_) {
    QApplication::processEvents();
    if (controls_) controls_->setEnabled(false);
    window_ = std::make_unique<TFormBuildIndex>(QString::fromStdString(tableName));
    window_->show();
  }
  if (window_) {
    window_->Gauge().SetProgress(percent);
    // Paints at once; the update() in SetProgress() would wait for the event loop to run.
    window_->Gauge().repaint();
  }
  if (finish && window_) {
    window_.reset();
    if (controls_) controls_->setEnabled(true);
  }
}

}  // namespace ui
