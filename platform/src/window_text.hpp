// Text as the window system and the accessibility bus hand it over: one trim for the
// window probe's titles and the front tab's address bar (window_probe_x11.cpp).
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform::desktop_context {

// `s` (valid UTF-8) without Unicode white space at either end.
std::string trim(std::string_view s);

}  // namespace orvane::platform::desktop_context
