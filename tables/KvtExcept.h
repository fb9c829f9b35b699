// The coded exception of the table engine's sessions, databases and fields. Its message is
// the code's text, prefixed with the raising component's name when it has one, followed by
// " - Native error: " and the code in five digits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Exception.h"

namespace kvt {

// Native error codes raised by the components.
enum KvtErrorCode : int {
  kvErrAddIndexFieldNotFound = 1067,
  kvErrInvalidSessionName = 1072,
  kvErrSessionActive = 1073,
  kvErrAutoSessionNameSet = 1074,
  kvErrDuplicateSessionName = 1075,
  kvErrSessionNameMissing = 1076,
  kvErrEngineNotInitialized = 1077,
  kvErrAutoSessionNameMany = 1078,
  kvErrAutoSessionNameOther = 1079,
  kvErrDatabaseOpen = 1080,
  kvErrDatabaseNameMissing = 1081,
  kvErrDuplicateDatabaseName = 1082,
  kvErrHandleOtherSession = 1084,
  kvErrNotEditing = 1085,
  kvErrFieldNotIndexed = 1086,
};

// The message index of a code; 0 ("Unknown error") for a code the table does not know.
int KvtMessageIndex(int code);
// The text of a message index, with its "%s" placeholders unfilled.
std::string_view KvtMessageText(int messageIndex);
// The whole message as the exception carries it.
std::string KvtErrorMessage(int code, const std::vector<std::string>& args, std::string_view componentName);

class KvtException : public Exception {
 public:
  // args fill the message's "%s" placeholders in order; componentName is the name of the
  // raising component (empty when it has none).
  explicit KvtException(int nativeError, const std::vector<std::string>& args = {},
                        std::string_view componentName = {});
  int NativeError() const { return nativeError_; }
  int MessageIndex() const { return messageIndex_; }

 private:
  int nativeError_;
  int messageIndex_;
};

}  // namespace kvt
