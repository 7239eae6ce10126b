// The start-up migration's test seams: a hook point just before the migrated text
// replaces the file, and a filter over that text before it is checked, so a test can
// change the file at the last moment or hand the check a text that does not read back.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/util/seam.hpp"

namespace orvane::config::seam {

struct Tag;
using Points = base::util::Seam<Tag>;
using Hook = Points::Hook;
using ScopedHook = Points::ScopedHook;

inline void reach(std::string_view point) { Points::reach(point); }

// Rewrites the migrated text on the calling thread; without a filter it is left alone.
using Filter = std::function<void(std::string& text)>;

inline Filter& current_filter() {
  thread_local Filter filter;
  return filter;
}

inline void filter(std::string& text) {
  if (const Filter& f = current_filter()) f(text);
}

class ScopedFilter : base::util::ScopedSwap<Filter> {
 public:
  explicit ScopedFilter(Filter filter) : base::util::ScopedSwap<Filter>(current_filter(), std::move(filter)) {}
};

}  // namespace orvane::config::seam
