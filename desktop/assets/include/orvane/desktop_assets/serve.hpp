// Serving a page's request from the embedded front-end, and the content-security
// policy every view is given.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/desktop_assets/table.hpp"

namespace orvane::desktop_assets {

struct ServedAsset {
  std::string key;  // the entry that answered, after the fallbacks
  std::string body;
  std::string mime_type;
};

// The key a request path names before any fallback: query and fragment dropped, one
// trailing "/" dropped, percent-decoded, "." and ".." segments resolved without ever
// leaving the root, a leading "/" restored. An empty path is "/index.html".
std::string request_key(std::string_view path);

// Answers a request path ("/menubar", "palette", "/scripts/x.js?v=2"): the key itself,
// else the key with ".html", else the key's "/index.html", else the root page
// "/index.html". Each fallback writes a debug line; nothing at all (the root page
// missing too) is logged as an error and answers nothing.
std::optional<ServedAsset> serve(const AssetTable& table, std::string_view path);
// The same on the table built into this program: the function the window shell's
// content scheme is given.
std::optional<ServedAsset> serve(std::string_view path);

// The policy of every view. `source` is the scheme pages come from ("pellum-ui:" in
// the desktop program; the page-test server passes "'self'", as its pages come over
// loopback HTTP); the digests admit the embedded scripts and inline blocks.
std::string content_security_policy(std::span<const std::string_view> digests, std::string_view source = "pellum-ui:");

}  // namespace orvane::desktop_assets
