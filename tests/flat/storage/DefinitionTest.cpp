/*
 * Builds table definitions from a schema, writes them to the block image stored on disk and reads
 * them back, checking layout, version rules, limits and refusal of damaged images. CheatDef
 * supplies the eight-field, two-index schema that most tests share, and AsBytes hands an image to
 * the reader. The damage tests patch single integers in a good image, so they depend on the block
 * order: one table block, then one block per field, then one per index. The last two tests use the
 * computed field offsets to write values straight into a raw record buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "flat/usNarweConst.h"
#include "flat/usNarweCreate.h"
#include "flat/usNarweDef.h"
#include "flat/usNarweRecord.h"
#include "platform/Real48.h"

namespace flat {
namespace {

// Tests address these fields by position, so the order matters: 0 Titel, 1 Text, 4 Nr, 5 Wert, 7
// Zahl. A new field belongs at the end, and even then the sizes, counts and block numbers in the
// tests have to follow.
TTableSchema CheatDef(double version) {
  TTableSchema s;
  s.FormatVersion = version;
  s.Fields = {FieldSchema("Titel", 'S', 81), FieldSchema("Text", 'M'), FieldSchema("Datum", 'D'), FieldSchema("Seite", 'S', 31),
              FieldSchema("Nr", 'A'),        FieldSchema("Wert", 'R'), FieldSchema("Flag", 'B'),  FieldSchema("Zahl", 'I')};
  s.Fields[0].Required = true;
  s.Fields[7].HasDefault = true;
  s.Fields[7].Default = "7";
  s.Fields[7].HasMin = true;
  s.Fields[7].Min = "1";
  s.Fields[7].HasMax = true;
  s.Fields[7].Max = "99";
  // The last value makes the index ignore case; it is set only from version 4.0 on, the first
  // version whose index options are read back.
  s.Indexes = {{"Primary", {"Titel"}}, {"ByTitle", {"Titel"}, false, version >= 4.0}};
  return s;
}

// Passes the length explicitly, because an image is full of zero bytes that must not end it. In
// calls such as AsBytes(WriteTableDefinition(def)) the temporary string lives until the whole
// expression is done, so the reader may still use its bytes.
platform::Bytes AsBytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

TEST(TableDefinition, CreatorLayoutRoundTripsThroughTheFile) {
  const TTableDef made = MakeTableDef(CheatDef(4.0));
  // Status bytes first, then each field's data in field order.
  EXPECT_EQ(made.Fields[0].Offset, 8);
  // Offsets add up field by field: Titel at 8, Text at 89, Datum at 93, Seite at 101, Nr at 132,
  // Wert at 136, Flag at 142, Zahl at 144, which gives a record of 148 bytes.
  EXPECT_EQ(made.Fields[1].Offset, 8 + 81);
  EXPECT_EQ(made.RecordLength, 8 + 81 + 4 + 8 + 31 + 4 + 6 + 2 + 4);
  EXPECT_TRUE(made.HasBlob);

  const std::string image = WriteTableDefinition(made);
  EXPECT_EQ(image.size(), (1 + 8 + 2) * kDefBlockSize);
  const TTableDef d = ReadTableDefinition(AsBytes(image));
  EXPECT_EQ(d.Version10, 40);
  EXPECT_EQ(d.RecordLength, made.RecordLength);
  ASSERT_EQ(d.FieldCount(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(d.Fields[i].Name, made.Fields[i].Name);
    EXPECT_EQ(d.Fields[i].TypeLetter, made.Fields[i].TypeLetter);
    EXPECT_EQ(d.Fields[i].Size, made.Fields[i].Size);
    EXPECT_EQ(d.Fields[i].Offset, made.Fields[i].Offset);
  }
  EXPECT_EQ(d.Fields[0].Required, 1);
  EXPECT_EQ(d.Fields[7].DefaultText, "7");
  EXPECT_EQ(d.Fields[7].MaxText, "99");
  EXPECT_EQ(d.AutoIncField(), 4);
  EXPECT_EQ(d.BlobFields(), std::vector<int>{1});
  EXPECT_EQ(d.Indexes[0].Flags, ixPrimary);
  EXPECT_EQ(d.Indexes[1].Flags, ixCaseInsensitive);
  EXPECT_EQ(d.FindIndex("ByTitle"), 1);
  EXPECT_EQ(d.FindIndex("bytitle"), -1);  // index names match exactly
  EXPECT_EQ(d.FindField("TITEL"), 0);     // field names do not
}

// Parts of the blocks below a version threshold are ignored even when their bytes are set.
TEST(TableDefinition, VersionThresholdsDecideWhatIsRead) {
  // The definition is built once at 4.0 and only FormatVersion changes per case, so constraints
  // and index options are present in memory each time and the reader's version check alone decides
  // what comes back.
  TTableDef full = MakeTableDef(CheatDef(4.0));
  full.Indexes[1].Flags |= ixDescending;
  struct Case {
    double version;
    int version10;
    bool constraints;
    bool options;
  };
  for (const Case& c : {Case{1.5, 15, false, false}, Case{2.0, 20, true, false}, Case{3.9, 39, true, false},
                        Case{4.0, 40, true, true}}) {
    SCOPED_TRACE(c.version);
    TTableDef def = full;
    def.FormatVersion = c.version;
    const TTableDef d = ReadTableDefinition(AsBytes(WriteTableDefinition(def)));
    EXPECT_EQ(d.Version10, c.version10);
    // Three thresholds are covered: constraints from 2.0, the large index layout from 3.0 and
    // index options from 4.0. The primary flag is kept at every version tried.
    EXPECT_EQ(d.LargeIndexLayout(), c.version10 >= 30);
    EXPECT_EQ(d.Fields[0].Required, c.constraints ? 1 : 0);
    EXPECT_EQ(d.Fields[7].HasDefault, c.constraints ? 1 : 0);
    EXPECT_EQ(d.Fields[7].MinText, c.constraints ? "1" : "");
    EXPECT_EQ(d.Indexes[1].Flags, c.options ? (ixDescending | ixCaseInsensitive) : 0u);
    EXPECT_EQ(d.Indexes[0].Flags & ixPrimary, ixPrimary);
  }
}

TEST(TableDefinition, FieldAndIndexLimits) {
  TTableSchema s;
  // Builds exactly the largest accepted table: 76 fields and 26 indexes, P plus X1 to X25.
  for (int i = 0; i < 76; ++i) s.Fields.push_back(FieldSchema("F" + std::to_string(i), 'I'));
  s.Indexes = {{"P", {"F0"}}};
  for (int i = 1; i < 26; ++i) s.Indexes.push_back({"X" + std::to_string(i), {"F" + std::to_string(i)}});
  const TTableDef max = MakeTableDef(s);
  EXPECT_EQ(ReadTableDefinition(AsBytes(WriteTableDefinition(max))).FieldCount(), 76);

  // One more field or index: the counts in the table block are checked before anything else.
  std::string image = WriteTableDefinition(max);
  std::string tooManyFields = image;
  // Only the count changes; the image still holds 76 field blocks. The specific message therefore
  // shows that the count was refused as such, not through a missing block.
  platform::StoreI32(tooManyFields.data() + kTbFieldCount, 77);
  std::string tooManyIndexes = image;
  platform::StoreI32(tooManyIndexes.data() + kTbIndexCount, 27);
  for (auto [img, text] : {std::pair{tooManyFields, kMsgTooManyFields}, std::pair{tooManyIndexes, kMsgTooManyIndexes}}) {
    try {
      ReadTableDefinition(AsBytes(img));
      // ADD_FAILURE does not leave the function, so the index case still runs if the field case
      // fails.
      ADD_FAILURE() << "limit not enforced";
    } catch (const ENarweDBError& e) {
      EXPECT_EQ(e.Message(), text);
    }
  }
  s.Fields.push_back(FieldSchema("F76", 'I'));
  EXPECT_THROW(MakeTableDef(s), ENarweDBError);
}

TEST(TableDefinition, DamagedDefinitionsAreRefusedWithoutReadingOutside) {
  const std::string good = WriteTableDefinition(MakeTableDef(CheatDef(4.0)));
  // Block 0 is the table and block 1 is field 0, so field 1 starts at block 2, field 7 at block 8
  // and index 0 at block 9.
  const std::size_t field1 = kDefBlockSize * 2;
  const std::size_t index0 = kDefBlockSize * 9;
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  // Each entry breaks one rule of an otherwise good image. The numbers sit just past a limit or
  // well outside it: 7 is below the 8 status bytes, 100 is below the 148 the fields need, and key
  // field 8 follows the last valid number, 7.
  const Case cases[] = {
      {"empty file", [](std::string& s) { s.clear(); }},
      {"cut inside the index blocks", [](std::string& s) { s.resize(s.size() - 1); }},
      {"no fields", [](std::string& s) { platform::StoreI32(s.data() + kTbFieldCount, 0); }},
      {"no index", [](std::string& s) { platform::StoreI32(s.data() + kTbIndexCount, 0); }},
      {"negative field count", [](std::string& s) { platform::StoreI32(s.data() + kTbFieldCount, -5); }},
      {"record shorter than a free record", [](std::string& s) { platform::StoreI32(s.data() + kTbRecordLength, 7); }},
      {"record shorter than its fields", [](std::string& s) { platform::StoreI32(s.data() + kTbRecordLength, 100); }},
      {"field data over the status bytes", [&](std::string& s) { platform::StoreI32(s.data() + field1 + kFbOffset, 3); }},
      {"field past the record end", [&](std::string& s) { platform::StoreI32(s.data() + field1 + kFbOffset, 0xFFF0); }},
      {"integer field of two bytes", [&](std::string& s) { platform::StoreI32(s.data() + kDefBlockSize * 8 + kFbSize, 2); }},
      {"key field that does not exist", [&](std::string& s) { platform::StoreI32(s.data() + index0 + kIbKeyFields, 8); }},
      {"eleven key fields", [&](std::string& s) { platform::StoreI32(s.data() + index0 + kIbKeyCount, 11); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps one damage from hiding another.
    std::string img = good;
    c.damage(img);
    EXPECT_THROW(ReadTableDefinition(AsBytes(img)), ENarweDBError);
  }
}

// Only a dot after the last slash counts as an extension, so "x.y/noext" keeps its directory and
// gets a suffix added. Index files carry a letter for the index, 0 giving a and 25 giving z,
// followed by the level digit 1 or 2; 26 indexes use up the alphabet.
TEST(TableDefinition, DerivedFileNamesReplaceTheExtension) {
  EXPECT_EQ(RecordFileName("/a.b/cheats.nwt"), "/a.b/cheats.NWD");
  EXPECT_EQ(BlobFileName("dir/News.nwt"), "dir/News.blb");
  EXPECT_EQ(NodeFileName("x/t.nwt", 0), "x/t.na1");
  EXPECT_EQ(LevelTwoFileName("x/t.nwt", 25), "x/t.nz2");
  EXPECT_EQ(RecordFileName("x.y/noext"), "x.y/noext.NWD");
}

// "R" fields are written as Real48: a value the format cannot hold is rounded to its 39-bit
// fraction, and the record gives back the rounded value.
TEST(RecordImage, RealFieldsRoundThroughReal48) {
  const TTableDef def = MakeTableDef(CheatDef(4.0));
  const int f = 5;
  const TFieldDesc& fd = def.Fields[f];
  std::vector<std::uint8_t> rec(std::size_t(def.RecordLength), 0);
  struct Case {
    double in;
    bool exact;
  };
  for (const Case& c : {Case{0.5, true}, Case{-1234.25, true}, Case{0.1, false}, Case{1.0 / 3.0, false},
                        Case{1e30, false}, Case{0.0, true}}) {
    SCOPED_TRACE(c.in);
    SetFieldReal(rec.data(), f, fd, c.in);
    // Matters most for 0.0: the status byte, not the data, tells a stored zero from a null field.
    EXPECT_TRUE(FieldHasValue(rec.data(), f));
    const double out = GetFieldReal(rec.data(), fd);
    if (c.exact) {
      EXPECT_EQ(out, c.in);
    } else {
      EXPECT_NE(out, c.in);
      // 39 fraction bits: within half a unit in the last place of the Real48.
      EXPECT_LE(std::abs(out - c.in), std::abs(c.in) * std::ldexp(1.0, -40));
    }
    // Storing the value read gives the same bytes: the rounding is stable.
    std::vector<std::uint8_t> again = rec;
    // Starting from a copy of the record means the comparison covers the status bytes and
    // neighbouring fields as well.
    SetFieldReal(again.data(), f, fd, out);
    EXPECT_EQ(again, rec);
  }
}

TEST(RecordImage, StringFieldsKeepAtMostSizeMinusOneCharacters) {
  const TTableDef def = MakeTableDef(CheatDef(4.0));
  const TFieldDesc& seite = def.Fields[3];  // size 31
  // The filler makes stray writes visible. Seite covers bytes 101 to 131, so its terminator lands
  // on 131, and byte 132, the first of Nr, must keep 0xAA.
  std::vector<std::uint8_t> rec(std::size_t(def.RecordLength), 0xAA);
  SetFieldString(rec.data(), 3, seite, std::string(40, 'x'));
  EXPECT_EQ(GetFieldString(rec.data(), seite), std::string(30, 'x'));
  EXPECT_EQ(rec[seite.Offset + 30], 0);  // terminated inside the slot
  EXPECT_EQ(rec[seite.Offset + 31], 0xAA);  // nothing written behind it
}

}  // namespace
}  // namespace flat
