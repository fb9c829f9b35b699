// The texts of the main window's status bar after a grid event.
#pragma once

#include <string>
#include <string_view>

namespace app {

// Panel 0: the record counter of every grid, walkthroughs and console included, reads
// "Cheat " + RecNo + " / " + RecordCount.
std::string RecordCounterText(int recNo, int recordCount);

// Panel 1.
inline constexpr std::string_view kPcCheatSystemText = "System: PC-Cheat";
inline constexpr std::string_view kPcWalkSystemText = "System: PC-Walk";
// The console grid names the record's own system.
std::string ConsoleSystemText(std::string_view system);

}  // namespace app
