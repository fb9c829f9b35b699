// Asking the desktop to open an address or a document with whatever the user has chosen for
// it (a browser for web addresses, a mail program for "mailto:"). The opener is started
// directly with the target as its one argument, never through a command interpreter, so no
// character of the target can become a command.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The desktop's opener program.
inline constexpr std::string_view kDesktopOpener = "xdg-open";

// Starts `opener target` and returns at once (the child is reaped in the background). False
// when the target is empty or starts with '-' (it would read as an option of the opener), or
// when the opener cannot be started.
bool ShellOpen(std::string_view target, std::string_view opener = kDesktopOpener);

// Opens a program file by its full path: an executable file is started directly with no
// arguments (never searched for along PATH), anything else goes to the desktop's opener.
// Returns at once; false when nothing could be started.
bool ShellOpenProgram(const std::string& path, std::string_view opener = kDesktopOpener);

}  // namespace platform
