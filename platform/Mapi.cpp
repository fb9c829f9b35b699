/*
 * Sends mail by running an external mail client, with the message passed as command-line
 * arguments, behind logon, send and logoff calls. Logon records a session number in a list, and
 * the other two calls accept only numbers found there, so it must come first. Sending blocks until
 * the client exits and takes the exit status as its result.
 */
#include "platform/Mapi.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/Text.h"

extern char** environ;

namespace platform {

namespace {

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// The program as posix_spawnp would find it: a name with a '/' as it is, else along PATH.
bool FindProgram(const std::string& program) {
  if (program.empty()) return false;
  if (program.find('/') != std::string::npos) return IsExecutable(program);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty PATH entry stands for the current directory.
    if (dir.empty()) dir = ".";
    if (IsExecutable(dir + "/" + program)) return true;
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && SameTextAscii(s.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string PercentEncode(std::string_view bytes, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    // Unsigned, so that bytes from 0x80 up give a valid index into kHex: 0xC3 becomes "%C3".
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

SimpleMapi::SimpleMapi(std::string mailClient) : mailClient_(std::move(mailClient)) {}

bool SimpleMapi::Present() const { return FindProgram(mailClient_); }

std::uint32_t SimpleMapi::MAPILogon(std::uintptr_t, const std::optional<std::string>&,
                                    const std::optional<std::string>&, std::uint32_t, std::uint32_t,
                                    LHANDLE* session) {
  if (!session) return MAPI_E_FAILURE;
  *session = 0;
  // A missing client shows up at logon, before a message is sent.
  if (!Present()) return MAPI_E_FAILURE;
  *session = nextSession_++;
  sessions_.push_back(*session);
  return SUCCESS_SUCCESS;
}

std::vector<std::string> SimpleMapi::MailClientArguments(const TMapiMessage& message) {
  std::vector<std::string> args{"--utf8"};
  if (message.lpszSubject) args.insert(args.end(), {"--subject", *message.lpszSubject});
  if (message.lpszNoteText) args.insert(args.end(), {"--body", *message.lpszNoteText});
  // The smaller of the stated count and the list's size keeps the index within the list.
  for (std::size_t i = 0; i < std::min<std::size_t>(message.nFileCount, message.lpFiles.size()); ++i)
    if (const auto& path = message.lpFiles[i].lpszPathName) args.insert(args.end(), {"--attach", *path});
  for (std::size_t i = 0; i < std::min<std::size_t>(message.nRecipCount, message.lpRecips.size()); ++i) {
    const TMapiRecipDesc& r = message.lpRecips[i];
    if (r.ulRecipClass != MAPI_TO) continue;
    // The name serves only when no address is set; an address that is set but empty drops the
    // recipient.
    std::string address = r.lpszAddress ? *r.lpszAddress : r.lpszName.value_or("");
    if (StartsWithNoCase(address, "SMTP:")) address.erase(0, 5);
    // '?' and '&' get encoded, since in a mailto URI they would start header fields.
    if (!address.empty()) args.push_back("mailto:" + PercentEncode(address, "@-._~"));
  }
  return args;
}

std::uint32_t SimpleMapi::MAPISendMail(LHANDLE session, std::uintptr_t, const TMapiMessage& message,
                                       std::uint32_t, std::uint32_t) {
  if (std::find(sessions_.begin(), sessions_.end(), session) == sessions_.end()) return MAPI_E_INVALID_SESSION;
  std::vector<std::string> args = MailClientArguments(message);
  args.insert(args.begin(), mailClient_);
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged from here until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, mailClient_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return MAPI_E_FAILURE;
  int status = 0;
  // A signal can interrupt the wait while the client still runs, so EINTR means wait again.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return MAPI_E_FAILURE;
  }
  // A client ended by a signal counts as a failure too.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
}

std::uint32_t SimpleMapi::MAPILogoff(LHANDLE session, std::uintptr_t, std::uint32_t, std::uint32_t) {
  const auto it = std::find(sessions_.begin(), sessions_.end(), session);
  if (it == sessions_.end()) return MAPI_E_INVALID_SESSION;
  // A second logoff with the same number gets MAPI_E_INVALID_SESSION.
  sessions_.erase(it);
  return SUCCESS_SUCCESS;
}

}  // namespace platform
