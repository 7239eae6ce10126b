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

// The specifiers a module names in its static import and export-from statements and
// in `import('...')` with a literal: the files the browser fetches with it. Statements
// start a line, as the front-end writes them; a comment or a text mentioning a module
// is not one.
std::vector<std::string> module_imports(std::string_view script);

// The key a specifier of the module at `key` names ("./a.js" beside it, "../b.js" one
// folder up, "/c.js" from the root), or an error for a bare name or one that leaves the
// front-end.
std::expected<std::string, std::string> resolve_import(std::string_view key, std::string_view specifier);

}  // namespace orvane::desktop_embed
