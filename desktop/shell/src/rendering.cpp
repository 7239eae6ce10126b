// The GPU check of the web views: environment, render nodes and the X server's DRI.
#include "rendering.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace orvane::desktop_shell {

namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Mesa reads the variable as a boolean that only these words turn off.
bool mesa_true(std::string_view value) {
  for (std::string_view no : {"", "0", "n", "no", "f", "false", "N", "NO", "F", "FALSE"})
    if (value == no) return false;
  return true;
}

bool usable_render_node() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with("renderD")) continue;
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    ::close(fd);
    return true;
  }
  return false;
}

// Without DRI the X server hands Mesa no GPU (Xvfb, Xvnc): llvmpipe draws.
bool display_offers_dri() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return true;
  Display* x = gdk_x11_display_get_xdisplay(display);
  int opcode = 0, event = 0, error = 0;
  return XQueryExtension(x, "DRI3", &opcode, &event, &error) || XQueryExtension(x, "DRI2", &opcode, &event, &error);
}

}  // namespace

std::optional<std::string> software_rendering(const RenderingFacts& facts) {
  if (facts.libgl_always_software && mesa_true(*facts.libgl_always_software)) return "LIBGL_ALWAYS_SOFTWARE is set";
  if (facts.gallium_driver && (*facts.gallium_driver == "llvmpipe" || *facts.gallium_driver == "softpipe"))
    return "GALLIUM_DRIVER is " + *facts.gallium_driver;
  if (!facts.render_node) return "no GPU render node can be opened";
  if (!facts.display_dri) return "the display offers no DRI (Mesa draws with llvmpipe)";
  return std::nullopt;
}

RenderingFacts rendering_facts() {
  RenderingFacts facts;
  facts.libgl_always_software = env("LIBGL_ALWAYS_SOFTWARE");
  facts.gallium_driver = env("GALLIUM_DRIVER");
  facts.render_node = usable_render_node();
  facts.display_dri = display_offers_dri();
  return facts;
}

}  // namespace orvane::desktop_shell
