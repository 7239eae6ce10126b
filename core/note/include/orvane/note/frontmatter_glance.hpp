// A quick look at the three keys a listing orders and filters by (date, type and
// sensitivity) without building the YAML tree. It answers only for the plain layout
// Pellum writes; for anything it cannot be sure of (quotes it cannot close on the line,
// block scalars, tabs, carriage returns, anchors, tags, comments where a key's value
// stands, repeated or look-alike keys, a key its caller needs on a line of its own...)
// it gives none, and the caller reads the block with `read_frontmatter`. When it
// answers and the full reader accepts the block, both give the same three values; it
// never checks the other keys, so a block it answers for may still be refused there.
#pragma once

#include <optional>
#include <string_view>

#include "orvane/note/content_records.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/note_kinds.hpp"

namespace orvane::note::markdown {

struct FrontmatterGlance {
  LocalDateTime date;
  ContentType type = ContentType::Meeting;
  std::optional<Sensitivity> sensitivity;
};

// `block` as `split_frontmatter` returns it (not empty).
std::optional<FrontmatterGlance> glance_frontmatter(std::string_view block);

}  // namespace orvane::note::markdown
