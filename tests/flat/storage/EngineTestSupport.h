// A cheat-shaped table built with the table creator, and helpers that write and read its
// records through the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FlatTestUtil.h"
#include "flat/usNarweCreate.h"
#include "flat/usNarweEng.h"

namespace flat::test {

// The enumerators are positions in the Fields list of CheatTable, and StageRow and ReadRow hand
// them to FieldDesc, so both orders must change together.
enum CheatField { fTitel = 0, fText, fDatum, fSeite, fNr, fWert, fZahl };

inline TTableSchema CheatTable(double version = 4.0, std::int32_t blobBlock = 256) {
  TTableSchema s;
  s.FormatVersion = version;
  s.Fields = {FieldSchema("Titel", 'S', 81), FieldSchema("Text", 'M'), FieldSchema("Datum", 'D'),
              FieldSchema("Seite", 'S', 31), FieldSchema("Nr", 'A'),   FieldSchema("Wert", 'R'),
              FieldSchema("Zahl", 'I')};
  s.Indexes = {{"Primary", {"Titel"}}};
  // The extra index shifts the numbers used by Walk: ByZahl is index 2 from version 4.0 on, but
  // index 1 below it.
  if (version >= 4.0) s.Indexes.push_back({"TitelNoCase", {"Titel"}, false, true});
  s.Indexes.push_back({"ByZahl", {"Zahl"}});
  s.BlobBlockSize = blobBlock;
  return s;
}

struct Row {
  std::string title;
  std::string memo;
  std::int32_t zahl = 0;
  bool operator==(const Row&) const = default;
};

// Puts a row into work buffer 0 as the dataset would before posting.
inline void StageRow(TnrwDBEng& e, const Row& r, bool fresh) {
  std::uint8_t* w = e.Work(TnrwRecMgr::wbCurrent);
  if (fresh) {
    // Fields that Row does not carry, such as Datum or Wert, are thus stored as zero bytes instead
    // of leftovers from the previous record.
    std::memset(w, 0, std::size_t(e.RecordLength()));
    e.ResetBlobCaches();
  }
  SetFieldString(w, fTitel, e.FieldDesc(fTitel), r.title);
  SetFieldInt32(w, fZahl, e.FieldDesc(fZahl), r.zahl);
  // A fresh row has no record number yet, hence -1; an edit names the current record.
  TBlob* b = e.LoadBlobCache(fText, w, fresh ? -1 : e.CurrentRecord());
  ASSERT_NE(b, nullptr);
  // Emptying the blob first keeps the tail of a longer old memo from surviving behind a shorter
  // new one.
  b->Truncate(0);
  b->Write(0, r.memo.data(), r.memo.size());
}

inline void InsertRow(TnrwDBEng& e, const Row& r) {
  StageRow(e, r, true);
  e.InsertRecord();
}

inline Row ReadRow(TnrwDBEng& e, std::int32_t recNo) {
  std::vector<std::uint8_t> rec(std::size_t(e.RecordLength()));
  e.ReadRecord(recNo, rec.data());
  Row r;
  r.title = GetFieldString(rec.data(), e.FieldDesc(fTitel));
  r.zahl = GetFieldInt32(rec.data(), e.FieldDesc(fZahl));
  // The caches are reset before loading so that the memo comes from recNo, and again afterwards so
  // that the next caller does not meet this record's blob. The bytes must be copied out before the
  // second reset.
  e.ResetBlobCaches();
  TBlob* b = e.LoadBlobCache(fText, rec.data(), recNo);
  r.memo.assign(b->Data.begin(), b->Data.end());
  e.ResetBlobCaches();
  return r;
}

// Every live record in the order of index k.
inline std::vector<Row> Walk(TnrwDBEng& e, int k = 0) {
  std::vector<Row> out;
  TIndex& ix = e.Indexes().Index(k);
  for (std::int32_t r = ix.First(); r >= 0; r = ix.Next()) {
    out.push_back(ReadRow(e, r));
    // Ends the walk at 100001 rows, so a damaged index that runs in a circle fails a comparison
    // instead of hanging the test.
    if (out.size() > 100000) break;
  }
  return out;
}

inline std::string Memo(int i, std::size_t n) {
  std::string s;
  s.reserve(n);
  // The start letter moves by 7 per i, so Memo(1, 3) is "hij"; texts repeat once i grows by 26. A
  // negative i could leave the alphabet.
  for (std::size_t k = 0; k < n; ++k) s.push_back(char('a' + (i * 7 + int(k)) % 26));
  return s;
}

// Every file of a table, by name, for "nothing changed" checks.
inline std::map<std::string, std::vector<std::uint8_t>> TableFiles(const std::string& table, int indexes) {
  // The caller passes the number of indexes, 3 for a CheatTable of version 4.0. A missing file
  // appears as an empty entry, just like a file of length 0.
  std::map<std::string, std::vector<std::uint8_t>> m;
  m[table] = ReadAll(table);
  m[RecordFileName(table)] = ReadAll(RecordFileName(table));
  m[BlobFileName(table)] = ReadAll(BlobFileName(table));
  for (int k = 0; k < indexes; ++k) {
    m[NodeFileName(table, k)] = ReadAll(NodeFileName(table, k));
    m[LevelTwoFileName(table, k)] = ReadAll(LevelTwoFileName(table, k));
  }
  return m;
}

}  // namespace flat::test
