// Whether the web views have a GPU to composite with. Without one, Mesa's software
// rasteriser runs inside WebKit's compositor threads, where it has taken whole windows
// down under Xvfb; such views composite without acceleration instead.
#pragma once

#include <optional>
#include <string>

namespace orvane::desktop_shell {

// What the machine says about its GL drivers.
struct RenderingFacts {
  std::optional<std::string> libgl_always_software;  // LIBGL_ALWAYS_SOFTWARE, when set
  std::optional<std::string> gallium_driver;         // GALLIUM_DRIVER, when set
  bool render_node = false;                          // a /dev/dri/renderD* this process may open
  bool display_dri = true;                           // the X server offers DRI3 or DRI2 (true off X11)
};

// Why the views render in software ("LIBGL_ALWAYS_SOFTWARE is set", …), or nothing when
// a GPU composites them.
std::optional<std::string> software_rendering(const RenderingFacts& facts);

// The facts of this process: its environment, /dev/dri and GDK's default display (main
// thread, after GTK started).
RenderingFacts rendering_facts();

}  // namespace orvane::desktop_shell
