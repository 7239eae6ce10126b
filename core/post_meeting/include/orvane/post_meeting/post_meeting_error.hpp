// Why a note could not be read for the post-meeting panel.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/json/reader.hpp"

namespace orvane::post_meeting {

struct PostMeetingError {
  // The note's front matter does not read; the reader's own failure.
  struct Frontmatter { json::ReadError error; };
  using Variant = std::variant<Frontmatter>;

  template <orvane::detail::AlternativeOf<Variant> A>
  PostMeetingError(A alt) : value(std::move(alt)) {}
  // "cannot read the frontmatter: {}".
  std::string text() const;

  Variant value;
};

}  // namespace orvane::post_meeting
