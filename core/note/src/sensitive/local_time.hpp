// Times in the sensitive-session file: any RFC 3339 time is read and held in local
// time; written with the local offset, "Z" when that offset is zero.
#pragma once

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/timefmt.hpp"

namespace orvane::note::sensitive::detail {

struct LocalTimeCodec {
  static json::Read<base::timefmt::DateTime> read(json::Reader& r) { return json::Codec<base::timefmt::DateTime>::read(r); }
  static json::Json write(const base::timefmt::DateTime& v) { return base::timefmt::format_rfc3339_z(v); }
};

}  // namespace orvane::note::sensitive::detail
