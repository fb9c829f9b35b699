// The database component: says where tables live (a folder, a single-file database, or
// memory) and holds the password of a single-file database. Components of one location share
// one database manager; a session lists its components, and datasets that find none get a
// temporary component of the engine's own.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "container/files/PlainFileSystem.h"
#include "platform/Bytes.h"

namespace kvt {

class TKorvelSession;
class TKorvelDatabaseManager;
class TKorvelDataset;

class TKorvelDatabase {
 public:
  // sender, percent done, process, cancel (out)
  using TProgressEvent = std::function<void(TKorvelDatabase& sender, int percentDone, const std::string& process,
                                            bool& cancel)>;

  // name: the component's own name (prefixes its coded messages); owner: the form or module
  // it sits on, null for none. Joins the default session.
  explicit TKorvelDatabase(std::string name = {}, const void* owner = nullptr);
  // Closes and leaves its session; failures of the close are not passed on.
  ~TKorvelDatabase();
  TKorvelDatabase(const TKorvelDatabase&) = delete;
  TKorvelDatabase& operator=(const TKorvelDatabase&) = delete;

  const std::string& Name() const { return name_; }
  const void* Owner() const { return owner_; }

  bool Connected() const { return connected_; }
  void SetConnected(bool value);
  // Nothing when already open; a failed open leaves the component closed.
  void Open();
  // Closes every bound dataset, then leaves the manager (destroyed when unused, which
  // releases the container).
  void Close();

  ksfs::TDatabaseFileMode DatabaseFileMode() const { return fileMode_; }
  void SetDatabaseFileMode(ksfs::TDatabaseFileMode value) { fileMode_ = value; }
  const std::string& DatabaseFileName() const { return databaseFileName_; }
  // The same text again does nothing; another one closes the component (and its datasets)
  // first and clears the folder path, so the next table open uses the new file.
  void SetDatabaseFileName(const std::string& value);
  const std::string& DatabaseName() const { return databaseName_; }
  // Code 1080 while open; code 1082 when another component of the session has the name.
  void SetDatabaseName(const std::string& value);
  // Asked of the open container, else read from the file's header; false without a file.
  bool Encrypted();
  bool InMemory() const { return inMemory_; }
  void SetInMemory(bool value);
  const platform::AnsiString& Password() const { return password_; }
  void SetPassword(const platform::AnsiString& value) { password_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool value) { handleShared_ = value; }
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value) { keepConnection_ = value; }
  const std::string& SessionName() const { return sessionName_; }
  // Code 1080 while open; moves the component to the named session when it exists.
  void SetSessionName(const std::string& value);
  TProgressEvent OnProgress;

  // Makes an empty single-file database at DatabaseFileName with Password, DatabaseFileMode
  // and InMemory.
  void CreateDatabase();

  TKorvelSession* Session() const { return session_; }
  TKorvelDatabaseManager* Manager() const { return manager_; }
  // The folder of a folder location (from DatabaseName), empty otherwise.
  const std::string& Folder() const { return folder_; }
  bool Temporary() const { return temporary_; }
  int UseCount() const { return useCount_; }

  // Datasets bound to the component; close is how Close shuts each one.
  void BindDataset(TKorvelDataset* dataset, std::function<void()> close);
  void UnbindDataset(TKorvelDataset* dataset);
  std::size_t DatasetCount() const { return datasets_.size(); }

 private:
  friend class TKorvelSession;
  friend TKorvelDatabase& kvAcquireDatabase(const std::string&, const std::string&, const std::string&);
  friend void kvReleaseDatabase(TKorvelDatabase&);
  struct TemporaryTag {};
  TKorvelDatabase(TemporaryTag, TKorvelSession& session);

  void CheckClosed() const;
  // Joins the session named by SessionName: Get raises 1072 for an unknown one when strict,
  // else an unknown session leaves the component without one.
  void JoinSession(bool strict);
  void LeaveSession();
  void CheckUniqueName(TKorvelSession& session, const std::string& databaseName);
  void Connect(const std::string& location, ksfs::TFileStoreMode mode);
  void Disconnect();

  std::string name_;
  const void* owner_ = nullptr;
  bool connected_ = false;
  ksfs::TDatabaseFileMode fileMode_ = ksfs::dfmNormal;
  std::string databaseFileName_;
  std::string databaseName_;
  bool inMemory_ = false;
  platform::AnsiString password_;
  bool readOnly_ = false;
  bool handleShared_ = false;
  bool keepConnection_ = true;
  std::string sessionName_;
  TKorvelSession* session_ = nullptr;
  TKorvelDatabaseManager* manager_ = nullptr;
  std::string folder_;
  bool temporary_ = false;
  bool closing_ = false;  // while Close shuts the bound datasets
  int useCount_ = 0;
  std::vector<std::pair<TKorvelDataset*, std::function<void()>>> datasets_;
};

// The database of a dataset: in the session named sessionName (code 1072 when unknown), the
// first component whose DatabaseName equals databaseName or, for an empty databaseName, whose
// DatabaseFileName equals databaseFileName; else a temporary component made for it. Opened,
// with one use counted.
TKorvelDatabase& kvAcquireDatabase(const std::string& sessionName, const std::string& databaseName,
                                   const std::string& databaseFileName);
// Counts the use back; at zero, unless KeepConnection, a temporary component is destroyed and
// another one closed.
void kvReleaseDatabase(TKorvelDatabase& database);

}  // namespace kvt
