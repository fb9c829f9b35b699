// The nwt tool's command line, output shapes and schema files, without tables.
#include <gtest/gtest.h>

#include "platform/DateTime.h"
#include "tools/nwt/NwtArgs.h"
#include "tools/nwt/NwtFormat.h"
#include "tools/nwt/NwtSchema.h"

namespace nwt {
namespace {

// Each call returns a fresh Arguments, so options from an earlier command line cannot show up in
// the next check.
TEST(NwtArgs, AcceptedCommandLines) {
  Arguments a = ParseArguments({"dump", "t.nwt", "--format", "csv", "--index", "ByTitle", "--filter", "A = 1"});
  EXPECT_EQ(a.command, Command::Dump);
  EXPECT_EQ(a.table, "t.nwt");
  EXPECT_EQ(a.format, DumpFormat::Csv);
  EXPECT_EQ(a.index, "ByTitle");
  EXPECT_EQ(a.filter, "A = 1");

  a = ParseArguments({"dump", "t.nwt"});
  EXPECT_EQ(a.format, DumpFormat::JsonLines);
  // An option that was not given is absent, which differs from one given with an empty text.
  EXPECT_FALSE(a.index);
  EXPECT_FALSE(a.filter);

  // The option stands before the table here, so positional arguments must be found wherever the
  // options leave them.
  a = ParseArguments({"create", "--schema", "s.json", "t.nwt"});
  EXPECT_EQ(a.command, Command::Create);
  EXPECT_EQ(a.schema, "s.json");
  EXPECT_EQ(a.table, "t.nwt");

  a = ParseArguments({"import", "t.nwt", "r.jsonl"});
  EXPECT_EQ(a.records, "r.jsonl");
  EXPECT_EQ(ParseArguments({"check", "t.nwt"}).command, Command::Check);
  EXPECT_EQ(ParseArguments({"info", "t.nwt"}).command, Command::Info);
}

TEST(NwtArgs, RefusedCommandLines) {
  // Besides unknown words, these cover too few and too many positional arguments, an option
  // without its value, and an option given twice.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"frobnicate", "t.nwt"},
      {"info"},
      {"info", "a.nwt", "b.nwt"},
      {"dump", "t.nwt", "--format", "xml"},
      {"dump", "t.nwt", "--format"},
      {"dump", "t.nwt", "--index", "a", "--index", "b"},
      {"info", "t.nwt", "--index", "a"},  // options belong to their command
      {"create", "t.nwt"},
      {"import", "t.nwt"},
      {"check", "t.nwt", "--bogus"},
  };
  for (const auto& args : bad) {
    std::string joined;
    // Joined only for the failure message, which would otherwise not show which command line was
    // accepted.
    for (const auto& s : args) joined += s + " ";
    EXPECT_THROW(ParseArguments(args), UsageError) << joined;
  }
}

TEST(NwtFormat, IsoDateTimesRoundTrip) {
  struct {
    platform::CivilDateTime c;
    const char* text;
  } cases[] = {
      {{2008, 9, 1, 0, 0, 0, 0}, "2008-09-01T00:00:00"},
      {{2008, 9, 1, 13, 45, 7, 0}, "2008-09-01T13:45:07"},
      {{2008, 9, 1, 13, 45, 7, 250}, "2008-09-01T13:45:07.250"},
      {{1899, 12, 29, 6, 0, 0, 0}, "1899-12-29T06:00:00"},  // before the epoch
      {{1, 1, 1, 0, 0, 0, 0}, "0001-01-01T00:00:00"},
  };
  for (const auto& c : cases) {
    double t = platform::EncodeDateTime(c.c);
    EXPECT_EQ(FormatIsoDateTime(t), c.text);
    auto back = ParseIsoDateTime(c.text);
    ASSERT_TRUE(back) << c.text;
    // The unit is days, so 1e-9 is about 0.09 milliseconds: rounding in the double passes, a wrong
    // millisecond does not.
    EXPECT_NEAR(*back, t, 1e-9) << c.text;
  }
  // A date alone means midnight of that day.
  EXPECT_EQ(ParseIsoDateTime("2008-09-01"), platform::EncodeDate(2008, 9, 1));
  EXPECT_TRUE(ParseIsoDateTime("2008-09-01 10:00"));
  // The parser is strict about shape and value: months and days need two digits, 30 February and
  // hour 24 do not exist, a fraction of one digit is refused, and so are a separator other than T
  // or a space and a zone suffix.
  for (const char* bad : {"", "2008-9-1", "2008-02-30T00:00:00", "2008-09-01T24:00:00", "2008-09-01T10:00:00.5",
                          "2008-09-01X10:00", "2008-09-01T10:00:00Z"})
    EXPECT_FALSE(ParseIsoDateTime(bad)) << bad;
}

TEST(NwtFormat, Base64) {
  struct {
    const char* raw;
    const char* encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.raw), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded), c.raw);
  }
  std::string all;
  // With 256 bytes, one is left over after 85 groups of three, so this round trip also passes
  // through padding. It includes the zero byte, which must not end the text.
  for (int i = 0; i < 256; ++i) all += char(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
  // "Zh==" has valid characters and padding, but h leaves a bit set that belongs to no byte. Only
  // "Zg==" is accepted for "f", so each value has one encoding.
  for (const char* bad : {"Zg=", "Z===", "Zh==", "Zm9v!A==", "=Zg="}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(NwtFormat, JsonLinesKeepFieldOrderAndTypes) {
  Cell text{Cell::Kind::Text, "Gr\xC3\xBC\xC3\x9F \"x\"\n"};
  // A default Cell is null: it becomes null in JSON and an empty field in CSV.
  Cell null{};
  // Cells are filled by position, so the members before the one in use get placeholder values;
  // only the one its kind names reaches the output.
  Cell integer{Cell::Kind::Integer, "", -42};
  Cell real{Cell::Kind::Float, "", 0, 2.5};
  Cell yes{Cell::Kind::Boolean, "", 0, 0, true};
  // Half a day added to the date gives 12:00 in the expected line.
  Cell date{Cell::Kind::DateTime, "", 0, platform::EncodeDate(2008, 9, 1) + 0.5};
  // The length is given because the first byte is zero, and a plain literal would end there. The
  // bytes 00 01 FF come out as "AAH/".
  Cell blob{Cell::Kind::Bytes, std::string("\x00\x01\xff", 3)};
  EXPECT_EQ(JsonLine({"Z", "A", "I", "F", "B", "D", "G"}, {text, null, integer, real, yes, date, blob}),
            "{\"Z\":\"Gr\xC3\xBC\xC3\x9F \\\"x\\\"\\n\",\"A\":null,\"I\":-42,\"F\":2.5,\"B\":true,"
            "\"D\":\"2008-09-01T12:00:00\",\"G\":\"AAH/\"}");
}

TEST(NwtFormat, CsvQuotesAsRfc4180) {
  // A space alone needs no quotes, and an empty last field still gets its comma before the line
  // end.
  EXPECT_EQ(CsvLine({"a", "b c", ""}), "a,b c,\r\n");
  // A comma, a quote or a line break brings quotes round the field, and inner quotes are doubled.
  // Line breaks inside a field stay as they are, so a lone LF does not become CR LF.
  EXPECT_EQ(CsvLine({"x,y", "say \"hi\"", "two\r\nlines", "lf\n"}),
            "\"x,y\",\"say \"\"hi\"\"\",\"two\r\nlines\",\"lf\n\"\r\n");
  EXPECT_EQ(CsvText(Cell{}), "");
  EXPECT_EQ(CsvText(Cell{Cell::Kind::Boolean, "", 0, 0, false}), "false");
  EXPECT_EQ(CsvText(Cell{Cell::Kind::Float, "", 0, 0.1}), "0.1");
  // Day 0 is 30 December 1899, so 1.75 is the 31st at three quarters of the day, 18:00.
  EXPECT_EQ(CsvText(Cell{Cell::Kind::DateTime, "", 0, 1.75}), "1899-12-31T18:00:00");
}

TEST(NwtSchema, LaysOutFieldsAndIndexes) {
  Schema s = ParseSchema(R"({
    "version": 4.0, "blobBlockSize": 1024,
    "fields": [
      {"name": "Titel", "type": "S", "size": 81, "required": true},
      {"name": "Text", "type": "M"},
      {"name": "Datum", "type": "D", "default": "2008-09-01"},
      {"name": "Seite", "type": "I", "min": 1, "max": "999"},
      {"name": "Größe", "type": "R"}
    ],
    "indexes": [
      {"name": "Primary", "fields": ["Titel"]},
      {"name": "ByPage", "fields": ["seite", "TITEL"], "descending": true, "caseInsensitive": true}
    ]})");
  const flat::TTableDef& d = s.def;
  EXPECT_EQ(s.blobBlockSize, 1024);
  // The version is kept as ten times its value in an integer, so 4.0 becomes 40.
  EXPECT_EQ(d.Version10, 40);
  EXPECT_TRUE(d.HasBlob);
  ASSERT_EQ(d.Fields.size(), 5u);
  // Status bytes 0..4, then the data in field order.
  const int offsets[] = {5, 86, 90, 98, 102};
  const int sizes[] = {81, 4, 8, 4, 6};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(d.Fields[i].Offset, offsets[i]) << i;
    EXPECT_EQ(d.Fields[i].Size, sizes[i]) << i;
  }
  // Five status bytes, one per field, then 81 + 4 + 8 + 4 + 6 = 103 bytes of data make 108.
  // Changing one size moves every offset after it.
  EXPECT_EQ(d.RecordLength, 108);
  // The literal is split because e is a hex digit and would otherwise be read as part of the \xDF
  // escape.
  EXPECT_EQ(d.Fields[4].Name, "Gr\xF6\xDF" "e");  // stored in Windows-1252
  EXPECT_EQ(d.Fields[0].Required, 1);
  EXPECT_TRUE(d.Fields[2].HasDefault);
  EXPECT_EQ(d.Fields[2].DefaultText, "2008-09-01");
  // Limits are kept as text, whether the schema gives a number, as here, or a string, as for max.
  EXPECT_EQ(d.Fields[3].MinText, "1");
  EXPECT_EQ(d.Fields[3].MaxText, "999");
  EXPECT_FALSE(d.Fields[1].HasDefault);
  EXPECT_EQ(d.Indexes[0].Flags, flat::ixPrimary);
  EXPECT_EQ(d.Indexes[1].Flags, flat::ixDescending | flat::ixCaseInsensitive);
  // Field names are matched without regard to case, and the key keeps the order of the index:
  // "seite" is field 3 and "TITEL" field 0.
  EXPECT_EQ(d.Indexes[1].Fields, (std::vector<int>{3, 0}));
}

TEST(NwtSchema, RefusesSchemasThatMakeNoTable) {
  // extra goes in front of "fields" unchanged, so it has to bring its own trailing comma.
  auto schema = [](const std::string& fields, const std::string& indexes, const std::string& extra = "") {
    return "{" + extra + "\"fields\": [" + fields + "], \"indexes\": [" + indexes + "]}";
  };
  const std::string f = R"({"name": "T", "type": "S", "size": 10})";
  const std::string i = R"({"name": "P", "fields": ["T"]})";
  // The later entries are well-formed JSON, so the refusal must come from checking the content: a
  // missing or unsuitable size, an unknown type, a repeated field or index name, a memo field as
  // key, or a key field that does not exist. Ignoring case in an index is refused at version 3.0,
  // while the test above accepts it at 4.0.
  const std::vector<std::string> bad = {
      "not json",
      "[]",
      schema("", i),
      schema(f, ""),
      schema(R"({"name": "T", "type": "S"})", i),
      schema(R"({"name": "T", "type": "S", "size": 256})", i),
      schema(R"({"name": "T", "type": "Q"})", i),
      schema(R"({"name": "T", "type": "I", "size": 8})", i),
      schema(f + "," + f, i),
      schema(f + R"(,{"name": "M", "type": "M"})", R"({"name": "P", "fields": ["M"]})"),
      schema(f, R"({"name": "P", "fields": ["nope"]})"),
      schema(f, i + "," + i),
      schema(f, R"({"name": "P", "fields": ["T"], "caseInsensitive": true})", "\"version\": 3.0,"),
      schema(f, i, "\"blobBlockSize\": 24,"),
      schema(R"({"name": "T", "type": "S", "size": 10, "default": ")" + std::string(64, 'x') + "\"}", i),
  };
  for (const auto& text : bad) EXPECT_THROW(ParseSchema(text), SchemaError) << text;
}

}  // namespace
}  // namespace nwt
