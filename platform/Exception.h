// The platform's base exception and the dataset-level database error. Engines derive their
// own classes from these; a message is kept exactly as built, in Windows-1252 bytes.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// Dataset-level failures ("Dataset not in edit or insert mode", "Field '%s' not found").
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

// A text that does not convert to the wanted value.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A number outside what its stored form can hold.
class EOverflow : public Exception {
 public:
  using Exception::Exception;
};
