/*
 * Turns a native error code into the text an exception carries. KvtErrorMessage maps the code to a
 * message index, fetches that message, fills its placeholders, then puts the component name before
 * it and the code after it. The exception's constructor hands the result to its base class and
 * keeps the code and the index. Each index in the pair table is a position in the message table,
 * so inserting or moving a message means renumbering the pairs.
 */
#include "tables/KvtExcept.h"

#include <array>
#include <cstdio>
#include <utility>

namespace kvt {

namespace {

// Message 0 answers every code the pairs below do not name. The codes of the query language
// have their own entries elsewhere; only the components' codes are kept here.
constexpr std::array<std::string_view, 16> kMessages = {
    "Unknown error",
    "Cannot add index. Field '%s' not found",
    "Invalid session name '%s'",
    "Cannot perform this operation on an active session",
    "Cannot modify SessionName while AutoSessionName is enabled",
    "Duplicate session name '%s'",
    "Session name missing",
    "Korvel Engine is not initialized",
    "Cannot enable AutoSessionName property with more than one session on a form or data-module",
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled",
    "Cannot perform this operation on an open database",
    "Database name missing",
    "Duplicate database name '%s'",
    "Database handle owned by a different session",
    "Dataset not in edit or insert mode",
    "Field '%s' is not indexed and cannot be modified",
};

// (code, message index) pairs.
constexpr std::array<std::pair<int, int>, 15> kCodes = {{
    {kvErrAddIndexFieldNotFound, 1},
    {kvErrInvalidSessionName, 2},
    {kvErrSessionActive, 3},
    {kvErrAutoSessionNameSet, 4},
    {kvErrDuplicateSessionName, 5},
    {kvErrSessionNameMissing, 6},
    {kvErrEngineNotInitialized, 7},
    {kvErrAutoSessionNameMany, 8},
    {kvErrAutoSessionNameOther, 9},
    {kvErrDatabaseOpen, 10},
    {kvErrDatabaseNameMissing, 11},
    {kvErrDuplicateDatabaseName, 12},
    {kvErrHandleOtherSession, 13},
    {kvErrNotEditing, 14},
    {kvErrFieldNotIndexed, 15},
}};

// Fills "%s" placeholders in order; a placeholder without an argument is left empty, a
// surplus argument is dropped.
std::string Fill(std::string_view text, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      // The argument goes into out, which is not scanned again, so a "%s" inside an argument stays
      // as it is.
      if (next < args.size()) out += args[next];
      ++next;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// The index has to be looked up because the codes have a gap: 1082 gives 12 and 1084 gives 13,
// while 1083 gives 0.
int KvtMessageIndex(int code) {
  for (const auto& [c, index] : kCodes) {
    if (c == code) return index;
  }
  return 0;
}

std::string_view KvtMessageText(int messageIndex) {
  // With sixteen messages, -1 and 16 both fall back to the text of index 0.
  if (messageIndex < 0 || static_cast<std::size_t>(messageIndex) >= kMessages.size()) return kMessages[0];
  return kMessages[static_cast<std::size_t>(messageIndex)];
}

std::string KvtErrorMessage(int code, const std::vector<std::string>& args, std::string_view componentName) {
  std::string message = Fill(KvtMessageText(KvtMessageIndex(code)), args);
  // The prefix is added after filling, so a "%s" in a component name takes no argument.
  if (!componentName.empty()) message = std::string(componentName) + ": " + message;
  char digits[16];
  // Code 1075 with argument Main and component S1 gives "S1: Duplicate session name 'Main' -
  // Native error: 01075".
  std::snprintf(digits, sizeof digits, "%05d", code);
  return message + " - Native error: " + digits;
}

// An unlisted code is still kept in nativeError_, though its message index is 0.
KvtException::KvtException(int nativeError, const std::vector<std::string>& args, std::string_view componentName)
    : Exception(KvtErrorMessage(nativeError, args, componentName)),
      nativeError_(nativeError),
      messageIndex_(KvtMessageIndex(nativeError)) {}

}  // namespace kvt
