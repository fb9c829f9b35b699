// Exception classes and message texts of the flat table engine. The texts are compared by
// callers and by the dataset's error messages, so they are kept byte for byte (typos included).
#pragma once

#include <string>

#include "platform/Exception.h"

namespace flat {

// All engine exceptions derive directly from the platform's base exception and carry only a
// message.
class ENarweRecMgrError : public Exception {
 public:
  using Exception::Exception;
};
class ENarweDBError : public Exception {
 public:
  using Exception::Exception;
};
class EDuplicateKeyError : public Exception {
 public:
  using Exception::Exception;
};
class EBlobError : public Exception {
 public:
  using Exception::Exception;
};
// Raised by the text-to-field conversions (defaults, range bounds).
class ENRWError : public Exception {
 public:
  using Exception::Exception;
};

// Record manager.
inline constexpr const char* kMsgRecordCacheInvalid = "Internal error - record cache is invalid";
inline constexpr const char* kMsgNwdIoError = "I/O error on nwd file";

// Table engine.
inline constexpr const char* kMsgRangeEmpty = "Current range is empty";
inline constexpr const char* kMsgTableOperations = "Internal error in table operations";
inline constexpr const char* kMsgTableCorrupted = "Internal error in table - table may be corrupted";
inline constexpr const char* kMsgTooManyFields = "Number of fields in table exceeds maximum";
inline constexpr const char* kMsgTooManyIndexes = "Number of indexes in table exceeds maximum";
inline constexpr const char* kMsgDuplicateKey = "Key violation due to duplicate record.";
inline constexpr const char* kMsgFilterOperations = "Internal error in filter operations";
inline constexpr const char* kMsgConvertArray = "Unable to convert array to field values";

// Indexes.
inline constexpr const char* kMsgIndexCorrupted = "Index structure may be corrupted. Suggest rebuild";

// Blob file and blob access.
inline constexpr const char* kMsgBlobInternal = "Internal error in blob access";
inline constexpr const char* kMsgBlobNoAccess = "Blob data cannot be accessed";
inline constexpr const char* kMsgBlobFilterMode = "Unable to access blob fields in filter mode";

// Text-to-field conversions.
inline constexpr const char* kMsgNotValidDataValue = " is not a valid data value";
inline constexpr const char* kMsgInvalidFieldType = "Invalid field type for field ";

// "I/O error on nwd file17/16": the record number and the file's length in records follow the
// text directly.
std::string NwdIoErrorText(long long recNo, long long recordsInFile);

}  // namespace flat
