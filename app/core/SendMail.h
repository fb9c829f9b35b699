// The send routine of the send form: a list of name and value pairs ("to", "subject", "body",
// "attachment0", "attachment1", ...) becomes one Simple MAPI message with at most one
// recipient, handed to the mail client while the program's windows are disabled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Mapi.h"

namespace app {

// Names and values in order; a name is looked up without regard to case, the first one
// counts.
using NameValueList = std::vector<std::pair<std::string, std::string>>;
std::string ValueOf(const NameValueList& list, std::string_view name);

// What the routine needs from the windows.
class MailWindows {
 public:
  virtual ~MailWindows() = default;
  // A message box on the window with the error icon.
  virtual void ShowError(const std::string& text, const std::string& caption) = 0;
  // All of the program's windows, off while the mail client has the message.
  virtual void EnableWindows(bool enable) = 0;
};

inline constexpr std::string_view kSendErrorText = "Error while trying to send email";
inline constexpr std::string_view kSendErrorCaption = "Error";

// The message as the routine builds it from the list (strings UTF-8).
platform::TMapiMessage BuildMapiMessage(const NameValueList& list);

// Logs on (MAPI_LOGON_UI | MAPI_NEW_SESSION, no profile, no password); on failure shows
// kSendErrorText and returns 0. Otherwise sends the message with MAPI_DIALOG, logs off and
// returns the send's result code.
std::uint32_t SendMail(std::uintptr_t window, const NameValueList& list, platform::SimpleMapi& mapi,
                       MailWindows& windows);

}  // namespace app
