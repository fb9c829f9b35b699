// The names the program and its issue share: the application title the running copy is found
// by, the issue's name, and the three issue tables beside the program with their fields.
#pragma once

#include <string_view>

namespace app {

// The title of the application; the start screen and main window captions carry it with a
// leading blank.
inline constexpr std::string_view kApplicationTitle = "Marnivale 09.2008";
inline constexpr std::string_view kWindowCaption = " Marnivale 09.2008";
// The issue's name as the main window shows it (and the single-file merge records it).
inline constexpr std::string_view kIssueName = "Marnivale 09/2008";

// Opened by these names relative to the program's folder (the working folder).
inline constexpr std::string_view kPcCheatTable = "News.nwt";
inline constexpr std::string_view kWalkthroughTable = "walks.nwt";
inline constexpr std::string_view kConsoleTable = "kons.nwt";

inline constexpr std::string_view kTitleField = "Titel";
inline constexpr std::string_view kTextField = "Text";
inline constexpr std::string_view kSystemField = "System";
// What the search boxes locate on; field names are compared without regard to case.
inline constexpr std::string_view kSearchField = "TITEL";

}  // namespace app
