// The desktop program's entry: one running copy, the start screen as the application's main
// window, the main window created hidden with the issue tables open, and the message loop
// until the start screen closes.
#pragma once

#include "app/core/ProgramOptions.h"

namespace ui {

// Returns the process exit code: 0 after the start screen closed or after a running copy was
// brought forward; 1 when the issue tables cannot be opened; 2 when the program's folder or
// the named registry file cannot be used.
int RunDesktop(int& argc, char** argv, const app::ProgramOptions& options);

}  // namespace ui
