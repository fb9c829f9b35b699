// The grid's model over a dataset: rows are the records in order, wherever the views read,
// and reading them never moves the cursor under the other views of the source.
#include <gtest/gtest.h>

#include <QTableView>

#include "IssueFixture.h"
#include "app/ui/DataSetModel.h"
#include "platform/DataSource.h"

namespace {

struct CountingLink : platform::TDataLink {
  int scrolled = 0, changed = 0;
  void DataSetScrolled() override { ++scrolled; }
  void DataSetChanged() override { ++changed; }
};

TEST(DataSetModel, RowsAreRecordsAndReadingLeavesTheCursor) {
  std::vector<uitest::Record> records;
  for (int i = 0; i < 1000; ++i) records.push_back({"Title " + std::to_string(100000 + i), "t", ""});
  uitest::IssueFixture issue(records, {}, {});
  flat::TNarwe ds;
  ds.SetTableName("News.nwt");
  ds.Open();
  platform::TDataSource source(&ds);
  ui::TDataSetModel model({{"Titel", QStringLiteral("T"), 100}});
  model.SetDataSource(&source);
  CountingLink other;
  other.SetDataSource(&source);
  ASSERT_EQ(model.rowCount(), 1000);
  ds.SetRecNo(500);
  other.scrolled = other.changed = 0;
  // Rows far apart, backwards and forwards, across the model's windows.
  for (int row : {0, 999, 1, 998, 500, 127, 128, 129, 700, 3}) {
    EXPECT_EQ(model.index(row, 0).data().toString().toStdString(), "Title " + std::to_string(100000 + row));
    EXPECT_EQ(ds.RecNo(), 500);
  }
  EXPECT_EQ(model.index(0, 1).data(), QVariant());
  EXPECT_EQ(model.index(1000, 0).data(), QVariant());
  // The other views may hear that records were read, never that the cursor moved.
  EXPECT_EQ(other.scrolled, 0);
  EXPECT_EQ(model.CurrentRow(), 499);
  other.scrolled = other.changed = 0;
  model.MoveTo(41);
  EXPECT_EQ(ds.RecNo(), 42);
  EXPECT_EQ(model.CurrentRow(), 41);
  EXPECT_EQ(other.scrolled + other.changed, 1);
  // A new record: one more row, readable at the end.
  ds.AppendRecord({platform::Variant("Title 999999")});
  EXPECT_EQ(model.rowCount(), 1001);
  EXPECT_EQ(model.index(1000, 0).data().toString(), QStringLiteral("Title 999999"));
  ds.Close();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.CurrentRow(), -1);
}

}  // namespace
