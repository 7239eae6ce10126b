// The development build's way for a test to reach a row exactly as a page does: the
// file named by PELLUM_DEV_PAGE_SCRIPT holds a script that the shell runs in the main
// window (or the one PELLUM_DEV_PAGE_SCRIPT_WINDOW names) once its page has loaded. The
// release build never reads either.
#pragma once

#include <string>
#include <string_view>

namespace orvane::desktop_app {

// The script for the build `identifier`: empty for the release build, when the
// variable is unset, or when the file cannot be read (said on standard error).
std::string dev_page_script(std::string_view identifier);

// The window PELLUM_DEV_PAGE_SCRIPT_WINDOW names for the script (a floating window's
// page, say): "main" for the release build or when the variable is unset or empty.
std::string dev_page_script_window(std::string_view identifier);

// In a development build, PELLUM_DEV_GOOGLE_BASE ("http://127.0.0.1:<port>") sends every
// Google request of the process to a test's stand-in service for the rest of the run.
// The release build never reads it: its Google addresses are fixed.
void install_dev_google_endpoints(std::string_view identifier);

// The page PELLUM_DEV_MAIN_PAGE names for the main window in place of its own (a test
// of the console, say): empty for the release build or when the variable is unset.
std::string dev_main_page(std::string_view identifier);

// In a development build, PELLUM_DEV_CALL_TRACE=1 has every answer a page gets said on
// standard error ("[call] {window} {command} ok"). The release build never reads it.
bool dev_call_trace(std::string_view identifier);

}  // namespace orvane::desktop_app
