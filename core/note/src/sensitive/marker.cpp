#include "orvane/note/sensitive/marker.hpp"

#include "orvane/base/text/utf8.hpp"
#include "sensitive/local_time.hpp"

namespace orvane::note::sensitive {

const json::Record<Marker>& Marker::json_record() {
  static const json::Record<Marker> r{
      "SensitiveMarker",
      {
          json::required<detail::LocalTimeCodec>("timestamp", &Marker::timestamp),
          json::required("text", &Marker::text),
      }};
  return r;
}

Marker make_marker(std::string_view text, base::timefmt::Clock::time_point now) {
  const std::string valid = base::text::to_valid_utf8(text);
  return {base::timefmt::to_local(now), std::string(base::text::trim_white_space(valid))};
}

}  // namespace orvane::note::sensitive
