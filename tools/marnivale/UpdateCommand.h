// marnivale update: the update run without windows.
#pragma once

#include <string_view>
#include <vector>

// Exit codes: 0 done, 1 an engine error ended the run (its message on stderr), 2 usage or a
// registry that cannot be read, 3 a single-file edition's program is running.
int UpdateCommand(const std::vector<std::string_view>& args);
