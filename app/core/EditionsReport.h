// The text of "marnivale editions": one line per edition in table order, the key name,
// "Yes" or "No", and for an installed edition its folder mapped to a local path, separated
// by tabs.
#pragma once

#include <string>

#include "platform/Registry.h"
#include "platform/WindowsPath.h"

namespace app {

std::string EditionsReport(const platform::Registry& registry, const platform::PathMapper& paths);

}  // namespace app
