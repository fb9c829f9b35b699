// TKorvelTable: the table dataset the program places on its forms. Besides the dataset it
// creates, empties and deletes its table and reports whether the table exists.
#pragma once

#include <string>
#include <vector>

#include "tables/KvtCompress.h"
#include "tables/KvtDataset.h"

namespace kvt {

class TKorvelTable : public TKorvelDataset {
 public:
  // Whether the table's ".dat" file exists in its database.
  bool Exists();

  // Settings of a table this component creates.
  // An open table reports its own values.
  TCompressionLevel BLOBCompression() const;
  void SetBLOBCompression(TCompressionLevel v) { blobCompression_ = v; }
  std::int32_t BLOBBlockSize() const;
  void SetBLOBBlockSize(std::int32_t v) { blobBlockSize_ = v; }
  bool Encrypted() const;
  void SetEncrypted(bool v) { encrypted_ = v; }
  // An open table: true when it has more than one index whose name begins with "@".
  bool AutoIndexes() const;
  void SetAutoIndexes(bool v) { autoIndexes_ = v; }

  // The fields of a table to create, in order (an ftAutoInc field becomes the record id).
  std::vector<TkvFieldDef>& CreateFieldDefs() { return createFields_; }
  // The user indexes of a table to create, in order (names starting with "@" are skipped).
  std::vector<TkvIndexDef>& CreateIndexDefs() { return createIndexes_; }

  // Creates the table (closed dataset only); an existing table of that name is replaced, a
  // missing single-file database is created first, a table open in any dataset is refused.
  void CreateTable();
  // Removes every record (open dataset, writable).
  void EmptyTable();
  // The table's four files (closed dataset; a table open in any dataset is refused). A file
  // that is missing is no failure; one that cannot be deleted or renamed is.
  void DeleteTable();
  void RenameTable(const std::string& newName);
  // Indexes of the open table (field lists separated by ";"); T.idx is rewritten.
  void AddIndex(const std::string& name, const std::string& fields, std::uint8_t options,
                const std::string& descendingFields = {}, const std::string& caseInsensitiveFields = {});
  void DeleteIndex(const std::string& name);

 private:
  TCompressionLevel blobCompression_ = clNone;
  bool encrypted_ = false;
  bool autoIndexes_ = false;
  std::vector<TkvFieldDef> createFields_;
  std::vector<TkvIndexDef> createIndexes_;
};

}  // namespace kvt
