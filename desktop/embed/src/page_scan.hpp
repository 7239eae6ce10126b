// Checks a page and a script must pass before they are embedded, and the inline
// script blocks whose digests the content-security policy admits. Pages carry no
// handler attributes and no script calls eval: the policy would refuse both at run
// time, so the build refuses them first and names the place.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::desktop_embed {

// The text of every inline script block of `html` (a <script> without src), exactly
// as the browser hashes it: the bytes between the start tag and "</script". Fails on
// an event-handler attribute (onclick=...) anywhere, on a script block that is never
// closed and on a block that calls eval.
std::expected<std::vector<std::string>, std::string> inline_scripts(std::string_view html);

// Fails when `script` calls eval or the Function constructor, saying on which line.
std::expected<void, std::string> check_script(std::string_view script);

}  // namespace orvane::desktop_embed
