// The front browser window's tab: which browser is in front, the address its address
// bar shows and the tab's title. On Linux the X11 session's active window names the
// browser (its class) and its process; that process's application on the accessibility
// bus (AT-SPI2) holds the window, whose address bar browsers expose as a one-line
// entry. Under Wayland, or with the accessibility bus off, the tab cannot be read, and
// the answer says so. Its own library with the AT-SPI layers
// (orvane_platform_accessibility).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/platform/errors.hpp"

namespace orvane::platform::browser_tab {

struct FrontTab {
  // The browser's application name: "Google Chrome", "Chromium", "Firefox", ...
  std::string browser;
  // The address, with "https://" before one the bar shows without its scheme; empty
  // when the bar holds no address (a search being typed, an empty bar, a text past
  // `address_character_limit`) or could not be read in time.
  std::string url;
  // The front window's title without the browser's own name after it.
  std::string title;
  bool operator==(const FrontTab&) const = default;
};

// An address bar holding more characters than this holds no address worth reading.
inline constexpr std::size_t address_character_limit = 8192;

// The browser a window class or application id names ("google-chrome", "Chromium",
// "firefox-esr", ...; ASCII case ignored); none for any other application.
std::optional<std::string> browser_name(std::string_view window_class);

// How long one reading waits for the browser: each message, and all of them together.
struct ReadingLimits {
  std::chrono::milliseconds message{250};
  std::chrono::milliseconds reading{1000};
};
inline constexpr ReadingLimits reading_limits{};

// The front browser tab; none when no known browser is in front. `NotX11Session`
// outside an X11 session, `Failed` when the accessibility bus is off or the browser is
// not on it. One reading takes at most about a second, each message a quarter of one
// (`reading_limits`), however the browser answers. Safe on any thread; readings run one
// at a time.
std::expected<std::optional<FrontTab>, PlatformError> front_tab();
// The same within other limits.
std::expected<std::optional<FrontTab>, PlatformError> front_tab(const ReadingLimits& limits);

}  // namespace orvane::platform::browser_tab
