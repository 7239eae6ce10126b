#include "dev_page_script.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "orvane/base/util/files.hpp"
#include "orvane/desktop/startup.hpp"

namespace orvane::desktop_app {

namespace {
// A test's script is small; a larger file is not one.
constexpr std::size_t most_script_bytes = 1 << 20;
}  // namespace

std::string dev_page_script(std::string_view identifier) {
  if (!desktop::startup::development_build(identifier)) return {};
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
  const char* label = desktop::startup::development_build(identifier) ? std::getenv("PELLUM_DEV_PAGE_SCRIPT_WINDOW")
                                                                      : nullptr;
  return label == nullptr || *label == '\0' ? std::string("main") : std::string(label);
}

std::string dev_main_page(std::string_view identifier) {
  if (!desktop::startup::development_build(identifier)) return {};
  const char* page = std::getenv("PELLUM_DEV_MAIN_PAGE");
  return page == nullptr ? std::string() : std::string(page);
}

}  // namespace orvane::desktop_app
