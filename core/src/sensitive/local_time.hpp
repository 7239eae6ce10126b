// Times in the sensitive-session file: any RFC 3339 time is read and held in local
// time; written with the local offset, "Z" when that offset is zero.
#pragma once

#include "orvane/json/record.hpp"
#include "orvane/timefmt.hpp"

namespace orvane::sensitive::detail {

struct LocalTimeCodec {
  static json::Read<timefmt::DateTime> read(json::Reader& r) { return json::Codec<timefmt::DateTime>::read(r); }
  static json::Json write(const timefmt::DateTime& v) {
    std::string text = timefmt::format_rfc3339(v);
    if (v.offset_seconds == 0 && text.ends_with("+00:00")) text.replace(text.size() - 6, 6, "Z");
    return text;
  }
};

}  // namespace orvane::sensitive::detail
