// A front matter changed in place: only the top-level keys whose written value changed
// are rewritten, every other byte (offsets, quoting, list layout, key order, comments)
// stays as the user or an earlier writer left it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/note/frontmatter.hpp"

namespace orvane::note::markdown {

// `block` is the front matter as `split_frontmatter` gives it, read as `before`; the
// answer is that block with `after`'s changed keys in the writer's form (a key that
// is new goes last, one no longer written goes away), in the block's line ending. The
// block itself when nothing changed; none when the block's layout cannot be patched
// so that it reads back as `after`, and the caller writes the whole front matter.
std::optional<std::string> patched_frontmatter(std::string_view block, const Frontmatter& before,
                                               const Frontmatter& after);

}  // namespace orvane::note::markdown
