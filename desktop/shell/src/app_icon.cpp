// The windows' icon list from the embedded icon.
#include "app_icon.hpp"

#include <gtk/gtk.h>

namespace orvane::desktop_shell {

const std::vector<int>& window_icon_sizes() {
  static const std::vector<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256};
  return sizes;
}

void set_window_icon(std::uint32_t width, std::uint32_t height, std::string_view rgba) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4) return;
  GdkPixbuf* full = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgba.data()), GDK_COLORSPACE_RGB, TRUE,
                                             8, static_cast<int>(width), static_cast<int>(height),
                                             static_cast<int>(width * 4), nullptr, nullptr);
  GList* icons = nullptr;
  for (const int size : window_icon_sizes())
    icons = g_list_append(icons, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_HYPER));
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
  g_object_unref(full);
}

}  // namespace orvane::desktop_shell
