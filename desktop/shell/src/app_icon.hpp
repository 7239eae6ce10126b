// The program's icon for every window: the embedded picture scaled to each size a
// window manager or panel asks for. Main thread, GTK started.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::desktop_shell {

// The sizes offered, in pixels.
const std::vector<int>& window_icon_sizes();

// Sets the default icon list of every window from `rgba` (rows of width * 4 bytes);
// a picture of any other size is ignored.
void set_window_icon(std::uint32_t width, std::uint32_t height, std::string_view rgba);

}  // namespace orvane::desktop_shell
