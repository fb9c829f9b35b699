/*
 * Keeps the process-wide list of sessions and runs each session's naming, start and stop, and its
 * set of database components. A session enters the list as its constructor ends and leaves it in
 * its destructor. The list's own lock guards the session pointers and the automatic numbers for
 * the length of one call, while the engine lock is separate and is reached through Lock and
 * Unlock. A session and its components point at each other, so code that moves a component must
 * update both databases_ and session_.
 */
#include "tables/KvtSession.h"

#include <algorithm>

#include "container/NameCollation.h"
#include "tables/KvtDatabase.h"
#include "tables/KvtDatabaseManager.h"
#include "tables/KvtExcept.h"

namespace kvt {

namespace {
constexpr const char* kDefaultSessionName = "Default";
}

platform::CriticalSection& EngineLock() {
  // Never destroyed: components may still take it while the process ends.
  static auto* lock = new platform::CriticalSection;
  return *lock;
}

TKorvelSessionList& Sessions() {
  // Never destroyed, like the lock: components living in statics leave it at exit.
  static auto* list = new TKorvelSessionList;
  return *list;
}

TKorvelSessionList::TKorvelSessionList() {
  // The first session of the list is the default one; it is made here rather than through the
  // public constructor, which would ask for the list being made.
  default_.reset(new TKorvelSession(TKorvelSession::DefaultTag{}));
  sessions_.push_back(default_.get());
}

TKorvelSession* TKorvelSessionList::Find(std::string_view sessionName) {
  // The default session is set once in the list's constructor, so this path needs no lock.
  if (sessionName.empty()) return default_.get();
  platform::CriticalSectionGuard guard(lock_);
  for (TKorvelSession* s : sessions_) {
    if (!s->SessionName().empty() && ksfs::SameName(s->SessionName(), sessionName)) return s;
  }
  return nullptr;
}

TKorvelSession& TKorvelSessionList::Get(std::string_view sessionName) {
  TKorvelSession* s = Find(sessionName);
  if (!s) throw KvtException(kvErrInvalidSessionName, {std::string(sessionName)});
  return *s;
}

// Returns a copy, so callers walk it with the list lock free and may call other list methods on
// the way.
std::vector<TKorvelSession*> TKorvelSessionList::List() {
  platform::CriticalSectionGuard guard(lock_);
  return sessions_;
}

std::size_t TKorvelSessionList::Count() {
  platform::CriticalSectionGuard guard(lock_);
  return sessions_.size();
}

void TKorvelSessionList::Add(TKorvelSession* session) {
  platform::CriticalSectionGuard guard(lock_);
  sessions_.push_back(session);
}

void TKorvelSessionList::Remove(TKorvelSession* session) {
  platform::CriticalSectionGuard guard(lock_);
  std::erase(sessions_, session);
}

int TKorvelSessionList::TakeAutoNumber() {
  platform::CriticalSectionGuard guard(lock_);
  auto free = std::find(autoNumbers_.begin(), autoNumbers_.end(), false);
  // Growing the vector invalidates the old iterator, so the one insert returns replaces it. With
  // slots true, false, true the search stops at index 1 and number 2 is handed out; with all three
  // taken, a fourth slot gives number 4.
  if (free == autoNumbers_.end()) free = autoNumbers_.insert(autoNumbers_.end(), false);
  *free = true;
  return static_cast<int>(free - autoNumbers_.begin()) + 1;
}

void TKorvelSessionList::FreeAutoNumber(int number) {
  platform::CriticalSectionGuard guard(lock_);
  // Numbers out of range are ignored. The slot is only marked free, since removing it would shift
  // the numbers other sessions hold.
  if (number >= 1 && static_cast<std::size_t>(number) <= autoNumbers_.size()) autoNumbers_[number - 1] = false;
}

// name_ is declared before sessionName_ and so is ready to be copied here. The list enters this
// session itself, so there is no Add.
TKorvelSession::TKorvelSession(DefaultTag) : name_(kDefaultSessionName), default_(true), sessionName_(name_) {}

TKorvelSession::TKorvelSession(std::string name, const void* owner) : name_(std::move(name)), owner_(owner) {
  if (owner_) {
    for (TKorvelSession* s : Sessions().List()) {
      if (s->owner_ == owner_ && s->autoSessionName_) throw KvtException(kvErrAutoSessionNameOther, {s->sessionName_});
    }
  }
  // Joining comes last: if the check above throws, the destructor never runs and an earlier entry
  // would be left dangling.
  Sessions().Add(this);
}

TKorvelSession::~TKorvelSession() {
  try {
    SetActive(false);
  } catch (...) {
    // A failing close cannot stop the component going.
  }
  // SetActive returns at once for an inactive session and may stop early on an exception, so
  // temporaries can still be here.
  temporaries_.clear();
  // Components owned elsewhere may outlive the session, so their back pointers are cleared.
  for (TKorvelDatabase* db : databases_) db->session_ = nullptr;
  databases_.clear();
  ReleaseAutoNumber();
  if (!default_) Sessions().Remove(this);
}

void TKorvelSession::SetActive(bool value) {
  if (value == active_) return;
  if (value) {
    if (sessionName_.empty()) throw KvtException(kvErrSessionNameMissing, {}, name_);
    // Set before the handler runs, so OnStartup sees an active session and a nested Open returns
    // at once.
    active_ = true;
    if (OnStartup) OnStartup(*this);
    return;
  }
  // Temporary components go, the others are closed; the list changes under the walk.
  std::vector<TKorvelDatabase*> dbs = databases_;
  for (TKorvelDatabase* db : dbs) {
    if (db->Temporary()) {
      DestroyTemporary(db);
    } else {
      db->Close();
    }
  }
  // Reached only when the whole walk succeeds; a Close that throws leaves the session marked
  // active.
  active_ = false;
}

void TKorvelSession::SetSessionName(const std::string& value) {
  if (value == sessionName_) return;
  if (autoSessionName_) throw KvtException(kvErrAutoSessionNameSet, {}, name_);
  if (active_) throw KvtException(kvErrSessionActive, {}, name_);
  // Several sessions may have an empty name at once, but none of them can be started until it gets
  // one.
  if (!value.empty()) {
    for (TKorvelSession* s : Sessions().List()) {
      if (s != this && ksfs::SameName(s->sessionName_, value)) throw KvtException(kvErrDuplicateSessionName, {value}, name_);
    }
  }
  sessionName_ = value;
}

void TKorvelSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  if (active_) throw KvtException(kvErrSessionActive, {}, name_);
  if (!value) {
    ReleaseAutoNumber();
    autoSessionName_ = false;
    // Without its automatic name the session has none, and starting it fails until SetSessionName
    // is called.
    sessionName_.clear();
    return;
  }
  if (owner_) {
    for (TKorvelSession* s : Sessions().List()) {
      if (s != this && s->owner_ == owner_) throw KvtException(kvErrAutoSessionNameMany, {}, name_);
    }
  }
  // Numbers are shared by the whole process, not counted per name: if "Import" becomes "Import_1",
  // a session "Export" named next becomes "Export_2".
  autoNumber_ = Sessions().TakeAutoNumber();
  autoSessionName_ = true;
  sessionName_ = name_ + "_" + std::to_string(autoNumber_);
  // The owner's database components follow the session under its new name.
  if (owner_) {
    for (TKorvelSession* s : Sessions().List()) {
      // The walk uses a copy because RemoveDatabase and AddDatabase change the vector, also when s
      // is this very session.
      for (TKorvelDatabase* db : std::vector<TKorvelDatabase*>(s->databases_)) {
        if (db->Owner() != owner_ || db->Connected()) continue;
        s->RemoveDatabase(db);
        db->session_ = nullptr;
        db->sessionName_ = sessionName_;
        AddDatabase(db);
      }
    }
  }
}

// Zeroing autoNumber_ makes a second call harmless, so a number is never freed twice after another
// session has taken it.
void TKorvelSession::ReleaseAutoNumber() {
  if (autoNumber_ != 0) Sessions().FreeAutoNumber(autoNumber_);
  autoNumber_ = 0;
}

void TKorvelSession::Lock() {
  EngineLock().Enter();
  // The counter changes only while the engine lock is held: it rises after Enter and falls before
  // Leave.
  ++lockCount_;
}

void TKorvelSession::Unlock() {
  --lockCount_;
  EngineLock().Leave();
}

TKorvelDatabase* TKorvelSession::FindDatabase(std::string_view databaseName) const {
  for (TKorvelDatabase* db : databases_) {
    if (db->Name().empty() && !db->Temporary()) continue;
    if (ksfs::SameName(db->DatabaseName(), databaseName)) return db;
  }
  return nullptr;
}

TKorvelDatabase& TKorvelSession::MakeTemporaryDatabase(const std::string& databaseName,
                                                       const std::string& databaseFileName) {
  auto db = std::unique_ptr<TKorvelDatabase>(new TKorvelDatabase(TKorvelDatabase::TemporaryTag{}, *this));
  db->databaseName_ = databaseName;
  db->databaseFileName_ = databaseFileName;
  db->keepConnection_ = keepConnections_;
  db->inMemory_ = kvIsMemoryName(databaseName);
  temporaries_.push_back(std::move(db));
  // The vector holds pointers, so this reference stays valid when later temporaries make it grow.
  return *temporaries_.back();
}

void TKorvelSession::DestroyTemporary(TKorvelDatabase* database) {
  auto it = std::find_if(temporaries_.begin(), temporaries_.end(), [&](const auto& p) { return p.get() == database; });
  if (it == temporaries_.end()) return;
  // Ownership moves to a local first, so the component is destroyed at return, when temporaries_
  // no longer has an entry for it.
  std::unique_ptr<TKorvelDatabase> gone = std::move(*it);
  temporaries_.erase(it);
}

void TKorvelSession::AddDatabase(TKorvelDatabase* database) {
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) databases_.push_back(database);
  database->session_ = this;
}

// Leaves the component's session_ as it was; the caller must reset it or add the component to
// another session.
void TKorvelSession::RemoveDatabase(TKorvelDatabase* database) { std::erase(databases_, database); }

}  // namespace kvt
