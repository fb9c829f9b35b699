// Sessions group database components and serialise the whole engine: every dataset
// operation takes the one engine lock of the process through its session. The session list
// is process-wide; its first member, "Default", is the session of every component whose
// SessionName is empty.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sync.h"

namespace kvt {

class TKorvelDatabase;

// The engine lock. Taken by sessions only; nested calls on one thread do not block.
platform::CriticalSection& EngineLock();

class TKorvelSession {
 public:
  // sender, continue (in/out); kept for compatibility, never called by the engine.
  using TPasswordEvent = std::function<void(TKorvelSession& sender, bool& doContinue)>;
  using TNotifyEvent = std::function<void(TKorvelSession& sender)>;

  // Joins the session list. name is the component's own name (used for automatic session
  // names and in messages); owner is the form or module it sits on, null for none. A session
  // on an owner whose other session names itself automatically raises code 1079.
  explicit TKorvelSession(std::string name = {}, const void* owner = nullptr);
  ~TKorvelSession();
  TKorvelSession(const TKorvelSession&) = delete;
  TKorvelSession& operator=(const TKorvelSession&) = delete;

  const std::string& Name() const { return name_; }
  const void* Owner() const { return owner_; }
  bool IsDefault() const { return default_; }

  bool Active() const { return active_; }
  // Starting needs a name (code 1076) and calls OnStartup; stopping destroys the temporary
  // database components and closes the others.
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  const std::string& SessionName() const { return sessionName_; }
  // Not while active (1073), not with AutoSessionName (1074), unique in the list (1075).
  void SetSessionName(const std::string& value);
  bool AutoSessionName() const { return autoSessionName_; }
  // Names the session Name + "_" + the lowest free number; only one session of an owner may
  // do so (1078).
  void SetAutoSessionName(bool value);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }

  TPasswordEvent OnPassword;
  TNotifyEvent OnStartup;

  // The engine lock with this session's nesting counter.
  void Lock();
  void Unlock();
  int LockCount() const { return lockCount_; }

  // Database components in this session, in the order they joined.
  const std::vector<TKorvelDatabase*>& Databases() const { return databases_; }
  // The first component whose DatabaseName equals name (without regard to case), skipping
  // components without a name that are not temporary; null when there is none.
  TKorvelDatabase* FindDatabase(std::string_view databaseName) const;
  // A database component made by the engine for a dataset that found none; owned here.
  TKorvelDatabase& MakeTemporaryDatabase(const std::string& databaseName, const std::string& databaseFileName);
  // Destroys a temporary component of this session (nothing for other components).
  void DestroyTemporary(TKorvelDatabase* database);

 private:
  friend class TKorvelDatabase;
  friend class TKorvelSessionList;
  struct DefaultTag {};
  TKorvelSession(DefaultTag);
  void AddDatabase(TKorvelDatabase* database);
  void RemoveDatabase(TKorvelDatabase* database);
  void ReleaseAutoNumber();

  std::string name_;
  const void* owner_ = nullptr;
  bool default_ = false;
  bool active_ = false;
  bool autoSessionName_ = false;
  int autoNumber_ = 0;  // the number in the automatic name; 0 without one
  bool keepConnections_ = true;
  std::string sessionName_;
  int lockCount_ = 0;
  std::vector<TKorvelDatabase*> databases_;
  std::vector<std::unique_ptr<TKorvelDatabase>> temporaries_;
};

// Holds the engine lock through a session for a scope.
class TKorvelSessionLock {
 public:
  explicit TKorvelSessionLock(TKorvelSession& session) : session_(session) { session_.Lock(); }
  ~TKorvelSessionLock() { session_.Unlock(); }
  TKorvelSessionLock(const TKorvelSessionLock&) = delete;
  TKorvelSessionLock& operator=(const TKorvelSessionLock&) = delete;

 private:
  TKorvelSession& session_;
};

// The process-wide list of sessions.
class TKorvelSessionList {
 public:
  TKorvelSession& Default() { return *default_; }
  // By session name without regard to case; an empty name is the default session. Null when
  // there is none.
  TKorvelSession* Find(std::string_view sessionName);
  // As Find; raises code 1072 when there is none.
  TKorvelSession& Get(std::string_view sessionName);
  std::vector<TKorvelSession*> List();
  std::size_t Count();

 private:
  friend class TKorvelSession;
  friend TKorvelSessionList& Sessions();
  TKorvelSessionList();
  void Add(TKorvelSession* session);
  void Remove(TKorvelSession* session);
  int TakeAutoNumber();
  void FreeAutoNumber(int number);

  platform::CriticalSection lock_;
  std::unique_ptr<TKorvelSession> default_;
  std::vector<TKorvelSession*> sessions_;
  std::vector<bool> autoNumbers_;  // index n: number n + 1 is taken
};

// The one list of the process, made with its "Default" session on first use.
TKorvelSessionList& Sessions();

}  // namespace kvt
