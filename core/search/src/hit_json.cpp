#include "orvane/search/hit_json.hpp"

namespace orvane::json {

const Record<search::SearchHit>& RecordOf<search::SearchHit>::get() {
  using H = search::SearchHit;
  static const Record<H> r{"SearchHit",
                           {required("path", &H::path), required("title", &H::title), required("date", &H::date),
                            required("content_type", &H::content_type), required("snippet", &H::snippet),
                            optional_defaulted("matched_via_alias", &H::matched_via_alias, Write::unless_empty),
                            optional_defaulted("evidence", &H::evidence, Write::unless_empty)}};
  return r;
}

}  // namespace orvane::json
