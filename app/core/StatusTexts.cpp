/*
 * Builds the record counter and the console system line shown in the status bar.
 */
#include "app/core/StatusTexts.h"

namespace app {

std::string RecordCounterText(int recNo, int recordCount) {
  return "Cheat " + std::to_string(recNo) + " / " + std::to_string(recordCount);
}

std::string ConsoleSystemText(std::string_view system) { return "System: " + std::string(system); }

}  // namespace app
