// The browsing pages' Save, Print and Send2friend buttons.
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>

#include "app/core/IssueNames.h"
#include "app/ui/RichTextExport.h"
#include "app/ui/RtfView.h"
#include "app/ui/Unit1.h"
#include "app/ui/sendcheat.h"
#include "platform/FileStream.h"
#include "platform/RtfWriter.h"
#include "platform/Text.h"

namespace ui {

namespace {

QString Qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

std::string FieldText(platform::TDataSet& ds, std::string_view field) {
  if (!ds.Active() || ds.IsEmpty()) return {};
  platform::TField* f = ds.FindField(field);
  return f ? f->AsString() : std::string();
}

}  // namespace

QPrinter& TForm1::Printer() {
  if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  return *printer_;
}

void TForm1::FillHidden(BrowsePage p) {
  // The hidden control holds what the text view shows: the record's memo, formatted.
  View& v = views_[std::size_t(p)];
  QTextDocument& doc = *v.hidden->document();
  ShowMemo(doc, FieldText(*v.dataSet, app::kTextField), TextViewFont());
  QStringList footer;
  for (const std::string& l : app::SaveFooterLines(links_.ProductSiteShown())) footer << Qs(l);
  AppendLines(doc, footer, TextViewFont());
}

void TForm1::SaveClick(BrowsePage p) {
  View& v = views_[std::size_t(p)];
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("SaveDialog1"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The dialog is the program's own, so it behaves alike on every desktop, and it replaces an
  // existing file without asking.
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite |
                    QFileDialog::HideNameFilterDetails);
  dialog.setNameFilter(QStringLiteral("Textfiles (txt) (*.txt)"));
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  // The proposed name is the record's title; a separator in it would propose another folder.
  const std::string title = platform::Cp1252ToUtf8(FieldText(*v.dataSet, app::kTitleField));
  dialog.selectFile(Qs(app::FileNameFromTitle(title)));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString file = dialog.selectedFiles().constFirst();

  FillHidden(p);
  try {
    platform::RtfWriteOptions options;
    options.defaultFont = TextViewFont().family().toStdString();
    platform::SaveToFile(file.toStdString(), platform::WriteRtf(ReadDocument(*v.hidden->document()), options));
  } catch (const std::exception& e) {
    QMessageBox::critical(this, Qs(app::kApplicationTitle), QString::fromUtf8(e.what()));
    return;
  }
  v.hidden->document()->setModified(false);
}

void TForm1::PrintClick(BrowsePage p) {
  View& v = views_[std::size_t(p)];
  QPrinter& printer = Printer();
  QPrintDialog dialog(&printer, this);
  dialog.setObjectName(QStringLiteral("PrintDialog1"));
  if (dialog.exec() != QDialog::Accepted) return;
  FillHidden(p);
  printer.setDocName(QString());
  PrintDocument(*v.hidden->document(), printer);
}

void TForm1::Send2friendClick(BrowsePage p) {
  sendcheat::Quelle = int(p) + 1;
  Tsend send(*this);
  send.exec();
}

}  // namespace ui
