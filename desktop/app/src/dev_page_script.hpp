// The development build's way for a test to reach a row exactly as a page does: the
// file named by PELLUM_DEV_PAGE_SCRIPT holds a script that the shell runs in the main
// window once its page has loaded. The release build never reads it.
#pragma once

#include <string>
#include <string_view>

namespace orvane::desktop_app {

// The script for the build `identifier`: empty for the release build, when the
// variable is unset, or when the file cannot be read (said on standard error).
std::string dev_page_script(std::string_view identifier);

}  // namespace orvane::desktop_app
