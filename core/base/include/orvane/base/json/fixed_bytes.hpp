// A fixed-size byte field: a JSON array of exactly N integers from 0 to 255, as
// digests and nonces are written ("an array of length 32"), never a hexadecimal text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::json {

template <std::size_t N>
struct FixedBytesCodec {
  using Value = std::array<std::uint8_t, N>;

  static std::string expected_text() { return "an array of length " + std::to_string(N); }

  static Read<Value> read(Reader& r) {
    const auto c = r.peek();
    if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (*c != '[') return std::unexpected(r.invalid_type_here(expected_text()));
    if (auto d = r.descend(); !d) return std::unexpected(std::move(d.error()));
    Value out{};
    Read<void> body;
    bool first = true;
    for (std::size_t i = 0; i < N && body; ++i) {
      auto more = r.next_element(first);
      if (!more) {
        body = std::unexpected(std::move(more.error()));
      } else if (!*more) {
        body = std::unexpected(invalid_length(i, expected_text()));
      } else if (auto byte = Codec<std::uint8_t>::read(r); !byte) {
        body = std::unexpected(std::move(byte.error()));
      } else {
        out[i] = *byte;
      }
    }
    r.ascend();
    // A longer array stops at its N+1st element: "trailing characters".
    auto end = r.end_array();
    if (!body) return std::unexpected(r.place(std::move(body.error())));
    if (!end) return std::unexpected(std::move(end.error()));
    return out;
  }

  static Json write(const Value& v) {
    Json out = Json::array();
    for (const auto byte : v) out.push_back(byte);
    return out;
  }
};

}  // namespace orvane::json
