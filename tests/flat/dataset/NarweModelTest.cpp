// Random sequences of dataset operations (append, edit, delete, cancel, Locate, moves, RecNo,
// filter, index switches) on TNarwe, checked after every step against a plain model: what a
// walk shows, RecordCount, RecNo and the memo of the current record. The table is closed and
// opened again now and then, so what was written must also be what the files hold.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "flat/dataset/Narwe.h"
#include "flat/usNarweConst.h"
#include "flat/usNarweCreate.h"
#include "platform/Text.h"

namespace flat {
namespace {

namespace fs = std::filesystem;
using platform::Variant;

// The title is missing here because it is the map key in rows_; an edit in the test changes only
// these two values and never the key.
struct Row {
  int nr;
  std::string memo;
};

// The test parameter seeds the random sequence and also goes into the folder name with the process
// id, so runs for different seeds never share table files.
class NarweModel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("narwe_model_" + std::to_string(::getpid()) + "_" + std::to_string(GetParam()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    TTableSchema schema;
    TFieldSchema titel, nr, text;
    titel.Name = "Titel";
    titel.Type = 'S';
    titel.Size = 11;
    nr.Name = "Nr";
    nr.Type = 'I';
    text.Name = "Text";
    text.Type = 'M';
    schema.Fields = {titel, nr, text};
    TIndexSchema p, ci;
    p.Name = "Primary";
    p.Fields = {"Titel"};
    ci.Name = "NoCase";
    ci.Fields = {"Titel"};
    ci.CaseInsensitive = true;
    schema.Indexes = {p, ci};
    schema.BlobBlockSize = 48;  // memos of a few blocks
    table_ = (dir_ / "m.nwt").string();
    CreateTable(table_, schema);
    ds_.SetTableName(table_);
    ds_.Open();
  }
  void TearDown() override {
    ds_.Close();
    fs::remove_all(dir_);
  }

  // Titles in the order of the current index, filter applied.
  std::vector<std::string> Expected() const {
    // rows_ is a std::map, so iterating it already gives byte order of the titles, which is the
    // order expected from the Primary index.
    std::vector<std::string> out;
    for (const auto& [t, row] : rows_)
      if (!filtered_ || row.nr % 2 == 0) out.push_back(t);
    // Titles equal apart from case must keep their byte order, hence the stable sort: AC, Ab, aB
    // in the map becomes Ab, aB, AC.
    if (noCase_)
      std::stable_sort(out.begin(), out.end(),
                       [](const std::string& a, const std::string& b) {
                         return platform::AsciiUpper(a) < platform::AsciiUpper(b);
                       });
    return out;
  }
  // Positions count every record of the order, the filter's rejects too.
  int PositionOf(const std::string& t) const {
    // With Aa (nr 1) and Bb (nr 2) and the filter on, Bb is the first title shown but its position
    // is 2. The caller must pass a title the model holds; an unknown one would yield the count
    // plus one.
    std::vector<std::string> all;
    for (const auto& [k, row] : rows_) all.push_back(k);
    if (noCase_)
      std::stable_sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
        return platform::AsciiUpper(a) < platform::AsciiUpper(b);
      });
    return int(std::find(all.begin(), all.end(), t) - all.begin()) + 1;
  }
  std::string Titel() { return ds_.FieldByName("Titel").AsString(); }

  // Most operations leave open which record becomes current, so this takes whatever record the
  // dataset shows and compares its values with the model's row of that title. The ASSERT also
  // keeps rows_[t] from adding an empty row for an unknown title.
  void Check(const std::string& what) {
    const auto expected = Expected();
    EXPECT_EQ(ds_.RecordCount(), int(expected.size())) << what;
    if (!ds_.IsEmpty()) {
      const std::string t = Titel();
      ASSERT_TRUE(rows_.count(t)) << what << ": current " << t << " is not in the table";
      EXPECT_EQ(ds_.FieldByName("Text").AsString(), rows_[t].memo) << what << " memo of " << t;
      EXPECT_EQ(ds_.FieldByName("Nr").AsInteger(), rows_[t].nr) << what;
      EXPECT_EQ(ds_.RecNo(), PositionOf(t)) << what << " at " << t;
    } else {
      EXPECT_TRUE(expected.empty()) << what << ": the dataset shows no record";
    }
  }
  void CheckWalk(const std::string& what) {
    std::vector<std::string> walked;
    ds_.First();
    // The size bound ends a walk that never reaches Eof after one title too many, so it fails the
    // comparison instead of hanging.
    while (!ds_.Eof() && walked.size() <= rows_.size()) {
      walked.push_back(Titel());
      ds_.Next();
    }
    ASSERT_EQ(walked, Expected()) << what;
  }

  fs::path dir_;
  std::string table_;
  TNarwe ds_;
  std::map<std::string, Row> rows_;
  bool filtered_ = false;
  bool noCase_ = false;
};

TEST_P(NarweModel, RandomOperationsAgreeWithTheModel) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  // Two letters from A to E in either case give only 100 titles, so duplicates and titles
  // differing only in case turn up often.
  auto title = [&] {
    std::string t;
    for (int i = 0; i < 2; ++i) t += char((rng() % 2 ? 'a' : 'A') + rng() % 5);
    return t;
  };
  auto memo = [&] { return rng() % 4 == 0 ? std::string() : std::string(rng() % 150, char('a' + rng() % 26)); };
  for (int step = 0; step < 250; ++step) {
    const int op = int(rng() % 100);
    std::string what = "step " + std::to_string(step) + " op " + std::to_string(op);
    if (op < 30) {  // append, sometimes cancelled
      const std::string t = title(), m = memo();
      const int nr = int(rng() % 10);
      what += " append " + t;
      ds_.Append();
      ds_.FieldByName("Titel").SetAsString(t);
      ds_.FieldByName("Nr").SetAsInteger(nr);
      ds_.FieldByName("Text").SetAsString(m);
      // A cancelled append leaves rows_ alone, so the Check at the end of the step shows whether
      // anything was written.
      if (rng() % 5 == 0) {
        ds_.Cancel();
      } else if (rows_.count(t)) {
        EXPECT_THROW(ds_.Post(), EDuplicateKeyError) << what;
        ds_.Cancel();
      } else {
        ds_.Post();
        rows_[t] = {nr, m};
        // An odd number is hidden while the filter is on, so the cursor cannot stay on the new
        // record then.
        if (!filtered_ || nr % 2 == 0) {
          EXPECT_EQ(Titel(), t) << what;
        }
      }
    } else if (op < 45) {  // edit the memo and number, sometimes cancelled
      if (ds_.IsEmpty()) continue;
      const std::string t = Titel(), m = memo();
      const int nr = int(rng() % 10);
      what += " edit " + t;
      ds_.Edit();
      ds_.FieldByName("Nr").SetAsInteger(nr);
      ds_.FieldByName("Text").SetAsString(m);
      if (rng() % 4 == 0) {
        ds_.Cancel();
      } else {
        // The new number may be odd while the filter is on; the record then leaves the view and
        // Check expects one title fewer.
        ds_.Post();
        rows_[t] = {nr, m};
      }
    } else if (op < 55) {  // delete
      if (ds_.IsEmpty()) continue;
      what += " delete " + Titel();
      // The title has to be read before Delete, which moves the cursor to another record.
      rows_.erase(Titel());
      ds_.Delete();
    } else if (op < 70) {  // moves
      switch (rng() % 5) {
        case 0: ds_.First(); break;
        case 1: ds_.Last(); break;
        case 2: ds_.Next(); break;
        case 3: ds_.Prior(); break;
        default:
          // Positions count hidden records too, so a random one could name a record the filter
          // rejects; hence only unfiltered. The test for an empty model also keeps the modulo from
          // dividing by zero.
          if (!filtered_ && !rows_.empty()) ds_.SetRecNo(1 + int(rng() % rows_.size()));
      }
    } else if (op < 82) {  // the search box
      std::string prefix = title().substr(0, 1 + rng() % 2);
      what += " locate " + prefix;
      const int before = ds_.IsEmpty() ? -1 : ds_.RecNo();
      // Through the case-insensitive index: the first visible title carrying the prefix.
      auto candidates = Expected();
      // Sorted this way whichever index is current: with AB and Aa under Primary, AB comes first,
      // but a search for "a" must land on Aa.
      std::stable_sort(candidates.begin(), candidates.end(), [](const std::string& a, const std::string& b) {
        return platform::AsciiUpper(a) < platform::AsciiUpper(b);
      });
      std::string first;
      for (const auto& t : candidates)
        if (platform::AsciiUpper(t).rfind(platform::AsciiUpper(prefix), 0) == 0) {
          first = t;
          break;
        }
      const bool found = ds_.Locate("TITEL", Variant(prefix), platform::loCaseInsensitivePartialKey);
      EXPECT_EQ(found, !first.empty()) << what;
      if (found) {
        EXPECT_EQ(Titel(), first) << what;
      } else if (before > 0) {
        EXPECT_EQ(ds_.RecNo(), before) << what;
      }
    } else if (op < 90) {  // filter on even numbers, or off
      filtered_ = !filtered_;
      // Numbers are drawn from 0 to 9, so these five values are exactly the even ones that
      // Expected tests with the modulo.
      ds_.SetFilter("Nr = 0 OR Nr = 2 OR Nr = 4 OR Nr = 6 OR Nr = 8");
      ds_.SetFiltered(filtered_);
    } else if (op < 95) {  // index switch
      noCase_ = !noCase_;
      ds_.SetIndexName(noCase_ ? "NoCase" : "Primary");
    } else {  // close and open again
      // Neither the filter nor the index is set again after opening, and the model keeps its
      // flags, so both settings must survive Close.
      ds_.Close();
      ds_.Open();
      what += " reopen";
    }
    Check(what);
    // A walk leaves the cursor at the end of the view; after every step it would make each
    // following operation start there.
    if (step % 10 == 0 || op >= 95) CheckWalk(what);
    // A failed ASSERT inside Check or CheckWalk returns only from that helper, so the loop has to
    // be stopped here.
    if (HasFatalFailure()) return;
  }
}

// Each value is a separate test of up to 250 checked steps; a failure can be repeated by running
// its seed alone.
INSTANTIATE_TEST_SUITE_P(Seeds, NarweModel, ::testing::Values(11, 12, 13, 14, 15, 16));

}  // namespace
}  // namespace flat
