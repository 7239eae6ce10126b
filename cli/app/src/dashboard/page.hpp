// The dashboard's page: one self-contained HTML document (its style and script inline,
// nothing fetched but `/api/data`), kept as cli/app/src/dashboard/page.html and embedded
// byte for byte at build time.
#pragma once

#include <span>
#include <string_view>

namespace orvane::cli_app::dashboard {

struct PageFile {
  std::string_view path;
  std::string_view text;
};

// The embedded files (generated at build time): the page alone.
std::span<const PageFile> page_files();

inline std::string_view page() { return page_files().front().text; }

}  // namespace orvane::cli_app::dashboard
