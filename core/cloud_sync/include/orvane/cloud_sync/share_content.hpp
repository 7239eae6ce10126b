// A share link's payload from a meeting note: only the parts the user chose, from the
// shared section renderer and the front matter's structured lists, cut to the
// payload's limits.
#pragma once

#include <string_view>

#include "orvane/cloud/share.hpp"
#include "orvane/note/frontmatter.hpp"

namespace orvane::cloud_sync {

using cloud::cloud_share::Content;
using cloud::cloud_share::Include;

Content content_from_meeting(const note::markdown::Frontmatter& fm, std::string_view body, const Include& include);

// True for every part the meeting has: what a share may offer.
Include parts_present(const note::markdown::Frontmatter& fm, std::string_view body);

}  // namespace orvane::cloud_sync
