// What the index set needs from the table's data manager, and how index builds report progress.
//
// The data manager owns the index set (TKvtIndexSet) and implements TKvtIndexHost for it. All
// calls arrive under the data manager's table lock; the index set takes no lock of its own.
#pragma once

#include <cstdint>

#include "tables/KvtIndexDefs.h"
#include "tables/KvtRecordSource.h"

namespace ksfs {
class TAbstractFile;
}

namespace kvt {

// Records come through the record source: SourceRecordCount() is the table header's
// RecordCount as it stands in memory, RecordPointer the cached plain image (pending writes
// included), LockRecordPage/UnlockRecordPage pin a page while a comparison holds a pointer.
class TKvtIndexHost : public TkvRecordSource {
 public:
  // The stored fields, DataSize, IdFieldName and format version; fixed while the table is open
  // (KvtIndexLayoutOf makes it from the headers).
  virtual const TKvtIndexLayout& IndexLayout() const = 0;
  // The table header's ChangeCounter as it stands in memory.
  virtual std::int32_t ChangeCounter() const = 0;
  // T.idx, open for reading and (unless read-only) writing.
  virtual ksfs::TAbstractFile& IndexFile() = 0;
  virtual bool ReadOnly() const = 0;
  virtual bool TableOpen() const = 0;
};

// Progress of an index build asked for by one caller. The data manager passes it on to every
// dataset open on the table (their OnBuildIndexesProgress events, or the engine's own window).
class TKvtIndexProgress {
 public:
  virtual ~TKvtIndexProgress() = default;
  virtual void BuildIndexesProgress(double percentDone, bool bStart, bool bFinish) = 0;
};

}  // namespace kvt
