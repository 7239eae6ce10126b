#include "dev_page_script.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "orvane/base/util/files.hpp"
#include "orvane/desktop_calendar/google_api.hpp"
#include "orvane/desktop_main/startup.hpp"

namespace orvane::desktop_app {

namespace {
// A test's script is small; a larger file is not one.
constexpr std::size_t most_script_bytes = 1 << 20;
}  // namespace

std::string dev_page_script(std::string_view identifier) {
  if (!desktop_main::startup::development_build(identifier)) return {};
  const char* path = std::getenv("PELLUM_DEV_PAGE_SCRIPT");
  if (path == nullptr || *path == '\0') return {};
  auto text = base::util::read_file(path, most_script_bytes);
  if (!text) {
    std::fputs(fmt::format("[page-script] not run: {}\n", text.error().text()).c_str(), stderr);
    return {};
  }
  return std::move(*text);
}

std::string dev_page_script_window(std::string_view identifier) {
  const char* label =
      desktop_main::startup::development_build(identifier) ? std::getenv("PELLUM_DEV_PAGE_SCRIPT_WINDOW") : nullptr;
  return label == nullptr || *label == '\0' ? std::string("main") : std::string(label);
}

void install_dev_google_endpoints(std::string_view identifier) {
  if (!desktop_main::startup::development_build(identifier)) return;
  const char* base = std::getenv("PELLUM_DEV_GOOGLE_BASE");
  if (base == nullptr || *base == '\0') return;
  const std::string_view text(base);
  // Loopback only: the hook exists for tests, never to send tokens elsewhere.
  if (!text.starts_with("http://127.0.0.1:")) {
    std::fputs("[google] PELLUM_DEV_GOOGLE_BASE ignored: it must be http://127.0.0.1:<port>\n", stderr);
    return;
  }
  static desktop_calendar::google_calendar::ScopedGoogleEndpoints endpoints(
      {.api = std::string(text),
       .oauth = std::string(text),
       .authorization = fmt::format("{}/o/oauth2/v2/auth", text)});
}

std::string dev_main_page(std::string_view identifier) {
  if (!desktop_main::startup::development_build(identifier)) return {};
  const char* page = std::getenv("PELLUM_DEV_MAIN_PAGE");
  return page == nullptr ? std::string() : std::string(page);
}

bool dev_call_trace(std::string_view identifier) {
  if (!desktop_main::startup::development_build(identifier)) return false;
  const char* trace = std::getenv("PELLUM_DEV_CALL_TRACE");
  return trace != nullptr && std::string_view(trace) == "1";
}

}  // namespace orvane::desktop_app
