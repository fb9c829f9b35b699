// The message of the exception an action raises, or "(no exception)": the tests of the table
// components compare messages word for word.
#pragma once

#include <exception>
#include <functional>
#include <string>

namespace kvt::testing {

inline std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace kvt::testing
