// The JSON form of a search hit, as the command line prints it and scripts read it:
// path, title, date, content_type, snippet, then the vocabulary alias it matched
// through and its evidence quotes, each left out when absent.
#pragma once

#include "orvane/base/json/record.hpp"
#include "orvane/search/hits.hpp"

namespace orvane::json {

template <>
struct RecordOf<search::SearchHit> {
  static const Record<search::SearchHit>& get();
};

}  // namespace orvane::json
