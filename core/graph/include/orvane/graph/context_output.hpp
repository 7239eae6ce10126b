// The desktop-context records as the `context` command prints them: members in
// the order given, optional ones left out when absent, metadata left out when
// null or an empty object.
#pragma once

#include <cstdint>
#include <string>

#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/graph/context_store.hpp"

namespace orvane::graph::context_store {

// One screenshot of a session's screen context.
struct ScreenContextImage {
  std::string path;
  base::timefmt::DateTime captured_at;
  std::int64_t distance_seconds = 0;
  std::uint64_t byte_size = 0;
  bool exists = false;
};

// A row of the summary's `top_apps` and `top_windows`.
struct NameCount {
  std::string name;
  std::uint64_t count = 0;
};

json::Json to_json(const ScreenContextImage& image);
json::Json to_json(const ContextLink& link);
json::Json to_json(const ContextEvent& event);
json::Json to_json(const NameCount& row);

}  // namespace orvane::graph::context_store
