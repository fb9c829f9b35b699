// Passing records on from the main window: Save to rich text, Print, the send form with a
// stand-in mail client, Submit and the links page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "IssueFixture.h"
#include "app/core/LinkSettings.h"
#include "app/core/Sharing.h"
#include "app/core/UpdateRunHook.h"
#include "app/ui/Unit1.h"
#include "app/ui/sendcheat.h"
#include "platform/RtfReader.h"
#include "platform/Text.h"

using namespace uitest;
using ui::BrowsePage;

namespace {

namespace fs = std::filesystem;

// Reads the bytes untranslated, so "\r\n" and form feeds reach the checks as written. A file that
// cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Accepts both "\n" and "\r\n" endings. Empty lines inside the text stay as empty entries, while a
// final line end adds none: "a\r\n\r\nb\r\n" gives "a", "", "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string l;
  while (std::getline(s, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

// Runs `act` on the next modal window of type W once the event loop is in it.
template <typename W>
void OnModal(std::function<void(W&)> act) {
  // The timer only fires once an event loop runs, and that is the loop of the modal window itself.
  // So OnModal has to be called before the call that opens the window, which then blocks until
  // `act` has ended it. Locals captured by reference are still alive at that time.
  QTimer::singleShot(0, [act] {
    // The timer may fire before the window is the active modal one, or while a modal window of
    // another type is, so the search is repeated with events processed in between.
    for (int i = 0; i < 200; ++i) {
      if (auto* w = qobject_cast<W*>(QApplication::activeModalWidget())) {
        act(*w);
        return;
      }
      QApplication::processEvents();
    }
    ADD_FAILURE() << "no modal window of the expected kind";
    // Closing whatever modal window is there lets the blocked call return, so the test fails
    // instead of hanging.
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
}

// The space after "\b0" only ends the control word and the second one is text, so the first
// paragraph reads "Go north twice" with single spaces. The byte FC is a u with diaeresis in the
// ANSI code page, which becomes C3 BC in UTF-8.
const char* const kRtfMemo = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Go \\b north\\b0  twice\\par M\\'fcnze\\par}";

// Gives each test a shown main window on a small issue with records on the three record pages.
// Nothing leaves the test: addresses land in opened_ and mail goes to a script in client_.
class SharingWindowTest : public testing::Test {
 protected:
  // The links must be filled before the window is built on them, and the script must exist before
  // its path goes into the share settings. The titles "Jedi Knight 2.5" and "../../x" are there
  // for the tests of the attachment's file name.
  void SetUp() override {
    issue_ = std::make_unique<IssueFixture>(
        std::vector<Record>{{"Jedi Knight 2.5", "Press F1\r\nthen F2\r\n", ""}, {"../../x", "dots", ""}},
        std::vector<Record>{{"Walk One", kRtfMemo, ""}}, std::vector<Record>{{"Zelda", "up up down", "Wii"}});
    // Resolved through symbolic links, because later tests compare it for equality with paths
    // handed to the mail client.
    folder_ = fs::canonical(issue_->Dir());
    links_.productSite = "http://www.site.example/";
    links_.submissionAddress = "hints@site.example";
    main_ = std::make_unique<ui::TForm1>(registry_, links_, update_,
                                         [this](const std::string& a) { opened_.push_back(a); return true; });
    // A sibling of the issue folder, named after it, so the script and its output do not mix with
    // the files the program writes. Being outside, it needs its own removal in TearDown.
    client_ = folder_.parent_path() / (folder_.filename().string() + "_mailer");
    fs::create_directories(client_);
    // The stand-in mail client keeps its arguments and a copy of the first attachment.
    std::ofstream(client_ / "mailer") << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (client_ / "args").string()
                                      << "'\nwhile [ $# -gt 0 ]; do if [ \"$1\" = --attach ]; then cp \"$2\" '"
                                      << (client_ / "attached").string() << "'; break; fi; shift; done\n";
    // The script can only be started with the execute bit set. The temporary stream that wrote it
    // is already closed here, at the end of its statement.
    fs::permissions(client_ / "mailer", fs::perms::owner_all);
    app::ShareSettings share;
    share.mailClient = (client_ / "mailer").string();
    main_->SetShareSettings(share);
    main_->show();
    QApplication::processEvents();
  }
  // The window goes before the issue it was opened on, and while opened_, which its callback
  // writes to, still exists.
  void TearDown() override {
    main_.reset();
    issue_.reset();
    fs::remove_all(client_);
  }
  // The script ends each argument with a NUL, since the mail body itself holds line breaks. If the
  // client was never started there is no file and the list is empty.
  std::vector<std::string> ClientArgs() {
    std::ifstream in(client_ / "args", std::ios::binary);
    std::vector<std::string> out;
    std::string a;
    while (std::getline(in, a, '\0')) out.push_back(a);
    return out;
  }
  // Looks at the program's folder only, not at subfolders. An empty result after a send means that
  // no attachment was left behind.
  std::vector<fs::path> TxtFiles() {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder_))
      if (e.path().extension() == ".txt") out.push_back(e.path());
    return out;
  }
  void Select(BrowsePage p, const char* title) {
    // The page's value doubles as its tab index. The tab is brought up first, then the record is
    // located by its title, and the pending events run before the test goes on.
    main_->PageControl1().setCurrentIndex(int(p));
    ASSERT_TRUE(main_->ViewDataSet(p).Locate("Titel", platform::Variant(std::string(title)), platform::loNone));
    QApplication::processEvents();
  }
  // Opens the send form from page p and lets `act` work it.
  void Send(BrowsePage p, std::function<void(ui::Tsend&)> act) {
    // Has to be set up before the click below, which does not return until `act` has closed the
    // form.
    OnModal<ui::Tsend>(std::move(act));
    // Button names count from 1 and pages from 0, so page 0 has "SendButton1".
    auto* button = main_->findChild<ui::TSpeedButton*>(QStringLiteral("SendButton%1").arg(int(p) + 1));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("-[ Send2friend ]-"));
    button->click();
  }

  // These three are declared before main_, which is constructed with them, and so outlive it.
  platform::Registry registry_;
  app::LinkSettings links_;
  app::NoUpdateRun update_;
  std::unique_ptr<IssueFixture> issue_;
  std::unique_ptr<ui::TForm1> main_;
  // Addresses the window asked to open, oldest first.
  std::vector<std::string> opened_;
  fs::path folder_, client_;
};

TEST_F(SharingWindowTest, SaveWritesRichTextWithTheFooter) {
  Select(ui::kWalkthroughs, "Walk One");
  QString proposed;
  OnModal<QFileDialog>([&](QFileDialog& d) {
    proposed = fs::path(d.selectedFiles().value(0).toStdString()).filename().c_str();
    EXPECT_EQ(d.nameFilters(), QStringList{QStringLiteral("Textfiles (txt) (*.txt)")});
    EXPECT_EQ(d.defaultSuffix(), QStringLiteral("txt"));
    // Chosen without an extension, to see the default suffix at work.
    d.selectFile(QString::fromStdString((folder_ / "saved").string()));
    static_cast<QDialog&>(d).accept();  // public on the base, the file dialog's own runs
  });
  main_->findChild<ui::TSpeedButton*>(QStringLiteral("SaveButton2"))->click();
  EXPECT_TRUE(proposed.startsWith(QStringLiteral("Walk One"))) << proposed.toStdString();
  // No extension typed: ".txt" is added.
  const std::string bytes = ReadAll(folder_ / "saved.txt");
  // Stops here if the file is not rich text, as the parsed document would mean nothing to the
  // checks below.
  ASSERT_TRUE(platform::LooksLikeRtf(bytes)) << bytes;
  const platform::RtfDocument doc = platform::ReadRtf(bytes);
  const std::vector<std::string> lines = SplitLines(platform::RtfPlainText(doc));
  std::vector<std::string> expected{"Go north twice", "M\xC3\xBCnze"};
  for (const std::string& l : app::SaveFooterLines("www.site.example")) expected.push_back(l);
  EXPECT_EQ(lines, expected);
  // The record's own formatting goes along.
  bool boldNorth = false;
  // The run must be exactly "north", so bold that spreads to its neighbours would fail too.
  for (const auto& r : doc.paragraphs.at(0).runs) boldNorth |= r.text == "north" && r.format.bold;
  EXPECT_TRUE(boldNorth);
  // Putting the footer into the saved file must not leave the page's own text marked as changed.
  EXPECT_FALSE(main_->HiddenText(ui::kWalkthroughs).document()->isModified());

  // A second save replaces the file; a cancelled one writes nothing.
  Select(ui::kPcCheats, "Jedi Knight 2.5");
  OnModal<QFileDialog>([&](QFileDialog& d) {
    d.selectFile(QString::fromStdString((folder_ / "saved.txt").string()));
    static_cast<QDialog&>(d).accept();  // public on the base, the file dialog's own runs
  });
  main_->SaveClick(ui::kPcCheats);
  // The first line was "Go north twice" after the first save, so "Press F1" shows that the old
  // content was replaced, not added to.
  EXPECT_EQ(SplitLines(platform::RtfPlainText(platform::ReadRtf(ReadAll(folder_ / "saved.txt")))).at(0), "Press F1");
  OnModal<QFileDialog>([&](QFileDialog& d) {
    // A name is selected before the dialog is rejected, so the missing file is due to the cancel
    // and not to an empty choice.
    d.selectFile(QString::fromStdString((folder_ / "cancelled").string()));
    d.reject();
  });
  main_->SaveClick(ui::kPcCheats);
  EXPECT_FALSE(fs::exists(folder_ / "cancelled.txt"));

  // Skips only what follows; the checks above have run by now.
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "no soffice installed";
  // A word processor shows the text and the footer, not the markup.
  const fs::path out = folder_ / "lo";
  // A separate profile keeps the run apart from the user's own settings and any soffice already
  // open, and the timeout ends one that hangs. The input filter is named because the file is rich
  // text under a ".txt" extension. The output goes to a folder of its own, since it is called
  // "saved.txt" as well.
  const std::string cmd = "timeout 120 soffice -env:UserInstallation=file://" + (folder_ / "lo-profile").string() +
                          " --headless --infilter='Rich Text Format' --convert-to txt:Text --outdir '" +
                          out.string() + "' '" + (folder_ / "saved.txt").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string shown = ReadAll(out / "saved.txt");
  EXPECT_NE(shown.find("Press F1"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Taken from Marnivale"), std::string::npos) << shown;
  EXPECT_NE(shown.find(std::string(27, '_')), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\\rtf"), std::string::npos) << shown;
}

TEST_F(SharingWindowTest, PrintGoesToThePrinterWithTheFooter) {
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pdftotext installed";
  Select(ui::kConsole, "Zelda");
  const fs::path pdf = folder_ / "printed.pdf";
  // The window's own printer, set up beforehand: with PDF output to a file, accepting the dialog
  // prints without a real device.
  QPrinter& printer = main_->Printer();
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf.string()));
  // A name from an earlier job, which PrintClick has to clear; the check follows the accepted
  // print.
  printer.setDocName(QStringLiteral("left over"));
  OnModal<QPrintDialog>([](QPrintDialog& d) { d.reject(); });
  main_->PrintClick(ui::kConsole);
  EXPECT_FALSE(fs::exists(pdf));

  OnModal<QPrintDialog>([](QPrintDialog& d) { d.accept(); });
  main_->PrintClick(ui::kConsole);
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_TRUE(printer.docName().isEmpty());
  const std::string cmd = "pdftotext -layout '" + pdf.string() + "' '" + (folder_ / "printed.out").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<std::string> lines = SplitLines(ReadAll(folder_ / "printed.out"));
  std::vector<std::string> text;
  // Strips the layout's padding and page breaks and drops blank lines, so only the printed text
  // and its order are compared.
  for (std::string l : lines) {
    while (!l.empty() && (l.back() == ' ' || l.back() == '\f')) l.pop_back();
    while (!l.empty() && (l.front() == ' ' || l.front() == '\f')) l.erase(0, 1);
    if (!l.empty()) text.push_back(l);
  }
  const std::vector<std::string> expected{"up up down", std::string(27, '_'), "Taken from Marnivale", "www.site.example",
                                          std::string(27, '_')};
  EXPECT_EQ(text, expected);
}

TEST_F(SharingWindowTest, LongRecordPrintsOnSeveralPagesFooterOnTheLast) {
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pdftotext installed";
  // A walkthrough of 300 numbered lines.
  main_.reset();
  // The window was dropped first, as in TearDown. Both are then built anew, and folder_ must
  // follow the new issue.
  issue_.reset();
  std::string memo;
  for (int i = 1; i <= 300; ++i) memo += "step " + std::to_string(i) + "\r\n";
  issue_ = std::make_unique<IssueFixture>(std::vector<Record>{}, std::vector<Record>{{"Long Walk", memo, ""}},
                                          std::vector<Record>{});
  folder_ = fs::canonical(issue_->Dir());
  // No callback for opening addresses is passed, because this test presses no link.
  main_ = std::make_unique<ui::TForm1>(registry_, links_, update_, nullptr);
  main_->show();
  const fs::path pdf = folder_ / "long.pdf";
  main_->Printer().setOutputFormat(QPrinter::PdfFormat);
  main_->Printer().setOutputFileName(QString::fromStdString(pdf.string()));
  OnModal<QPrintDialog>([](QPrintDialog& d) { d.accept(); });
  main_->PrintClick(ui::kWalkthroughs);
  const std::string cmd = "pdftotext '" + pdf.string() + "' '" + (folder_ / "long.out").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string text = ReadAll(folder_ / "long.out");
  std::vector<std::string> pages;
  std::stringstream s(text);
  // pdftotext puts a form feed after each page, so the text splits there; the blank piece after
  // the last one is not counted as a page.
  for (std::string page; std::getline(s, page, '\f');)
    if (page.find_first_not_of("\n ") != std::string::npos) pages.push_back(page);
  ASSERT_GE(pages.size(), 2u);
  // Every line once, in order, across the pages; the footer only at the end.
  std::size_t at = 0;
  for (int i = 1; i <= 300; ++i) {
    // The line end in the pattern keeps "step 1" from matching "step 10". Each search starts
    // behind the previous hit, so a step printed too early is not found.
    const std::size_t found = text.find("step " + std::to_string(i) + "\n", at);
    ASSERT_NE(found, std::string::npos) << i;
    at = found + 1;
  }
  EXPECT_EQ(pages.front().find("Taken from Marnivale"), std::string::npos);
  EXPECT_NE(pages.back().find("Taken from Marnivale"), std::string::npos);
}

TEST_F(SharingWindowTest, SendFormFieldsAndAnEmptyAddress) {
  struct Case {
    BrowsePage page;
    const char* title;
  } cases[] = {{ui::kPcCheats, "Jedi Knight 2.5"}, {ui::kWalkthroughs, "Walk One"}, {ui::kConsole, "Zelda"}};
  for (const Case& c : cases) {
    Select(c.page, c.title);
    // Filled while the form is open and checked after Send has returned, when the form can no
    // longer be asked.
    QString title, status, subject, caption;
    QString noEmail;
    bool stillOpen = false;
    QSize size;
    Send(c.page, [&](ui::Tsend& f) {
      title = f.Edit3().text();
      status = f.StatusPanel().text();
      subject = f.Edit2().text();
      caption = f.windowTitle();
      size = f.size();
      EXPECT_TRUE(f.Edit3().isReadOnly());
      EXPECT_TRUE(f.Edit1().text().isEmpty());
      EXPECT_EQ(f.SendButton().toolTip(), QStringLiteral("Send to a friend"));
      EXPECT_EQ(f.CloseButton().toolTip(), QStringLiteral(" Close"));
      // Pressed with the address still empty: the form must report it, stay open, write no file
      // and start no mail client.
      f.SendButton().click();
      noEmail = f.StatusPanel().text();
      stillOpen = f.isVisible();
      f.CloseButton().click();
    });
    // The form's source number counts from 1, like the button names.
    EXPECT_EQ(ui::sendcheat::Quelle, int(c.page) + 1);
    EXPECT_EQ(title.toStdString(), c.title);
    EXPECT_EQ(status, QStringLiteral(" "));
    EXPECT_EQ(subject, QStringLiteral("New Cheat from Marnivale"));
    EXPECT_EQ(caption, QStringLiteral(" Send Cheat to a friend"));
    EXPECT_EQ(size, QSize(376, 253));
    EXPECT_EQ(noEmail, QStringLiteral(" No Email!"));
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(TxtFiles().empty());
    EXPECT_FALSE(fs::exists(client_ / "args"));
  }
}

TEST_F(SharingWindowTest, SendMailsTheRecordAsAFileNamedByItsTitle) {
  Select(ui::kPcCheats, "Jedi Knight 2.5");
  bool closed = false;
  Send(ui::kPcCheats, [&](ui::Tsend& f) {
    f.Edit1().setText(QStringLiteral("friend@x.example"));
    f.Edit2().setText(QStringLiteral("Look at this & more"));
    f.SendButton().click();
    closed = !f.isVisible();
    // Read inside the callback, where the form is already hidden but still exists.
    EXPECT_TRUE(f.Edit1().text().isEmpty());
  });
  EXPECT_TRUE(closed);
  // The part of the title after its last dot is taken as an extension and replaced: "Jedi Knight
  // 2.5" loses ".5" and gets ".txt".
  const fs::path file = folder_ / "Jedi Knight 2.txt";
  const std::vector<std::string> expected{"--utf8",
                                          "--subject",
                                          "Look at this & more",
                                          "--body",
                                          "Hi i found this Cheat\non Marnivale-DataBase 2007\nwww.site.example\n   \n   ",
                                          "--attach",
                                          file.string(),
                                          "mailto:friend@x.example"};
  // Compares the whole list, so order and number count too. The "&" and the line breaks must
  // arrive inside single arguments, untouched by a shell.
  EXPECT_EQ(ClientArgs(), expected);
  // The file was there while the mail client had it, written in the program's folder; it is
  // gone after the send.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(TxtFiles().empty());
  const std::string attached = ReadAll(client_ / "attached");
  std::string expectedFile = "Press F1\r\nthen F2\r\n";
  for (const std::string& l : app::MailFooterLines("www.site.example")) expectedFile += l + "\r\n";
  EXPECT_EQ(attached, expectedFile);
  // The file ends with a rule of 34 underscores and "\r\n", 34 + 2 = 36 bytes.
  EXPECT_EQ(attached.substr(attached.size() - 36), std::string(34, '_') + "\r\n");
}

TEST_F(SharingWindowTest, TitleCannotLeadTheFileOutOfTheFolder) {
  Select(ui::kPcCheats, "../../x");
  Send(ui::kPcCheats, [&](ui::Tsend& f) {
    EXPECT_EQ(f.Edit3().text(), QStringLiteral("../../x"));
    f.Edit1().setText(QStringLiteral("friend@x.example"));
    f.SendButton().click();
  });
  const std::vector<std::string> args = ClientArgs();
  // Guards the index below: the attachment's path is the seventh argument, right after "--attach".
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(fs::path(args[6]).parent_path(), folder_);
  // Without its slashes the title is "....x"; ".x" gives way to ".txt", which leaves three dots
  // and ".txt".
  EXPECT_EQ(fs::path(args[6]).filename(), "....txt");
  EXPECT_EQ(ReadAll(client_ / "attached").substr(0, 6), "dots\r\n");
  // Two levels up is where the title would lead if its "../../" were followed.
  EXPECT_FALSE(fs::exists(folder_.parent_path().parent_path() / ".txt"));
  EXPECT_FALSE(fs::exists(folder_.parent_path().parent_path() / "x.txt"));
  EXPECT_TRUE(TxtFiles().empty());
}

TEST_F(SharingWindowTest, WithoutAMailClientTheErrorShowsAndTheFileStillGoes) {
  app::ShareSettings share;
  share.mailClient = (client_ / "no-such-mailer").string();
  main_->SetShareSettings(share);
  Select(ui::kConsole, "Zelda");
  QString error, errorCaption;
  bool closed = false;
  Send(ui::kConsole, [&](ui::Tsend& f) {
    f.Edit1().setText(QStringLiteral("friend@x.example"));
    // Set up from within the send form's callback, before the click that raises the message box.
    // The send form is itself modal, but the cast to QMessageBox passes over it until the box is
    // active.
    OnModal<QMessageBox>([&](QMessageBox& box) {
      error = box.text();
      errorCaption = box.windowTitle();
      EXPECT_EQ(box.icon(), QMessageBox::Critical);
      // The file is written before the mail client is asked for.
      EXPECT_TRUE(fs::exists(folder_ / "Zelda.txt"));
      box.accept();
    });
    f.SendButton().click();
    // The form closes after a failed send as well, once the message box is dismissed.
    closed = !f.isVisible();
  });
  EXPECT_EQ(error, QStringLiteral("Error while trying to send email"));
  EXPECT_EQ(errorCaption, QStringLiteral("Error"));
  EXPECT_TRUE(closed);
  EXPECT_TRUE(TxtFiles().empty());
}

TEST_F(SharingWindowTest, SubmitAndLinkButtonsOpenTheirAddresses) {
  main_->BarButton(ui::kPageInfo).click();
  QApplication::processEvents();
  auto* combo = main_->findChild<QComboBox*>(QStringLiteral("ComboBox1"));
  auto* submit = main_->findChild<ui::TSpeedButton*>(QStringLiteral("SpeedButton14"));
  ASSERT_TRUE(combo && submit);
  // Pressed before anything is chosen in the combo box, which gives an empty subject; the second
  // press takes the chosen text, with its space encoded as "%20".
  submit->click();
  combo->setCurrentText(QStringLiteral("Proposol for..."));
  submit->click();
  EXPECT_EQ(opened_, (std::vector<std::string>{"mailto:hints@site.example?subject=",
                                               "mailto:hints@site.example?subject=Proposol%20for..."}));

  opened_.clear();
  main_->BarButton(ui::kPageLinks).click();
  QApplication::processEvents();
  // Buttons are searched for on this page only, so one with the same caption elsewhere in the
  // window cannot be picked.
  QWidget* page = main_->PageControl1().widget(ui::kPageLinks);
  struct Case {
    const char* caption;
    std::string address;
  } cases[] = {{"Marnivale", links_.productSite},
               {"Marnivale-Forum", links_.forum},
               {"Winsite", links_.winsite},
               {"Chip Online", links_.chipOnline},
               {"Submit a link ", "mailto:hints@site.example?subject=Submit%20a%20link.."}};
  for (const Case& c : cases) {
    ui::TSpeedButton* found = nullptr;
    for (auto* b : page->findChildren<ui::TSpeedButton*>())
      if (b->text() == QString::fromUtf8(c.caption)) found = b;
    ASSERT_TRUE(found) << c.caption;
    found->click();
    // Guards the call to back() below, which needs at least one opened address.
    ASSERT_FALSE(opened_.empty());
    EXPECT_EQ(opened_.back(), c.address) << c.caption;
  }
  // The eleven outside sites, each captioned with its domain.
  int sites = 0;
  for (const std::string& site : links_.hintSites)
    for (auto* b : page->findChildren<ui::TSpeedButton*>())
      if (b->text().toStdString() == site) {
        b->click();
        EXPECT_NE(opened_.back().find(site), std::string::npos);
        ++sites;
      }
  // Counts the buttons pressed, so a site without a button, or one with two, changes the total.
  EXPECT_EQ(sites, 11);
}

}  // namespace
