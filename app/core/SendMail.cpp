/*
 * Sends one mail through Simple MAPI, built from a list of name and value pairs. SendMail logs on
 * first, and only with a session does it build the message, turn the windows off and hand the
 * message over. The session is logged off whether the send returns or throws.
 */
#include "app/core/SendMail.h"

#include <filesystem>

#include "platform/Text.h"

namespace app {

namespace {

// Turns the windows back on however the send ends.
class WindowsOff {
 public:
  explicit WindowsOff(MailWindows& w) : w_(w) { w_.EnableWindows(false); }
  ~WindowsOff() { w_.EnableWindows(true); }
  WindowsOff(const WindowsOff&) = delete;
  WindowsOff& operator=(const WindowsOff&) = delete;

 private:
  MailWindows& w_;
};

}  // namespace

std::string ValueOf(const NameValueList& list, std::string_view name) {
  for (const auto& [n, v] : list)
    if (platform::SameTextAscii(n, name)) return v;
  return {};
}

platform::TMapiMessage BuildMapiMessage(const NameValueList& list) {
  platform::TMapiMessage m;
  const std::string to = ValueOf(list, "to");
  if (!to.empty()) {
    platform::TMapiRecipDesc r;
    // The one recipient; without a "to" value the list stays empty and the count below is 0.
    r.ulRecipClass = platform::MAPI_TO;
    r.lpszName = to;
    r.lpszAddress = "SMTP:" + to;
    m.lpRecips.push_back(std::move(r));
  }
  m.nRecipCount = std::uint32_t(m.lpRecips.size());
  // The numbers must run on from 0: with only attachment0 and attachment2, the look-up of
  // attachment1 comes back empty and one file is sent.
  for (int i = 0;; ++i) {
    const std::string path = ValueOf(list, "attachment" + std::to_string(i));
    if (path.empty()) break;
    platform::TMapiFileDesc f;
    f.lpszPathName = path;
    f.lpszFileName = std::filesystem::path(path).filename().string();
    m.lpFiles.push_back(std::move(f));
  }
  m.nFileCount = std::uint32_t(m.lpFiles.size());
  if (std::string s = ValueOf(list, "subject"); !s.empty()) m.lpszSubject = std::move(s);
  if (std::string b = ValueOf(list, "body"); !b.empty()) m.lpszNoteText = std::move(b);
  return m;
}

std::uint32_t SendMail(std::uintptr_t window, const NameValueList& list, platform::SimpleMapi& mapi,
                       MailWindows& windows) {
  platform::LHANDLE session = 0;
  if (mapi.MAPILogon(window, std::string(), std::string(), platform::MAPI_LOGON_UI | platform::MAPI_NEW_SESSION, 0,
                     &session) != platform::SUCCESS_SUCCESS) {
    windows.ShowError(std::string(kSendErrorText), std::string(kSendErrorCaption));
    return 0;
  }
  const platform::TMapiMessage message = BuildMapiMessage(list);
  std::uint32_t result = platform::MAPI_E_FAILURE;
  try {
    // This scope ends before either logoff, so the windows are on again by then. When the send
    // throws, unwinding runs the destructor before the handler is entered.
    WindowsOff off(windows);
    result = mapi.MAPISendMail(session, window, message, platform::MAPI_DIALOG, 0);
  } catch (...) {
    mapi.MAPILogoff(session, window, 0, 0);
    throw;
  }
  mapi.MAPILogoff(session, window, 0, 0);
  return result;
}

}  // namespace app
