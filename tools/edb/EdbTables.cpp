/*
 * Works on the tables of a container file or a folder: lists, describes, dumps, creates, fills and
 * checks them. A command opens the database through ToolDatabase and then a table that finds it by
 * name. Where an existing table is opened, the database is declared first and so outlives it.
 * Names are converted between the engine's Windows-1252 and the UTF-8 of JSON and the command
 * line. Most failures leave as exceptions; import reports a bad line itself, and CheckTables
 * collects its findings for the caller.
 */
#include "tools/edb/EdbTables.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>

#include "platform/Exception.h"
#include "platform/FieldType.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "tables/KvtDatabase.h"
#include "tables/KvtDatabaseManager.h"
#include "tables/KvtSession.h"
#include "tables/KvtIndexSet.h"
#include "tables/KvtTable.h"
#include "tools/nwt/NwtFields.h"
#include "tools/nwt/NwtFormat.h"

namespace edb {

namespace {

using platform::Cp1252ToUtf8;
using platform::Utf8ToCp1252;

// The name the tool's database component goes by; tables find it by this name.
constexpr const char* kDatabaseName = "edb_database";

class ToolError : public Exception {
 public:
  using Exception::Exception;
};

// The tool's database component for one command.
class ToolDatabase {
 public:
  // The database is open once the constructor returns; any failure leaves as an exception, so
  // there is no half-open state to test for.
  ToolDatabase(const std::string& database, const std::string& password, bool readOnly, bool mayCreate)
      : db_("edb") {
    const bool folder = IsFolderDatabase(database);
    // mayCreate lets a path that does not exist yet go through to Open, which create-table asks
    // for. The other commands get this plain message instead.
    if (!mayCreate && !folder && !platform::FileExists(database))
      throw ToolError("cannot open " + database + ": no such file or folder");
    if (folder) {
      // A folder is named by its path; an absolute one always reads as a path.
      folder_ = std::filesystem::absolute(database).string();
      db_.SetDatabaseName(folder_);
      name_ = folder_;
    } else {
      // A container needs two settings: the fixed name for tables to look up, and the file that
      // name stands for. For a folder the path does both jobs.
      db_.SetDatabaseName(kDatabaseName);
      db_.SetDatabaseFileName(database);
      name_ = kDatabaseName;
    }
    // The password and the read-only flag have to be in place before Open, which is therefore the
    // last step.
    db_.SetPassword(password);
    db_.SetReadOnly(readOnly);
    db_.Open();
  }
  const std::string& Name() const { return name_; }
  kvt::TKorvelDatabase& Db() { return db_; }
  // Turns a missing file system into an exception, so callers can use the reference without a
  // test. The object remains the database's and must not be used after it.
  ksfs::TAbstractPlainFileSystem& FileSystem() {
    ksfs::TAbstractPlainFileSystem* fs = db_.Manager()->FileSystem();
    if (!fs) throw ToolError("the database's files cannot be reached");
    return *fs;
  }

 private:
  kvt::TKorvelDatabase db_;
  // The absolute path of a folder database; empty for a container file.
  std::string folder_;
  // What a table has to set as its database name to find db_: the folder's absolute path or
  // kDatabaseName.
  std::string name_;
};

// The database argument is counted too: import asks for 3, DATABASE, TABLE and RECORDS.jsonl.
void NeedArgs(const TableContext& c, std::size_t min, std::size_t max) {
  if (c.args.positional.size() < min || c.args.positional.size() > max)
    throw UsageError("wrong number of arguments for " + c.args.command);
}

// The table name is expected in Windows-1252. The table is given the database by name and not by
// reference, so db has to stay alive while t is in use. Open comes last because it needs all the
// settings before it.
void OpenTable(kvt::TKorvelTable& t, ToolDatabase& db, const std::string& table, const std::string& password,
               bool readOnly) {
  t.SetDatabaseName(db.Name());
  t.SetTableName(table);
  t.SetPassword(password);
  t.SetReadOnly(readOnly);
  t.Open();
}

// Collects the names the file system gives for ".dat" files, sorted by byte value, so upper case
// comes before lower case. The sort also has to come before unique, which drops equal neighbours
// only: b, a, b becomes a, b.
std::vector<std::string> TableNames(ToolDatabase& db) {
  std::vector<platform::AnsiString> names;
  db.FileSystem().GetFileNames(".dat", names);
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Type names and codes of the field-type enumeration.
std::uint8_t TypeFromJson(const nlohmann::json& v) {
  if (v.is_number_integer()) return std::uint8_t(v.get<int>());
  if (!v.is_string()) throw ToolError("a field type is a name (\"ftString\") or a code");
  const std::string name = v.get<std::string>();
  // Tries the codes from 0 to ftLargeint and takes the first whose name matches. The names come
  // from FieldTypeName, as they do in the output of schema.
  for (int code = 0; code <= platform::ftLargeint; ++code) {
    if (platform::SameTextAscii(platform::FieldTypeName(code), name)) return std::uint8_t(code);
  }
  throw ToolError("unknown field type " + name);
}

// The table's own hidden id field, or a name of the form the engine generates for one
// ("id" and a decimal number).
bool IsHiddenIdName(const std::string& name, const std::string& idFieldName) {
  if (platform::SameTextAscii(name, idFieldName)) return true;
  // At least one digit must follow and nothing else may: id7 and ID123 match, while id, idx and
  // id7a do not.
  return name.size() > 2 && (name[0] == 'i' || name[0] == 'I') && (name[1] == 'd' || name[1] == 'D') &&
         std::all_of(name.begin() + 2, name.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace

// A path that does not exist is not a folder and is therefore treated as a container file.
bool IsFolderDatabase(const std::string& database) { return platform::DirectoryExists(database); }

int TablesCommand(TableContext& c) {
  NeedArgs(c, 1, 1);
  ToolDatabase db(c.args.positional[0], c.password, true, false);
  for (const std::string& name : TableNames(db)) c.out << Cp1252ToUtf8(name) << "\n";
  return 0;
}

// The whole object is built before the single line is printed, so an error on the way leaves no
// partial JSON in the output.
int SchemaCommand(TableContext& c) {
  NeedArgs(c, 2, 2);
  ToolDatabase db(c.args.positional[0], c.password, true, false);
  kvt::TKorvelTable t;
  OpenTable(t, db, Utf8ToCp1252(c.args.positional[1]), c.tablePassword, true);
  kvt::TKorvelDataManager& dm = *t.DataManager();
  const kvt::TableHeader& h = dm.Header();
  nlohmann::ordered_json fields = nlohmann::ordered_json::array();
  // The entries use the keys create-table reads for a field: name, type, size and required. The
  // numeric code is extra information that it ignores.
  for (const kvt::FieldHeader& f : dm.Fields()) {
    fields.push_back({{"name", Cp1252ToUtf8(f.Name)},
                      {"type", platform::FieldTypeName(f.Type)},
                      {"code", f.Type},
                      {"size", kvt::DeclaredSizeOf(f.Type, f.Size)},
                      {"required", f.Required}});
  }
  nlohmann::ordered_json j;
  j["version"] = h.Version;
  j["fields"] = fields;
  j["idField"] = {{"name", Cp1252ToUtf8(h.IdFieldName)},
                  {"mode", h.IdFieldMode},
                  {"visible", h.IdFieldMode == kvt::kIdVisible}};
  nlohmann::ordered_json indexes = nlohmann::ordered_json::array();
  {
    // The table lock is held while the index set is read and released at the end of this block, so
    // no reference into the set may be used after it.
    platform::CriticalSectionGuard tableLock(dm.Lock());
    const kvt::TKvtIndexSet& set = dm.Indexes();
    for (std::int32_t i = 0; i < set.Count(); ++i) {
      const kvt::IndexHeaderType& ih = set.Index(i).Header;
      nlohmann::ordered_json segments = nlohmann::ordered_json::array();
      for (std::size_t k = 0; k < ih.Segments.size(); ++k) {
        // A segment is normally a position in Fields(). kRecordIdSegment is not one: it stands for
        // the record id, and using it as a position would read outside the list, so the id field's
        // name is taken from the header.
        const std::int32_t seg = ih.Segments[k];
        segments.push_back({{"field", Cp1252ToUtf8(seg == kvt::kRecordIdSegment ? h.IdFieldName : dm.Fields()[std::size_t(seg)].Name)},
                            {"descending", !ih.SegmentAscending(k)},
                            {"caseInsensitive", ih.SegmentCaseInsensitive(k)}});
      }
      // A primary index is reported as unique as well, since either option bit sets the flag. The
      // options value itself is shown unchanged beside it.
      indexes.push_back({{"name", Cp1252ToUtf8(ih.Name)},
                         {"segments", segments},
                         {"caseInsensitive", ih.CaseInsensitive},
                         {"descending", ih.Descending},
                         {"options", ih.Options},
                         {"unique", (ih.Options & (kvt::ixUnique | kvt::ixPrimary)) != 0}});
    }
  }
  j["indexes"] = indexes;
  j["records"] = h.RecordCount;
  j["blobCompression"] = h.BLOBCompression;
  // A table without blob fields gets null here, so the key is present in either case.
  j["blobBlockSize"] = dm.HasBlobFields() ? nlohmann::ordered_json(t.BLOBBlockSize()) : nlohmann::ordered_json();
  j["encrypted"] = h.Encrypted != 0;
  c.out << j.dump() << "\n";
  return 0;
}

// Writes one JSON line for each record while walking the table, so memory use does not grow with
// the output. An error part way leaves the lines already written.
int DumpCommand(TableContext& c) {
  NeedArgs(c, 2, 2);
  ToolDatabase db(c.args.positional[0], c.password, true, false);
  kvt::TKorvelTable t;
  OpenTable(t, db, Utf8ToCp1252(c.args.positional[1]), c.tablePassword, true);
  // The index has to be chosen before First, so that the whole walk follows one order.
  if (c.args.index) t.SetIndexName(Utf8ToCp1252(*c.args.index));
  const kvt::TableHeader& h = t.DataManager()->Header();
  const bool idHidden = h.IdFieldMode != kvt::kIdVisible;
  std::vector<std::string> names;
  for (const auto& f : t.Fields()) names.push_back(Cp1252ToUtf8(f->FieldName()));
  // A hidden id is not among t.Fields(), so its name is added by hand at the end. The loop below
  // adds its cell at the end too: names and cells must agree in order and length.
  if (idHidden) names.push_back(Cp1252ToUtf8(h.IdFieldName));
  std::vector<nwt::Cell> cells;
  for (t.First(); !t.Eof(); t.Next()) {
    cells.clear();
    for (const auto& f : t.Fields()) cells.push_back(nwt::CellOf(*f));
    if (idHidden) {
      nwt::Cell id;
      id.kind = nwt::Cell::Kind::Integer;
      // No field object offers the hidden id, so it is read as a 32-bit integer straight from the
      // current record's buffer, at the offset given by the layout.
      id.integer = platform::LoadI32(t.ActiveBuffer() + t.DataManager()->Layout().RecordIdOffset());
      cells.push_back(id);
    }
    c.out << nwt::JsonLine(names, cells) << "\n";
  }
  return 0;
}

// Turns the JSON schema into field and index definitions on a table that is not open, then creates
// it. Definitions are checked for shape here, such as a name and a type for each field; the rest
// is left to CreateTable.
int CreateTableCommand(TableContext& c) {
  NeedArgs(c, 2, 2);
  if (!c.args.schema) throw UsageError("create-table needs --schema SCHEMA.json");
  std::string text;
  if (!platform::ReadWholeFile(*c.args.schema, text)) throw ToolError("cannot read " + *c.args.schema);
  nlohmann::json schema;
  try {
    schema = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    throw ToolError(*c.args.schema + ": " + e.what());
  }
  if (!schema.is_object() || !schema.contains("fields") || !schema["fields"].is_array())
    throw ToolError(*c.args.schema + ": an object with a \"fields\" array is expected");
  kvt::TKorvelTable t;
  // A reference to the table's own list, so what is pushed below is already part of the table.
  std::vector<kvt::TkvFieldDef>& defs = t.CreateFieldDefs();
  for (const auto& f : schema["fields"]) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("type"))
      throw ToolError(*c.args.schema + ": every field needs a name and a type");
    kvt::TkvFieldDef d;
    d.Name = Utf8ToCp1252(f["name"].get<std::string>());
    d.Type = TypeFromJson(f["type"]);
    // A missing size becomes 0 and a missing required flag false. A value of an unsuitable JSON
    // type, such as a text for size, raises an exception instead of falling back.
    d.Size = f.value("size", 0);
    d.Required = f.value("required", false);
    defs.push_back(d);
  }
  // An id field named on its own is shown under that name.
  if (schema.contains("idField") && schema["idField"].is_object() && schema["idField"].contains("name") &&
      std::none_of(defs.begin(), defs.end(), [](const kvt::TkvFieldDef& d) { return d.Type == platform::ftAutoInc; })) {
    // The named id becomes an ftAutoInc field in first place. This is skipped when the list
    // already has a field of that type, so that none is added beside it.
    kvt::TkvFieldDef id;
    id.Name = Utf8ToCp1252(schema["idField"]["name"].get<std::string>());
    id.Type = platform::ftAutoInc;
    defs.insert(defs.begin(), id);
  }
  if (schema.contains("indexes")) {
    if (!schema["indexes"].is_array()) throw ToolError(*c.args.schema + ": \"indexes\" must be an array");
    for (const auto& ix : schema["indexes"]) {
      if (!ix.is_object() || !ix.contains("name") || !ix.contains("fields") || !ix["fields"].is_array())
        throw ToolError(*c.args.schema + ": every index needs a name and a fields array");
      kvt::TkvIndexDef d;
      d.Name = Utf8ToCp1252(ix["name"].get<std::string>());
      // Joins a list of names with semicolons: ["Last", "First"] becomes "Last;First". The value
      // true gives "*", while false or a missing key gives an empty string.
      auto joined = [&](const char* key) {
        std::string out;
        if (!ix.contains(key)) return out;
        if (ix[key].is_boolean()) return ix[key].get<bool>() ? std::string("*") : out;
        for (const auto& name : ix[key]) out += (out.empty() ? "" : ";") + Utf8ToCp1252(name.get<std::string>());
        return out;
      };
      d.Fields = joined("fields");
      // true for a list switch means every segment.
      std::string ci = joined("caseInsensitive"), desc = joined("descending");
      // The star is just a marker between joined and this place. It is replaced by the option bit
      // for the whole index, so the lists set below do not contain it; a list of names leaves the
      // bit unset.
      if (ci == "*") {
        ci.clear();
        d.Options |= kvt::ixCaseInsensitive;
      }
      if (desc == "*") {
        desc.clear();
        d.Options |= kvt::ixDescending;
      }
      d.CaseInsensitiveFields = ci;
      d.DescendingFields = desc;
      if (ix.value("unique", false)) d.Options |= kvt::ixUnique;
      if (ix.value("primary", false)) d.Options |= kvt::ixPrimary;
      t.CreateIndexDefs().push_back(d);
    }
  }
  // Keys missing from the schema give compression 0, a block size of 512 and no encryption.
  t.SetBLOBCompression(kvt::TCompressionLevel(schema.value("blobCompression", 0)));
  t.SetBLOBBlockSize(schema.value("blobBlockSize", 512));
  t.SetEncrypted(schema.value("encrypted", false));
  if (t.Encrypted() && c.tablePassword.empty()) throw ToolError("an encrypted table needs --table-password");
  // Opened only now, so that the schema errors raised above come before the database is touched.
  ToolDatabase db(c.args.positional[0], c.password, false, true);
  t.SetDatabaseName(db.Name());
  t.SetTableName(Utf8ToCp1252(c.args.positional[1]));
  t.SetPassword(c.tablePassword);
  t.CreateTable();
  return 0;
}

int ImportCommand(TableContext& c) {
  NeedArgs(c, 3, 3);
  const std::string& records = c.args.positional[2];
  // Opened before the database, so a wrong file name is reported without opening the database for
  // writing.
  std::ifstream in(records, std::ios::binary);
  if (!in) throw ToolError("cannot read " + records);
  ToolDatabase db(c.args.positional[0], c.password, false, false);
  kvt::TKorvelTable t;
  OpenTable(t, db, Utf8ToCp1252(c.args.positional[1]), c.tablePassword, false);
  if (!t.CanModify()) throw ToolError("the table is read-only here");
  std::string line;
  long lineNo = 0, imported = 0;
  while (std::getline(in, line)) {
    // Blank lines are counted although they are skipped, so the number in a message matches the
    // line in the file. The carriage return of a CRLF file is removed before parsing.
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    try {
      const nlohmann::json record = nlohmann::json::parse(line);
      if (!record.is_object()) throw Exception("a JSON object is expected");
      // The line is parsed and tested before Append, so broken JSON does not start a record.
      t.Append();
      for (const auto& [key, value] : record.items()) {
        // Record ids are the table's own to give, also a hidden id as dump writes it (its
        // generated name differs from table to table).
        const std::string name = Utf8ToCp1252(key);
        // The key is dropped only when the table has no field of that name; a real field called
        // id5 is filled like the others.
        if (!t.FindField(name) && IsHiddenIdName(name, t.DataManager()->Header().IdFieldName)) continue;
        platform::TField& f = t.FieldByName(name);
        if (f.DataType() == platform::ftAutoInc) continue;
        nwt::Assign(f, value);
      }
      // Each record is stored on its own, which is why those before a bad line remain.
      t.Post();
      ++imported;
    } catch (const std::exception& e) {
      if (t.State() == platform::dsInsert) t.Cancel();
      c.err << "edb: " << records << " line " << lineNo << ": " << Cp1252ToUtf8(e.what()) << "\n"
            << "edb: the " << imported << " records before line " << lineNo << " were imported and stay\n";
      return 1;
    }
  }
  c.out << "imported " << imported << " records\n";
  return 0;
}

// Appends findings in Windows-1252, as the caller converts them when printing. A table that cannot
// be opened, an unreadable record or an exception in the index or dataset stage becomes an entry
// and the check goes on. Failure to open the database itself leaves as an exception.
void CheckTables(const std::string& database, const std::string& password, const std::string& tablePassword,
                 std::vector<std::string>& problems) {
  ToolDatabase db(database, password, true, false);
  for (const std::string& name : TableNames(db)) {
    const std::string at = name + ": ";
    kvt::TKorvelTable t;
    try {
      OpenTable(t, db, name, tablePassword, true);
    } catch (const std::exception& e) {
      problems.push_back(at + e.what());
      continue;
    }
    kvt::TKorvelDataManager& dm = *t.DataManager();
    const kvt::TableHeader& h = dm.Header();
    const kvt::RecordLayout& l = dm.Layout();
    std::set<std::int32_t> ids;
    for (std::int32_t n = 0; n < dm.RecordCount(); ++n) {
      const std::uint8_t* rec = nullptr;
      try {
        rec = dm.RecordPointer(n);
      } catch (const std::exception& e) {
        problems.push_back(at + "record " + std::to_string(n) + " cannot be read: " + e.what());
        continue;
      }
      const std::int32_t id = kvt::GetRecordId(rec, l);
      // insert reports false in second when the id was already in the set, that is from the second
      // record with that id on.
      if (!ids.insert(id).second) problems.push_back(at + "record id " + std::to_string(id) + " is used twice");
      // The header's counter is the upper bound for ids: with LastAutoIncValue 10, id 10 passes
      // and 11 is reported.
      if (id > h.LastAutoIncValue)
        problems.push_back(at + "record " + std::to_string(n) + " has id " + std::to_string(id) +
                           " above LastAutoIncValue " + std::to_string(h.LastAutoIncValue));
      for (std::size_t f = 0; f < dm.Fields().size(); ++f) {
        if (dm.Fields()[f].Required && kvt::IsFieldNull(rec, l, std::int32_t(f)))
          problems.push_back(at + "record " + std::to_string(n) + ": required field " + dm.Fields()[f].Name +
                             " is empty");
      }
    }
    // Every index lists every record once, in its key order.
    try {
      platform::CriticalSectionGuard tableLock(dm.Lock());
      kvt::TKvtIndexSet& set = dm.Indexes();
      for (std::int32_t i = 0; i < set.Count(); ++i) {
        // An index that is not built yet is built first, because the tests below read its Records.
        if (!set.Index(i).Built) set.BuildIndex(i, kvt::TKvtBuildCaller::Silent);
        const kvt::TKvtIndex& index = set.Index(i);
        const std::string where = at + "index " + index.Header.Name + ": ";
        // One mark for each record. The length test finds lists that are too short or too long,
        // the loop finds numbers out of range or repeated: for 3 records the list 0, 2, 2 has the
        // right length but fails at the second 2.
        std::vector<bool> seen(std::size_t(dm.RecordCount()), false);
        bool listed = index.Records.size() == std::size_t(dm.RecordCount());
        for (std::int32_t n : index.Records) {
          if (n < 0 || n >= dm.RecordCount() || seen[std::size_t(n)]) listed = false;
          else seen[std::size_t(n)] = true;
        }
        if (!listed) {
          problems.push_back(where + "does not list every record exactly once");
          // The order test is left out for such an index, because it passes the listed numbers to
          // RecordPointer and they may be out of range.
          continue;
        }
        // Compares each entry with the one before it, so a table with no record or just one has
        // nothing to compare. Equal keys are in order; only a result above 0 is a fault, and the
        // first one per index is enough.
        for (std::size_t k = 1; k < index.Records.size(); ++k) {
          if (set.CompareImages(i, dm.RecordPointer(index.Records[k - 1]), dm.RecordPointer(index.Records[k])) > 0) {
            problems.push_back(where + "entries " + std::to_string(k - 1) + " and " + std::to_string(k) +
                               " are out of order");
            break;
          }
        }
      }
    } catch (const std::exception& e) {
      problems.push_back(at + e.what());
    }
    // Reading every value through the dataset finds what cannot be decoded.
    try {
      std::int32_t seen = 0;
      for (t.First(); !t.Eof(); t.Next()) {
        // The value itself is not needed; the call is made for the exception it raises on data it
        // cannot decode. The first such exception ends the walk through this table, and the count
        // below is then not compared.
        for (const auto& f : t.Fields()) (void)f->AsVariant();
        ++seen;
      }
      if (seen != dm.RecordCount())
        problems.push_back(at + "the dataset shows " + std::to_string(seen) + " of " +
                           std::to_string(dm.RecordCount()) + " records");
    } catch (const std::exception& e) {
      problems.push_back(at + e.what());
    }
  }
}

}  // namespace edb
