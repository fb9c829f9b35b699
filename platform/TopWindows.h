// Finding another program's top-level window by its class and title, as the desktop's window
// list reports them (the X display named by DISPLAY). Without a display there is no window.
#pragma once

#include <string_view>

namespace platform {

// A window whose class (either part of WM_CLASS) equals windowClass and whose title
// (_NET_WM_NAME, else WM_NAME) equals title, both exactly. Looked for among the root
// window's children and their children (window managers put client windows inside frames).
bool TopLevelWindowExists(std::string_view windowClass, std::string_view title);

}  // namespace platform
