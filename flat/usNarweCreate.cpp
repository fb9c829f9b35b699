/*
 * Writes the files of a new empty table from its definition, each one whole and replacing what was
 * there, and throws ENarweDBError at the first step that fails, so files written before it stay on
 * disk.
 */
#include "flat/usNarweCreate.h"

#include "flat/usNarweBlob.h"
#include "flat/usNarweConst.h"
#include "flat/usNarweIdx.h"
#include "flat/usNarweRecord.h"
#include "platform/File.h"

namespace flat {

namespace {

[[noreturn]] void Refuse(const std::string& what) { throw ENarweDBError("Cannot create table: " + what); }

void WriteWholeFile(const std::string& path, const void* data, std::size_t n) {
  auto f = platform::File::Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                platform::FileDisposition::CreateAlways);
  if (!f) Refuse("cannot write " + path);
  // An n of 0 skips the write and leaves the empty file that CreateAlways made.
  if (n && f->WriteAt(0, data, n) != std::int64_t(n)) Refuse("cannot write " + path);
}

}  // namespace

void CreateEmptyBlobFile(const std::string& path, std::int32_t blockSize) {
  // A size equal to the block header is refused too, as it leaves no room for data.
  if (blockSize <= kBlobBlockHeader || blockSize > kBlobMaxBlockSize) Refuse("blob block size");
  std::vector<std::uint8_t> header(std::size_t(blockSize), 0);
  platform::StoreI32(header.data() + kBlobHdrBlockSize, blockSize);
  // Zero would point at the header block itself, so -1 stands for no free block.
  platform::StoreI32(header.data() + kBlobHdrFirstFree, -1);
  WriteWholeFile(path, header.data(), header.size());
}

void CreateTableFiles(const std::string& tableName, const TTableDef& def, std::int32_t blobBlockSize) {
  const std::string image = WriteTableDefinition(def);
  WriteWholeFile(tableName, image.data(), image.size());
  WriteWholeFile(RecordFileName(tableName), nullptr, 0);
  if (def.HasBlob) CreateEmptyBlobFile(BlobFileName(tableName), blobBlockSize);
  TNarweIndex::CreateEmptyFiles(tableName, def);
}

void CreateTable(const std::string& tableName, const TTableSchema& schema) {
  CreateTableFiles(tableName, MakeTableDef(schema), schema.BlobBlockSize);
}

}  // namespace flat
