// A made-up issue in a fresh folder: the three issue tables with the given records, shaped as
// the shipped ones (title, memo, date, page; the console table also system and kind). The
// working folder is the issue's folder while the fixture lives, as the program sets it.
#pragma once

#include <QDir>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "flat/dataset/Narwe.h"
#include "flat/usNarweCreate.h"

namespace uitest {

struct Record {
  std::string title;
  std::string text;    // Windows-1252
  std::string system;  // console records only
};

class IssueFixture {
 public:
  IssueFixture(const std::vector<Record>& pc, const std::vector<Record>& walks, const std::vector<Record>& console) {
    static int serial = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("marnivale_ui_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(dir_);
    Make("News.nwt", pc, false);
    Make("walks.nwt", walks, false);
    Make("kons.nwt", console, true);
    oldDir_ = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(dir_.string()));
  }
  ~IssueFixture() {
    QDir::setCurrent(oldDir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  void Make(const std::string& name, const std::vector<Record>& records, bool console) {
    flat::TTableSchema schema;
    schema.Fields = {flat::FieldSchema("Titel", 'S', 81), flat::FieldSchema("Text", 'M'),
                     flat::FieldSchema("Date", 'D'), flat::FieldSchema("Seite", 'S', 31)};
    flat::TIndexSchema primary, noCase;
    primary.Name = "Primary";
    primary.Fields = {"Titel"};
    noCase.Name = "TitelNoCase";
    noCase.Fields = {"Titel"};
    noCase.CaseInsensitive = true;
    if (console) {
      schema.Fields.push_back(flat::FieldSchema("System", 'S', 31));
      schema.Fields.push_back(flat::FieldSchema("art", 'S', 31));
      primary.Fields.push_back("System");
    }
    schema.Indexes = {primary, noCase};
    schema.BlobBlockSize = 512;
    const std::string path = (dir_ / name).string();
    flat::CreateTable(path, schema);
    flat::TNarwe ds;
    ds.SetTableName(path);
    ds.Open();
    for (const Record& r : records) {
      ds.Append();
      ds.FieldByName("Titel").SetAsString(r.title);
      ds.FieldByName("Text").SetAsString(r.text);
      ds.FieldByName("Date").SetAsDateTime(39700);
      ds.FieldByName("Seite").SetAsString("1");
      if (console) ds.FieldByName("System").SetAsString(r.system);
      ds.Post();
    }
  }

  std::filesystem::path dir_;
  QString oldDir_;
};

}  // namespace uitest
