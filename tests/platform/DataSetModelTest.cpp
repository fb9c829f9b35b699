// Random operation sequences on the in-memory dataset, checked after every step against a
// plain model of the table and the cursor: catches the base losing track of the engine's
// cursor (after failed moves, cancelled inserts, deletes, searches).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "MemoryDataSet.h"

using namespace platform;
using testing_ds::MemoryDataSet;

namespace {

// cur is a zero-based index, or -1 when there are no rows. rows and uids run in parallel, so an
// insert or erase has to touch both at the same index, or bookmarks would be checked against the
// wrong record.
struct Model {
  std::vector<std::string> rows;
  std::vector<int> uids;  // which record each row is, whatever its title became
  int cur = -1;
  bool bof = true, eof = true;

  int n() const { return int(rows.size()); }
  // Both flags are cleared as soon as there is a row, even if the cursor sits on the first or last
  // one. Deleting the last of three rows leaves cur at 2 with two rows, and the clamp brings it to
  // 1.
  void Settle() {  // after a post, cancel or delete: on a record, or empty
    if (rows.empty()) {
      cur = -1;
      bof = eof = true;
    } else {
      cur = std::clamp(cur, 0, n() - 1);
      bof = eof = false;
    }
  }
};

TEST(DataSetModel, RandomOperationsKeepCursorAndRecordsInStep) {
  MemoryDataSet ds({{"Titel", ftString, 12, false, 1}});
  ds.Open();
  Model m;
  // The fixed seed makes a failing run repeat with the same steps, so the step number in a message
  // is enough to find it again.
  std::mt19937 rng(20080901);
  int serial = 0;
  // Each bookmark is paired with a uid, because an edit changes the title and an insert or delete
  // shifts the index.
  std::vector<std::pair<TBookmark, int>> marks;
  auto title = [&] { return ds.FieldByName("Titel").AsString(); };

  for (int step = 0; step < 3000; ++step) {
    const int op = int(rng() % 12);
    std::string what;
    switch (op) {
      case 0:
        what = "First";
        ds.First();
        m.cur = m.rows.empty() ? -1 : 0;
        m.bof = true;
        m.eof = m.rows.empty();
        break;
      case 1:
        what = "Last";
        ds.Last();
        m.cur = m.n() - 1;
        m.eof = true;
        m.bof = m.rows.empty();
        break;
      case 2:
      case 3:
        what = "Next";
        ds.Next();
        // Reaching the end takes one Next more than reaching the last row: cur stays put and only
        // eof turns true. With a single row, First followed by Next gives bof false and eof true.
        if (!m.eof) {
          m.bof = false;
          if (m.cur + 1 < m.n())
            ++m.cur;
          else
            m.eof = true;
        }
        break;
      case 4:
        what = "Prior";
        ds.Prior();
        if (!m.bof) {
          m.eof = false;
          if (m.cur > 0)
            --m.cur;
          else
            m.bof = true;
        }
        break;
      case 5: {
        const std::string t = "r" + std::to_string(++serial);
        what = "Append " + t;
        ds.Append();
        ds.FieldByName("Titel").SetAsString(t);
        // About a quarter of the new records are cancelled. The model then keeps the index from
        // before the Append, but Settle still clears flags left by an earlier First or Last.
        if (rng() % 4 == 0) {
          ds.Cancel();
          m.Settle();
        } else {
          ds.Post();
          m.rows.push_back(t);
          m.uids.push_back(serial);
          m.cur = m.n() - 1;
          m.Settle();
        }
        break;
      }
      case 6: {
        const std::string t = "r" + std::to_string(++serial);
        what = "Insert " + t;
        ds.Insert();
        ds.FieldByName("Titel").SetAsString(t);
        if (rng() % 4 == 0) {
          ds.Cancel();
          m.Settle();
        } else {
          ds.Post();
          // The new row takes the index of the current one and pushes that down: with cur 2 it
          // lands at 2 and the old row moves to 3. On an empty table cur is -1, hence the max.
          const int at = std::max(m.cur, 0);
          m.rows.insert(m.rows.begin() + at, t);
          m.uids.insert(m.uids.begin() + at, serial);
          m.cur = at;
          m.Settle();
        }
        break;
      }
      case 7:
        if (m.rows.empty()) break;
        what = "Edit";
        ds.Edit();
        ds.FieldByName("Titel").SetAsString("e" + std::to_string(++serial));
        if (rng() % 3 == 0) {
          ds.Cancel();
        } else {
          ds.Post();
          // Only the title changes; the uid stays, so bookmarks set before the edit must still
          // lead here.
          m.rows[std::size_t(m.cur)] = "e" + std::to_string(serial);
        }
        m.Settle();
        break;
      case 8:
        if (m.rows.empty() || rng() % 2) break;
        what = "Delete";
        ds.Delete();
        m.rows.erase(m.rows.begin() + m.cur);
        m.uids.erase(m.uids.begin() + m.cur);
        m.Settle();
        break;
      case 9:
        what = "Bookmark";
        // Marks are kept after their record is deleted, so a later pick may hit a dead one.
        // GotoBookmark must then throw, and the checks below confirm that the cursor stayed.
        if (!ds.IsEmpty()) marks.emplace_back(ds.GetBookmark(), m.uids[std::size_t(m.cur)]);
        if (!marks.empty()) {
          const auto& [b, uid] = marks[rng() % marks.size()];
          const auto it = std::find(m.uids.begin(), m.uids.end(), uid);
          if (it != m.uids.end()) {
            ds.GotoBookmark(b);
            m.cur = int(it - m.uids.begin());
            m.Settle();
          } else {
            EXPECT_THROW(ds.GotoBookmark(b), EDatabaseError);
          }
        }
        break;
      case 10: {
        const std::string t =
            rng() % 4 == 0 ? "none" : (m.rows.empty() ? "none" : m.rows[rng() % m.rows.size()]);
        what = "Locate " + t;
        const bool found = ds.Locate("titel", t, loNone);
        const auto it = std::find(m.rows.begin(), m.rows.end(), t);
        // Titles carry a unique serial, so a match is the only one, and "none" matches nothing. A
        // failed search leaves the model alone, flags included.
        EXPECT_EQ(found, it != m.rows.end());
        if (found) {
          m.cur = int(it - m.rows.begin());
          m.Settle();
        }
        break;
      }
      case 11: {
        const int to = m.rows.empty() ? 1 : int(rng() % m.rows.size()) + 1;
        what = "RecNo " + std::to_string(to);
        ds.SetRecNo(to);
        // Going to the current record number changes nothing, so eof set by Last survives it.
        if (!m.rows.empty() && to - 1 != m.cur) {
          m.cur = to - 1;
          m.Settle();
        }
        break;
      }
    }
    // The first mismatch ends the test, since later steps would only repeat it.
    ASSERT_EQ(ds.State(), dsBrowse) << what;
    ASSERT_EQ(ds.RecordCount(), m.n()) << step << " " << what;
    ASSERT_EQ(ds.RecNo(), m.cur < 0 ? -1 : m.cur + 1) << step << " " << what;
    ASSERT_EQ(title(), m.cur < 0 ? "" : m.rows[std::size_t(m.cur)]) << step << " " << what;
    ASSERT_EQ(ds.Eof(), m.eof) << step << " " << what;
    ASSERT_EQ(ds.Bof(), m.bof) << step << " " << what;
  }
}

}  // namespace
