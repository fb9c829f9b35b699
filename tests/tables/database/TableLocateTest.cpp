// Locate through an index must answer what a walk of the view finds: the first record in view
// order whose key fields match (NULL only NULL, text by the collation with the case and partial
// switches, numbers exactly) and that the filters let through. The reference here walks the
// dataset and compares values itself; the data mixes case variants, accented letters, prefixes,
// duplicates, NULLs and empty texts, seen in the order of every index, filtered and not, before
// and after changes made through this dataset and through another one on the same table.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tables/KvtFieldValue.h"
#include "tables/KvtLocateSearch.h"
#include "tables/KvtStrFunc.h"
#include "tables/KvtTable.h"
#include "tests/container/TempDir.h"

namespace kvt {
namespace {

using namespace platform;
using ksfs::testing::TempDir;

// Windows-1252 texts: e acute, E acute, e grave, sharp s, y diaeresis.
const std::vector<std::optional<std::string>> kTitles = {
    "abc", "ABC", "Abc", "aBc", "ab", "abcd", "a", "b", "B", "\xE9", "\xC9", "e", "E", "\xE8" "a", "\xC9" "a",
    "ea", "abc ", "zz", "Zz", "\xDF", "ss", "SS", "\xFF", std::nullopt};
const std::vector<std::optional<std::string>> kSystems = {"PC", "pc", "PS2", std::nullopt};

struct Row {
  std::int64_t id;
  std::optional<std::string> titel, system;
  std::optional<std::int64_t> wert;
};

std::optional<std::string> TextOf(TField& f) {
  if (f.IsNull()) return std::nullopt;
  return f.AsString();
}

class TableLocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.File("locate.edb");
    TKorvelTable t;
    Bind(t);
    t.CreateFieldDefs() = {{"ID", ftAutoInc, 0, false},
                           {"Titel", ftString, 20, false},
                           {"System", ftString, 10, false},
                           {"Wert", ftInteger, 0, false}};
    // Name, fields, case-insensitive fields, descending fields, options.
    t.CreateIndexDefs() = {{"TitelCI", "Titel", "Titel", "", 0},
                           {"TitelSystem", "Titel;System", "", "", 0},
                           {"SystemTitelDesc", "System;Titel", "System;Titel", "Titel", 0},
                           {"WertDesc", "Wert", "", "Wert", 0},
                           {"TitelCS", "Titel", "", "", 0}};
    t.CreateTable();
  }
  void Bind(TKorvelDataset& ds) {
    ds.SetDatabaseFileName(file_);
    ds.SetTableName("cheat");
  }
  std::unique_ptr<TKorvelTable> Open() {
    auto t = std::make_unique<TKorvelTable>();
    Bind(*t);
    t->Open();
    return t;
  }
  static void Set(TField& f, const std::optional<std::string>& v) {
    if (v) f.SetAsString(*v);
    else f.Clear();
  }
  void AddRandom(TKorvelDataset& ds, int count) {
    for (int i = 0; i < count; ++i) {
      ds.Append();
      Set(ds.FieldByName("Titel"), kTitles[rng_() % kTitles.size()]);
      Set(ds.FieldByName("System"), kSystems[rng_() % kSystems.size()]);
      if (rng_() % 5) ds.FieldByName("Wert").SetAsInteger(std::int64_t(rng_() % 6));
      ds.Post();
    }
  }
  // The view as a walk shows it.
  static std::vector<Row> Walk(TKorvelDataset& ds) {
    std::vector<Row> rows;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      Row r{ds.FieldByName("ID").AsInteger(), TextOf(ds.FieldByName("Titel")), TextOf(ds.FieldByName("System")),
            std::nullopt};
      if (!ds.FieldByName("Wert").IsNull()) r.wert = ds.FieldByName("Wert").AsInteger();
      rows.push_back(r);
    }
    return rows;
  }
  static std::vector<std::int64_t> Ids(const std::vector<Row>& rows) {
    std::vector<std::int64_t> ids;
    for (const Row& r : rows) ids.push_back(r.id);
    return ids;
  }
  static int RecNoIn(const std::vector<std::int64_t>& ids, std::int64_t id) {
    return int(std::find(ids.begin(), ids.end(), id) - ids.begin()) + 1;
  }
  static bool TextMatches(const std::optional<std::string>& value, const std::optional<std::string>& search,
                          TLocateOptions o) {
    if (!value || !search) return !value && !search;
    const TKvtCollation& c = KvtCollation();
    return o.PartialKey ? c.CompareN(*value, *search, search->size(), o.CaseInsensitive) == 0
                        : c.Compare(*value, *search, o.CaseInsensitive) == 0;
  }
  // One search: the key field names and, per name, the value (nullopt: an empty text, which
  // searches for NULL).
  struct Search {
    std::string fields;
    std::vector<std::optional<std::string>> values;
  };
  static std::optional<std::int64_t> Expected(const std::vector<Row>& rows, const Search& s, TLocateOptions o) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= s.fields.size();) {
      const std::size_t semi = std::min(s.fields.find(';', at), s.fields.size());
      names.push_back(s.fields.substr(at, semi - at));
      at = semi + 1;
    }
    for (const Row& r : rows) {
      bool all = true;
      for (std::size_t i = 0; i < names.size() && all; ++i) {
        const std::optional<std::string>& v = s.values[i];
        if (KvtSameName(names[i], "Titel")) all = TextMatches(r.titel, v, o);
        else if (KvtSameName(names[i], "System")) all = TextMatches(r.system, v, o);
        else if (KvtSameName(names[i], "Wert")) all = v ? r.wert && *r.wert == std::stoll(*v) : !r.wert;
        else all = v && r.id == std::stoll(*v);
      }
      if (all) return r.id;
    }
    return std::nullopt;
  }
  static Variant ValuesOf(const Search& s) {
    auto one = [](const std::optional<std::string>& v) { return Variant(v ? *v : std::string()); };
    if (s.values.size() == 1) return one(s.values[0]);
    std::vector<Variant> items;
    for (const auto& v : s.values) items.push_back(one(v));
    return Variant(std::move(items));
  }
  std::vector<Search> Searches() {
    std::vector<Search> out;
    std::vector<std::optional<std::string>> texts = kTitles;
    for (const char* extra : {"A", "AB", "x", "\xC8", "S", "abcde"}) texts.push_back(std::string(extra));
    for (const auto& t : texts) {
      out.push_back({"Titel", {t}});
      out.push_back({"titel;system", {t, kSystems[rng_() % kSystems.size()]}});
      out.push_back({"System;Titel", {kSystems[rng_() % kSystems.size()], t}});
      out.push_back({"Titel;Wert", {t, std::to_string(rng_() % 6)}});
    }
    for (const auto& s : kSystems) out.push_back({"System", {s}});
    for (int w = 0; w < 6; ++w) out.push_back({"Wert", {std::to_string(w)}});
    out.push_back({"Wert", {std::nullopt}});
    for (int id : {1, 7, 30, 500}) out.push_back({"ID", {std::to_string(id)}});
    return out;
  }
  // Every search under every option against the walk; returns how many found a record.
  int CheckAll(TKorvelDataset& ds, const std::string& where) {
    const std::vector<Row> rows = Walk(ds);
    int found = 0;
    for (const Search& s : Searches()) {
      for (TLocateOptions o : {loNone, loCaseInsensitive, loPartialKey, loCaseInsensitivePartialKey}) {
        const std::optional<std::int64_t> expected = Expected(rows, s, o);
        ds.Last();
        const std::int64_t before = ds.IsEmpty() ? -1 : ds.FieldByName("ID").AsInteger();
        const bool got = ds.Locate(s.fields, ValuesOf(s), o);
        const std::int64_t at = ds.IsEmpty() ? -1 : ds.FieldByName("ID").AsInteger();
        const std::string what = where + ": " + s.fields + " " + (s.values[0] ? *s.values[0] : "<null>") +
                                 " ci=" + std::to_string(o.CaseInsensitive) + " partial=" +
                                 std::to_string(o.PartialKey);
        EXPECT_EQ(got, expected.has_value()) << what;
        EXPECT_EQ(at, expected ? *expected : before) << what;
        found += got;
      }
    }
    return found;
  }
  // The views in every order, unfiltered, with a filter expression and with a filter event.
  void CheckEveryView(TKorvelDataset& ds, const std::string& where) {
    for (const char* index : {"", "TitelCI", "TitelSystem", "SystemTitelDesc", "WertDesc", "TitelCS"}) {
      ds.SetIndexName(index);
      const std::string in = where + " index '" + index + "'";
      EXPECT_GT(CheckAll(ds, in), 0) << in;
      ds.SetFilter("Wert >= 2");
      ds.SetFiltered(true);
      CheckAll(ds, in + " expression filter");
      ds.SetFiltered(false);
      ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
        accept = d.FieldByName("Wert").IsNull() || d.FieldByName("Wert").AsInteger() % 2 == 1;
      });
      ds.SetFiltered(true);
      CheckAll(ds, in + " filter event");
      ds.SetFiltered(false);
      ds.SetOnFilterRecord(nullptr);
    }
    ds.SetIndexName("");
  }

  TempDir dir_;
  std::string file_;
  std::mt19937 rng_{18};
};

TEST_F(TableLocateTest, IndexedLocateFindsWhatTheWalkFinds) {
  auto t = Open();
  AddRandom(*t, 120);
  CheckEveryView(*t, "fresh");
}

TEST_F(TableLocateTest, AfterChangesThroughThisAndAnotherDataset) {
  auto t = Open();
  auto other = Open();
  AddRandom(*t, 80);
  t->SetIndexName("TitelSystem");
  t->Locate("Titel", Variant("abc"), loNone);
  // Through the other dataset: appends, an edit that moves a record, deletes (the last record
  // moves into the freed place).
  AddRandom(*other, 15);
  other->First();
  other->Edit();
  other->FieldByName("Titel").SetAsString("ABC");
  other->Post();
  other->SetRecNo(10);
  other->Delete();
  other->First();
  other->Delete();
  CheckEveryView(*t, "after the other dataset");
  // Through this dataset, in the order of each index: after every change the view (kept in
  // step, not made again) must be the one a dataset opened afresh shows, and the cursor on the
  // record it should be on.
  for (const char* index : {"", "TitelCI", "SystemTitelDesc", "WertDesc"}) {
    t->SetIndexName(index);
    const std::string in = std::string("index '") + index + "'";
    auto fresh = [&] {
      auto f = Open();
      f->SetIndexName(index);
      return Ids(Walk(*f));
    };
    for (int i = 0; i < 4; ++i) {
      AddRandom(*t, 1);
      const std::int64_t added = t->FieldByName("ID").AsInteger();
      EXPECT_EQ(Ids(Walk(*t)), fresh()) << in << " append";
      ASSERT_TRUE(t->Locate("ID", Variant(std::to_string(added)), loNone));
    }
    CheckAll(*t, in + " after appends");
    ASSERT_TRUE(t->Locate("Titel", Variant("b"), loCaseInsensitive));
    const std::int64_t edited = t->FieldByName("ID").AsInteger();
    t->Edit();
    t->FieldByName("Titel").SetAsString("aa");
    t->FieldByName("System").SetAsString("zz");
    t->FieldByName("Wert").SetAsInteger(5);
    t->Post();
    EXPECT_EQ(t->FieldByName("ID").AsInteger(), edited) << in;
    EXPECT_EQ(t->RecNo(), RecNoIn(fresh(), edited)) << in << " edit";
    EXPECT_EQ(Ids(Walk(*t)), fresh()) << in << " edit";
    CheckAll(*t, in + " after an edit");
    for (int recNo : {5, 1, 0}) {
      if (recNo) t->SetRecNo(recNo);
      else t->Last();
      const std::int64_t next = [&] {
        const std::vector<std::int64_t> ids = Ids(Walk(*t));
        const std::size_t at = recNo ? std::size_t(recNo - 1) : ids.size() - 1;
        return at + 1 < ids.size() ? ids[at + 1] : ids[at - 1];
      }();
      if (recNo) t->SetRecNo(recNo);
      else t->Last();
      t->Delete();
      EXPECT_EQ(t->FieldByName("ID").AsInteger(), next) << in << " delete at " << recNo;
      EXPECT_EQ(Ids(Walk(*t)), fresh()) << in << " delete at " << recNo;
    }
    CheckAll(*t, in + " after deletes");
  }
  CheckEveryView(*t, "after this dataset");
}

// A view kept in step with this dataset's own posts still notices the other dataset's changes.
TEST_F(TableLocateTest, ViewKeptInStepSeesTheOtherDatasetsChangesInBetween) {
  auto t = Open();
  auto other = Open();
  AddRandom(*t, 30);
  t->SetIndexName("TitelCI");
  other->SetIndexName("WertDesc");
  for (int round = 0; round < 6; ++round) {
    // The other dataset's change falls between this dataset's read and its post, the cursor
    // never leaving the record (an edit), or its append.
    t->SetRecNo(3 + round);
    if (round % 2) t->Edit();
    else t->Append();
    t->FieldByName("Titel").SetAsString(round % 2 ? "ABc" : "abd");
    if (round % 3 == 0) AddRandom(*other, 1);
    if (round % 3 == 1) {
      other->First();
      other->Edit();
      other->FieldByName("Titel").SetAsString(round % 2 ? "zz" : "a");
      other->Post();
    }
    if (round % 3 == 2) {
      other->Last();
      other->Delete();
    }
    t->Post();
    auto fresh = Open();
    fresh->SetIndexName("TitelCI");
    EXPECT_EQ(Ids(Walk(*t)), Ids(Walk(*fresh))) << "round " << round;
    const std::int64_t id = t->FieldByName("ID").AsInteger();
    ASSERT_TRUE(t->Locate("ID", Variant(std::to_string(id)), loNone));
    CheckAll(*t, "round " + std::to_string(round));
  }
}

// Under a filter expression an append that the index puts last joins the view's end when the
// filter lets it through; anywhere else in the order the view is made again.
TEST_F(TableLocateTest, FilteredViewFollowsAppends) {
  auto t = Open();
  AddRandom(*t, 20);
  for (const char* index : {"", "TitelCI"}) {
    t->SetIndexName(index);
    t->SetFilter("Wert >= 3");
    t->SetFiltered(true);
    for (int i = 0; i < 8; ++i) {
      t->Append();
      t->FieldByName("Titel").SetAsString(i % 2 ? "b" : "ab");
      t->FieldByName("Wert").SetAsInteger(i % 5);
      const std::int64_t id = t->FieldByName("ID").AsInteger();
      t->Post();
      const std::int64_t at = t->FieldByName("ID").AsInteger();
      auto fresh = Open();
      fresh->SetIndexName(index);
      fresh->SetFilter("Wert >= 3");
      fresh->SetFiltered(true);
      const std::vector<std::int64_t> expected = Ids(Walk(*fresh));
      EXPECT_EQ(t->RecordCount(), int(expected.size())) << index << " " << i;
      // The cursor stays on a record the filter lets through, and goes to the first otherwise.
      EXPECT_EQ(at, i % 5 >= 3 ? id : expected.front()) << index << " " << i;
      EXPECT_EQ(Ids(Walk(*t)), expected) << index << " " << i;
      CheckAll(*t, std::string("filtered, index '") + index + "'");
    }
    t->SetFiltered(false);
  }
}

// The candidates an index gives are one stretch of it, holding every match.
TEST_F(TableLocateTest, IndexCandidatesAreOneStretchHoldingEveryMatch) {
  auto t = Open();
  AddRandom(*t, 150);
  TKorvelDataManager& dm = *t->DataManager();
  const TKvtIndexSet& indexes = dm.Indexes();
  const RecordLayout& l = dm.Layout();
  const TKvtCollation& c = KvtCollation();
  int served = 0;
  for (const auto& titel : kTitles) {
    for (const char* system : {"PC", "pc", ""}) {
      std::vector<std::uint8_t> search(std::size_t(l.RecordSize()), 0);
      InitNewRecord(search, l, 0);
      if (titel) SetStringField(search.data(), l, 0, *titel);
      if (*system) SetStringField(search.data(), l, 1, system);
      for (TLocateOptions o : {loNone, loCaseInsensitive, loPartialKey, loCaseInsensitivePartialKey}) {
        const TKvtLocateRule rule{o.CaseInsensitive, o.PartialKey};
        for (const std::vector<TKvtLocateKey>& keys :
             {std::vector<TKvtLocateKey>{{0, ftString}}, std::vector<TKvtLocateKey>{{0, ftString}, {1, ftString}},
              std::vector<TKvtLocateKey>{{1, ftString}, {2, ftInteger}, {0, ftString}}}) {
          for (std::int32_t i = 0; i < indexes.Count(); ++i) {
            const TKvtIndex& index = indexes.Index(i);
            const std::size_t segments = KvtIndexServesLocate(index, keys, rule, c);
            if (segments == 0) continue;
            ++served;
            int previous = -1;
            bool inStretch = false, stretchEnded = false;
            for (std::int32_t phys : index.Records) {
              const std::uint8_t* rec = dm.RecordPointer(phys);
              const int narrow = KvtLocateNarrow(index, segments, rec, search.data(), rule, c);
              const int sign = narrow < 0 ? -1 : narrow > 0 ? 1 : 0;
              EXPECT_GE(sign, previous) << index.Header.Name;
              previous = sign;
              if (sign == 0) {
                EXPECT_FALSE(stretchEnded) << index.Header.Name;
                inStretch = true;
              } else if (inStretch) {
                stretchEnded = true;
              }
              if (KvtLocateMatches(rec, search.data(), l, keys, rule, c)) EXPECT_EQ(sign, 0) << index.Header.Name;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(served, 0);
  // A case-insensitive search is not served by an index that keeps case.
  const TKvtIndex& cs = indexes.Index(indexes.IndexPosition("TitelCS"));
  const std::vector<TKvtLocateKey> titel{{0, ftString}};
  EXPECT_EQ(KvtIndexServesLocate(cs, titel, {false, false}, c), 1u);
  EXPECT_EQ(KvtIndexServesLocate(cs, titel, {true, false}, c), 0u);
  // The leading segments that are keys serve, up to the first that is not.
  const TKvtIndex& ts = indexes.Index(indexes.IndexPosition("TitelSystem"));
  const std::vector<TKvtLocateKey> system{{1, ftString}}, titelWert{{0, ftString}, {2, ftInteger}},
      systemTitel{{1, ftString}, {0, ftString}};
  EXPECT_EQ(KvtIndexServesLocate(ts, system, {false, false}, c), 0u);
  EXPECT_EQ(KvtIndexServesLocate(ts, titelWert, {false, false}, c), 1u);
  EXPECT_EQ(KvtIndexServesLocate(ts, systemTitel, {false, true}, c), 2u);
  EXPECT_EQ(KvtIndexServesLocate(ts, systemTitel, {true, false}, c), 0u);
}

}  // namespace
}  // namespace kvt
