// The tray's icons: the choice by activity and theme, the built-in PNGs, their decoding
// with libpng, and the update badge drawn on the decoded pixels.
#include "orvane/desktop_tray/tray_icons.hpp"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane::desktop_tray {

namespace tray_icon_data {
extern const std::array<std::span<const unsigned char>, 5> icons;
}

TrayIconImage tray_icon_for(TrayActivity activity, const std::optional<std::string>& theme) {
  const bool light = theme == "dark";
  switch (activity) {
    case TrayActivity::Recording:
    case TrayActivity::Dictation:
      return light ? TrayIconImage::light_red : TrayIconImage::dark_red;
    case TrayActivity::Live:
    case TrayActivity::Copilot:
    case TrayActivity::Voice:
      return light ? TrayIconImage::light_blue : TrayIconImage::dark_blue;
    case TrayActivity::Idle:
    case TrayActivity::Stopping:
      break;
  }
  return TrayIconImage::base;
}

bool tray_icon_is_template(TrayActivity activity) {
  return activity == TrayActivity::Idle || activity == TrayActivity::Stopping;
}

std::span<const unsigned char> tray_icon_png(TrayIconImage image) {
  return tray_icon_data::icons[static_cast<std::size_t>(image)];
}

std::optional<desktop_state::TrayImage> decode_tray_png(std::span<const unsigned char> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png.empty() || png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return std::nullopt;
  // Tray icons are small; anything larger is not one of ours.
  if (image.width == 0 || image.height == 0 || image.width > 1024 || image.height > 1024) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  desktop_state::TrayImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

namespace tray_update {

std::vector<unsigned char> draw_update_badge(int width, int height, const std::vector<unsigned char>& rgba) {
  std::vector<unsigned char> out = rgba;
  if (width <= 0 || height <= 0 || out.size() < static_cast<std::size_t>(width) * height * 4) return out;
  const double r = std::max(0.17 * std::min(width, height), 2.0);
  const double cx = width - r - 0.5;
  const double cy = r + 0.5;
  for (int i = 0; i < height; ++i) {
    for (int j = 0; j < width; ++j) {
      const double d = std::hypot(j + 0.5 - cx, i + 0.5 - cy);
      unsigned char* px = &out[(static_cast<std::size_t>(i) * width + j) * 4];
      if (d <= r + 1.5) px[3] = 0;  // a clear ring around the dot
      const double c = std::clamp(r + 0.5 - d, 0.0, 1.0);
      if (c > 0) {
        px[0] = px[1] = px[2] = 24;
        px[3] = static_cast<unsigned char>(std::min(255.0, c * 255));
      }
    }
  }
  return out;
}

}  // namespace tray_update

}  // namespace orvane::desktop_tray
