/*
 * Keeps a database component tied to a session and, while it is open, to a database manager shared
 * through the global DatabaseManagers list. Opening joins the session, then shares the manager of
 * an equally named connected database or connects to a folder, a container file or a named store.
 * Closing first closes the bound datasets, then gives the manager back. Datasets reach a database
 * through kvAcquireDatabase and kvReleaseDatabase, whose use count decides when it closes or, if
 * temporary, is destroyed.
 */
#include "tables/KvtDatabase.h"

#include <algorithm>

#include "container/NameCollation.h"
#include "platform/Exception.h"
#include "platform/File.h"
#include "tables/KvtDatabaseManager.h"
#include "tables/KvtExcept.h"
#include "tables/KvtSession.h"

namespace kvt {

TKorvelDatabase::TKorvelDatabase(std::string name, const void* owner) : name_(std::move(name)), owner_(owner) {
  JoinSession(false);
}

// Stores an empty session name for the default session, the form in which later lookups by
// sessionName_ expect it.
TKorvelDatabase::TKorvelDatabase(TemporaryTag, TKorvelSession& session) : temporary_(true) {
  sessionName_ = session.IsDefault() ? std::string() : session.SessionName();
  session.AddDatabase(this);
}

TKorvelDatabase::~TKorvelDatabase() {
  try {
    Close();
  } catch (...) {
    // A failing close cannot stop the component going.
  }
  // Outside the try so that it runs even after a failed close; the session must not keep a pointer
  // to a destroyed database.
  LeaveSession();
}

void TKorvelDatabase::CheckClosed() const {
  if (connected_) throw KvtException(kvErrDatabaseOpen, {}, name_);
}

// Without strict, an unknown session name leaves the database in no session, which lets the name
// be set before the session exists; Open repeats the join strictly. Nothing here assigns session_
// after a join, so AddDatabase has to, and Open dereferences it right afterwards.
void TKorvelDatabase::JoinSession(bool strict) {
  TKorvelSession* s = strict ? &Sessions().Get(sessionName_) : Sessions().Find(sessionName_);
  if (s == session_) return;
  LeaveSession();
  if (!s) return;
  CheckUniqueName(*s, databaseName_);
  s->AddDatabase(this);
}

void TKorvelDatabase::LeaveSession() {
  if (session_) session_->RemoveDatabase(this);
  session_ = nullptr;
}

void TKorvelDatabase::CheckUniqueName(TKorvelSession& session, const std::string& databaseName) {
  if (databaseName.empty()) return;
  // Walks a copy because DestroyTemporary changes the session's own list.
  for (TKorvelDatabase* other : std::vector<TKorvelDatabase*>(session.Databases())) {
    if (other == this || !ksfs::SameName(other->databaseName_, databaseName)) continue;
    if (other->temporary_ && other->useCount_ == 0) {
      // A name the engine borrowed for a dataset that is gone gives way to the user's own.
      session.DestroyTemporary(other);
      continue;
    }
    // Two databases may bear one name only when both share their handle; Open then lets the second
    // use the first one's manager.
    if (other->handleShared_ && handleShared_) continue;
    throw KvtException(kvErrDuplicateDatabaseName, {databaseName}, name_);
  }
}

void TKorvelDatabase::SetConnected(bool value) {
  if (value) {
    Open();
  } else {
    Close();
  }
}

void TKorvelDatabase::SetDatabaseName(const std::string& value) {
  if (value == databaseName_) return;
  CheckClosed();
  // Checked before the assignment, so a refused name leaves the old one in place.
  if (session_) CheckUniqueName(*session_, value);
  databaseName_ = value;
}

void TKorvelDatabase::SetDatabaseFileName(const std::string& value) {
  if (value == databaseFileName_) return;
  // Unlike the name, session and in-memory setters, which raise on an open database, this one
  // closes it.
  Close();
  databaseFileName_ = value;
  folder_.clear();
}

void TKorvelDatabase::SetInMemory(bool value) {
  if (value == inMemory_) return;
  CheckClosed();
  inMemory_ = value;
}

void TKorvelDatabase::SetSessionName(const std::string& value) {
  if (value == sessionName_) return;
  CheckClosed();
  sessionName_ = value;
  JoinSession(false);
}

bool TKorvelDatabase::Encrypted() {
  if (manager_) return manager_->IsEncrypted();
  return !databaseFileName_.empty() && kvIsDatabaseFileEncrypted(databaseFileName_);
}

void TKorvelDatabase::Open() {
  if (connected_) return;
  if (databaseName_.empty() && !temporary_) throw KvtException(kvErrDatabaseNameMissing, {}, name_);
  JoinSession(true);
  TKorvelSession& session = *session_;
  session.Open();

  if (handleShared_) {
    for (TKorvelDatabase* other : session.Databases()) {
      if (other == this || !other->connected_ || !other->handleShared_) continue;
      if (!ksfs::SameName(other->databaseName_, databaseName_)) continue;
      // Takes over the connected database's manager but still registers with it, so each sharer is
      // balanced by its own DisconnectDatabase.
      manager_ = other->manager_;
      folder_ = other->folder_;
      manager_->ConnectDatabase(*this);
      if (manager_->ReadOnly()) readOnly_ = true;
      connected_ = true;
      return;
    }
  }

  TKorvelSessionLock lock(session);
  folder_.clear();
  // With no file name set, a database name that is a path and not a memory name is itself the
  // folder of the tables.
  if (databaseFileName_.empty() && kvIsPathName(databaseName_) && !kvIsMemoryName(databaseName_)) {
    folder_ = databaseName_;
    if (!folder_.empty() && !platform::DirectoryExists(folder_)) {
      throw Exception("TKorvelDatabase.Open - Directory \"" + folder_ + "\" doesn't exist.");
    }
    Connect(folder_, ksfs::fsmDisk);
  } else if (!databaseFileName_.empty()) {
    // A container already open here (perhaps held in memory) is never made again: making one
    // releases the open one first.
    const bool missing = ksfs::PFSManager().FindHandle(databaseFileName_, ksfs::fsmContainer) == nullptr &&
                         (inMemory_ || !platform::FileExists(databaseFileName_));
    // For an in-memory database a file on disk doesn't count: without an open handle the container
    // is created even if that file exists.
    if (missing) {
      TKorvelDatabaseManager& m = DatabaseManagers().Get(databaseFileName_, ksfs::fsmContainer);
      try {
        m.CreateDatabase(password_, fileMode_, inMemory_);
      } catch (...) {
        DatabaseManagers().ReleaseIfUnused(&m);
        throw;
      }
    }
    Connect(databaseFileName_, ksfs::fsmContainer);
    if (!manager_->IsEncrypted()) password_.clear();
    bool readOnly = manager_->ReadOnly();
    if (!ksfs::PFSManager().GetPFSHandle(databaseFileName_, manager_->Password(), fileMode_, inMemory_, readOnly,
                                         ksfs::fsmContainer)) {
      // connected_ is still false here, so Close would return at once; the manager has to be given
      // back directly.
      Disconnect();
      throw Exception("TKorvelDatabase.Open - Invalid password or corrupted database file.");
    }
    if (readOnly) readOnly_ = true;
  } else {
    Connect(databaseName_, kvStoreModeOf(databaseName_, {}));
  }
  connected_ = true;
}

void TKorvelDatabase::Connect(const std::string& location, ksfs::TFileStoreMode mode) {
  TKorvelDatabaseManager& m = DatabaseManagers().Get(location, mode);
  try {
    m.ConnectDatabase(*this);
  } catch (...) {
    DatabaseManagers().ReleaseIfUnused(&m);
    throw;
  }
  // Set only once the manager has accepted this database, so after a failure Disconnect finds
  // nothing to undo.
  manager_ = &m;
  if (m.ReadOnly()) readOnly_ = true;
}

void TKorvelDatabase::Disconnect() {
  if (!manager_) return;
  TKorvelDatabaseManager* m = manager_;
  manager_ = nullptr;
  m->DisconnectDatabase(*this);
  DatabaseManagers().ReleaseIfUnused(m);
}

void TKorvelDatabase::Close() {
  if (!connected_) return;
  // Closing a dataset unbinds it, so the walk goes over a copy.
  auto bound = datasets_;
  // While this is set, kvReleaseDatabase returns after lowering the count, so the last dataset
  // closed in the walk neither re-enters Close nor destroys a temporary database under it. If a
  // callback raises, the flag is reset and the database stays connected.
  closing_ = true;
  try {
    for (auto& [dataset, close] : bound) {
      if (close) close();
    }
  } catch (...) {
    closing_ = false;
    throw;
  }
  closing_ = false;
  Disconnect();
  connected_ = false;
}

void TKorvelDatabase::CreateDatabase() {
  if (databaseFileName_.empty()) throw Exception("DatabaseFileName property is blank.");
  if (connected_) throw Exception("CreateDatabase error. Database is connected.");
  TKorvelDatabaseManager& m = DatabaseManagers().Get(databaseFileName_, ksfs::fsmContainer);
  try {
    m.CreateDatabase(password_, fileMode_, inMemory_);
  } catch (...) {
    DatabaseManagers().ReleaseIfUnused(&m);
    throw;
  }
  // Creating doesn't connect: the manager is let go again unless others use it.
  DatabaseManagers().ReleaseIfUnused(&m);
}

// Keeps one entry per dataset; binding again replaces its close callback.
void TKorvelDatabase::BindDataset(TKorvelDataset* dataset, std::function<void()> close) {
  for (auto& entry : datasets_) {
    if (entry.first == dataset) {
      entry.second = std::move(close);
      return;
    }
  }
  datasets_.emplace_back(dataset, std::move(close));
}

void TKorvelDatabase::UnbindDataset(TKorvelDataset* dataset) {
  std::erase_if(datasets_, [&](const auto& entry) { return entry.first == dataset; });
}

TKorvelDatabase& kvAcquireDatabase(const std::string& sessionName, const std::string& databaseName,
                                   const std::string& databaseFileName) {
  TKorvelSession& session = Sessions().Get(sessionName);
  TKorvelDatabase* db = nullptr;
  // A given name decides alone; the file name is compared only when the name is empty.
  if (!databaseName.empty()) {
    db = session.FindDatabase(databaseName);
  } else {
    for (TKorvelDatabase* d : session.Databases()) {
      if (!d->DatabaseFileName().empty() && ksfs::SameName(d->DatabaseFileName(), databaseFileName)) {
        db = d;
        break;
      }
    }
  }
  if (!db) {
    db = &session.MakeTemporaryDatabase(databaseName, databaseFileName);
    try {
      db->Open();
    } catch (...) {
      session.DestroyTemporary(db);
      throw;
    }
  } else {
    db->Open();
  }
  // Counted only after Open succeeded, so a failed acquire needs no release. Two datasets on one
  // database bring the count to 2; the first release leaves 1 and returns, the second reaches 0
  // and closes, unless keepConnection_ is set.
  ++db->useCount_;
  return *db;
}

void kvReleaseDatabase(TKorvelDatabase& database) {
  if (database.useCount_ > 0) --database.useCount_;
  // A dataset closed by its database's own Close leaves the closing to it.
  if (database.useCount_ > 0 || database.keepConnection_ || database.closing_) return;
  // The caller must not use the reference after this, since a temporary database ends with its
  // last user.
  if (database.temporary_ && database.session_) {
    database.session_->DestroyTemporary(&database);
  } else {
    database.Close();
  }
}

}  // namespace kvt
