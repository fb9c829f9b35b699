// Simple MAPI, played by the desktop's mail client: a message with its recipients and
// attachments is handed to `xdg-email` (or the program set instead), started directly with
// the message as arguments, never through a command interpreter. The message record keeps the
// fields and order of the interface's own record; strings are UTF-8, "none" is nullopt.
//
// Simple MAPI counts as present when the mail client program is found; without it every call
// fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using LHANDLE = std::uintptr_t;

// Result codes.
inline constexpr std::uint32_t SUCCESS_SUCCESS = 0;
inline constexpr std::uint32_t MAPI_USER_ABORT = 1;
inline constexpr std::uint32_t MAPI_E_FAILURE = 2;
inline constexpr std::uint32_t MAPI_E_LOGIN_FAILURE = 3;
inline constexpr std::uint32_t MAPI_E_INVALID_SESSION = 19;

// Flags.
inline constexpr std::uint32_t MAPI_LOGON_UI = 0x1;
inline constexpr std::uint32_t MAPI_NEW_SESSION = 0x2;
inline constexpr std::uint32_t MAPI_DIALOG = 0x8;

// Recipient classes.
inline constexpr std::uint32_t MAPI_ORIG = 0;
inline constexpr std::uint32_t MAPI_TO = 1;
inline constexpr std::uint32_t MAPI_CC = 2;
inline constexpr std::uint32_t MAPI_BCC = 3;

// An attachment's position: -1, not placed in the body.
inline constexpr std::uint32_t kNoPosition = 0xFFFFFFFFu;

struct TMapiRecipDesc {
  std::uint32_t ulReserved = 0;
  std::uint32_t ulRecipClass = MAPI_ORIG;
  std::optional<std::string> lpszName;
  std::optional<std::string> lpszAddress;  // "SMTP:" + address
  std::uint32_t ulEIDSize = 0;
  const void* lpEntryID = nullptr;
};

struct TMapiFileDesc {
  std::uint32_t ulReserved = 0;
  std::uint32_t flFlags = 0;
  std::uint32_t nPosition = kNoPosition;
  std::optional<std::string> lpszPathName;  // the file's full path
  std::optional<std::string> lpszFileName;  // the name the recipient sees
  const void* lpFileType = nullptr;
};

struct TMapiMessage {
  std::uint32_t ulReserved = 0;
  std::optional<std::string> lpszSubject;
  std::optional<std::string> lpszNoteText;
  std::optional<std::string> lpszMessageType;
  std::optional<std::string> lpszDateReceived;
  std::optional<std::string> lpszConversationID;
  std::uint32_t flFlags = 0;
  std::optional<TMapiRecipDesc> lpOriginator;
  std::uint32_t nRecipCount = 0;
  std::vector<TMapiRecipDesc> lpRecips;
  std::uint32_t nFileCount = 0;
  std::vector<TMapiFileDesc> lpFiles;
};

// The desktop's mail client.
inline constexpr const char* kDesktopMailClient = "xdg-email";

class SimpleMapi {
 public:
  // mailClient: a program name looked up on PATH, or a path.
  explicit SimpleMapi(std::string mailClient = kDesktopMailClient);
  virtual ~SimpleMapi() = default;

  // Simple MAPI present: the mail client can be found.
  bool Present() const;

  virtual std::uint32_t MAPILogon(std::uintptr_t uiParam, const std::optional<std::string>& profileName,
                                  const std::optional<std::string>& password, std::uint32_t flags,
                                  std::uint32_t reserved, LHANDLE* session);
  // Starts the mail client with the message's subject, body, attachments and "to" recipients
  // and waits until it has taken the message (the compose window is the client's own, so
  // MAPI_DIALOG is how it always works). Result: SUCCESS_SUCCESS when the client ended well,
  // MAPI_E_FAILURE otherwise.
  virtual std::uint32_t MAPISendMail(LHANDLE session, std::uintptr_t uiParam, const TMapiMessage& message,
                                     std::uint32_t flags, std::uint32_t reserved);
  virtual std::uint32_t MAPILogoff(LHANDLE session, std::uintptr_t uiParam, std::uint32_t flags,
                                   std::uint32_t reserved);

  // The mail client's arguments for a message (without the program itself). A recipient goes
  // as a "mailto:" address with every character but letters, digits, "@" and "-._~"
  // percent-encoded, so a typed address can neither read as an option nor add header fields
  // or further recipients.
  static std::vector<std::string> MailClientArguments(const TMapiMessage& message);

 private:
  std::string mailClient_;
  LHANDLE nextSession_ = 1;
  std::vector<LHANDLE> sessions_;
};

// "%XX" for every byte but letters, digits and the characters in keep.
std::string PercentEncode(std::string_view bytes, std::string_view keep = "-._~");

}  // namespace platform
