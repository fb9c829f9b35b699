/*
 * Runs one nwt command per call and turns its outcome into an exit code. Run picks the handler by
 * the command; an exception that escapes a handler ends there as one line on err and code 2. Info
 * and Dump open the table read-only, Import opens it for writing, and Check and Repair only pass
 * the table name on. The engine side holds names and texts in code page 1252, so they become UTF-8
 * on the way out, and keys, the index name and the filter are converted back on the way in.
 */
#include "tools/nwt/NwtCommands.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>

#include "flat/dataset/Narwe.h"
#include "flat/usNarweCreate.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "tools/nwt/NwtCheck.h"
#include "tools/nwt/NwtFields.h"
#include "tools/nwt/NwtFormat.h"
#include "tools/nwt/NwtRepair.h"
#include "tools/nwt/NwtSchema.h"

namespace nwt {

namespace {

using platform::Cp1252ToUtf8;
using platform::TField;
using platform::Utf8ToCp1252;

constexpr int kExitOk = 0;
constexpr int kExitProblems = 1;
constexpr int kExitOpenError = 2;

// Opens a table read-only for reading commands; other programs may keep it open.
void OpenForReading(flat::TNarwe& ds, const std::string& table) {
  ds.SetTableName(table);
  ds.SetReadOnly(true);
  ds.Open();
}


// Prints the table definition and the record counts as one indented JSON object; ordered_json
// keeps the keys in the order they are set here.
int Info(const Arguments& a, std::ostream& out) {
  flat::TNarwe ds;
  OpenForReading(ds, a.table);
  flat::TnrwDBCursor& eng = ds.Iface().Engine();
  const flat::TTableDef& def = eng.Def();
  nlohmann::ordered_json j;
  j["version"] = def.FormatVersion;
  auto& fields = j["fields"] = nlohmann::ordered_json::array();
  for (const flat::TFieldDesc& f : def.Fields) {
    nlohmann::ordered_json o;
    o["name"] = Cp1252ToUtf8(f.Name);
    o["type"] = std::string(1, f.TypeLetter);
    o["size"] = f.Size;
    o["offset"] = f.Offset;
    // Below kVersionConstraints the constraint members of the descriptor are not consulted:
    // required is then false, and default, min and max are null.
    const bool constraints = def.Version10 >= flat::kVersionConstraints;
    o["required"] = constraints && f.Required != 0;
    o["default"] = constraints && f.HasDefault ? nlohmann::ordered_json(Cp1252ToUtf8(f.DefaultText)) : nullptr;
    o["min"] = constraints && f.HasMin ? nlohmann::ordered_json(Cp1252ToUtf8(f.MinText)) : nullptr;
    o["max"] = constraints && f.HasMax ? nlohmann::ordered_json(Cp1252ToUtf8(f.MaxText)) : nullptr;
    fields.push_back(std::move(o));
  }
  auto& indexes = j["indexes"] = nlohmann::ordered_json::array();
  for (const flat::TIndexDesc& x : def.Indexes) {
    nlohmann::ordered_json o;
    o["name"] = Cp1252ToUtf8(x.Name);
    auto& names = o["fields"] = nlohmann::ordered_json::array();
    // An index holds field numbers, not names; they count from 0 into def.Fields, and their order
    // is the key order.
    for (int f : x.Fields) names.push_back(Cp1252ToUtf8(def.Fields[std::size_t(f)].Name));
    o["primary"] = (x.Flags & flat::ixPrimary) != 0;
    o["descending"] = x.Descending();
    o["caseInsensitive"] = x.CaseInsensitive();
    indexes.push_back(std::move(o));
  }
  j["records"] = eng.LiveRecordCount();
  j["freeRecords"] = eng.FreeList().size();
  // Null both for a table without blob fields and for one whose blob store is not open, as
  // BlockSize is asked only of an open store.
  j["blobBlockSize"] = def.HasBlob && eng.Blobs().IsOpen() ? nlohmann::ordered_json(eng.Blobs().BlockSize()) : nullptr;
  // The replace handler substitutes bytes that are not valid UTF-8; the default handler would
  // throw and lose the whole output.
  out << j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  return kExitOk;
}

// Walks the table from the first record in index order and writes one line per record as it goes,
// so an error midway leaves the lines already written on out.
int Dump(const Arguments& a, std::ostream& out) {
  flat::TNarwe ds;
  // The table name first: naming another table clears the index name. An index name the
  // table does not have fails the open with the engine's message.
  ds.SetTableName(a.table);
  if (a.index) ds.SetIndexName(Utf8ToCp1252(*a.index));
  if (a.filter) {
    ds.SetFilter(Utf8ToCp1252(*a.filter));
    ds.SetFiltered(true);
  }
  // Index name and filter are in place before the open. Setting the same table name again in here
  // does not drop the index name.
  OpenForReading(ds, a.table);
  std::vector<std::string> names;
  // Names and cells are both collected in the order of ds.Fields(), which is what pairs a cell
  // with its name or CSV column.
  for (const auto& f : ds.Fields()) names.push_back(Cp1252ToUtf8(f->FieldName()));
  if (a.format == DumpFormat::Csv) out << CsvLine(names);
  ds.First();
  while (!ds.Eof()) {
    std::vector<Cell> cells;
    for (const auto& f : ds.Fields()) cells.push_back(CellOf(*f));
    if (a.format == DumpFormat::Csv) {
      std::vector<std::string> texts;
      for (const Cell& c : cells) texts.push_back(CsvText(c));
      out << CsvLine(texts);
    } else {
      out << JsonLine(names, cells) << "\n";
    }
    ds.Next();
  }
  return kExitOk;
}

// The schema is read and fully parsed before the table is touched, so a faulty schema creates no
// files. Errors from CreateTableFiles itself travel to Run and give the same code 2.
int Create(const Arguments& a, std::ostream& out, std::ostream& err) {
  std::string text;
  if (!platform::ReadWholeFile(a.schema, text)) {
    err << "nwt: cannot read " << a.schema << "\n";
    return kExitOpenError;
  }
  Schema s;
  try {
    s = ParseSchema(text);
  } catch (const SchemaError& e) {
    err << "nwt: " << a.schema << ": " << e.what() << "\n";
    return kExitOpenError;
  }
  if (platform::FileExists(a.table)) {
    err << "nwt: " << a.table << " already exists\n";
    return kExitOpenError;
  }
  flat::CreateTableFiles(a.table, s.def, s.blobBlockSize);
  out << "created " << a.table << "\n";
  return kExitOk;
}


// Appends one record per JSON line and stops at the first line that fails, with code 1; there is
// no rollback of records already posted. A failing open lies outside the loop's try and reaches
// Run, which returns 2.
int Import(const Arguments& a, std::ostream& out, std::ostream& err) {
  std::ifstream in(a.records, std::ios::binary);
  if (!in) {
    err << "nwt: cannot read " << a.records << "\n";
    return kExitOpenError;
  }
  flat::TNarwe ds;
  ds.SetTableName(a.table);
  ds.Open();
  std::string line;
  long lineNo = 0, imported = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // The stream is binary and getline removes only the LF, so a CRLF file leaves a CR at the end
    // of each line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    try {
      const nlohmann::json record = nlohmann::json::parse(line);
      if (!record.is_object()) throw Exception("a JSON object is expected");
      // Parsing and the object test come before Append, so a malformed line never starts a record.
      // Fields the object does not name are not assigned at all.
      ds.Append();
      for (const auto& [key, value] : record.items()) {
        TField& f = ds.FieldByName(Utf8ToCp1252(key));
        // Auto-increment values are the table's own to give.
        if (f.DataType() == platform::ftAutoInc) continue;
        Assign(f, value);
      }
      ds.Post();
      ++imported;
    } catch (const std::exception& e) {
      // Drops the half-filled record. When the line failed before Append, the dataset is not
      // inserting and there is nothing to cancel.
      if (ds.State() == platform::dsInsert) ds.Cancel();
      err << "nwt: " << a.records << " line " << lineNo << ": " << Cp1252ToUtf8(e.what()) << "\n"
          << "nwt: the " << imported << " records before line " << lineNo << " were imported and stay\n";
      return kExitProblems;
    }
  }
  out << "imported " << imported << " records\n";
  return kExitOk;
}

}  // namespace

int Run(const Arguments& a, std::ostream& out, std::ostream& err) {
  try {
    switch (a.command) {
      case Command::Info: return Info(a, out);
      case Command::Dump: return Dump(a, out);
      case Command::Create: return Create(a, out, err);
      case Command::Import: return Import(a, out, err);
      case Command::Repair: return RepairCommand(a.table, a.dryRun, out, err);
      case Command::Check: {
        std::vector<std::string> problems;
        const int rc = CheckTable(a.table, problems);
        // A failed check without any message passes its code on silently.
        if (rc != kExitOk && problems.empty()) return rc;
        // Findings are the command's result and go to out; the message of a table that does not
        // open goes to err.
        for (const auto& p : problems) (rc == kExitOpenError ? err : out) << Cp1252ToUtf8(p) << "\n";
        if (rc == kExitOk) out << "ok\n";
        return rc;
      }
    }
  } catch (const std::exception& e) {
    err << "nwt: " << Cp1252ToUtf8(e.what()) << "\n";
    return kExitOpenError;
  }
  // Reached only when the command matches none of the cases, since each case returns.
  return kExitOpenError;
}

}  // namespace nwt
