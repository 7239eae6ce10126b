// Readers and helpers that the shared record rules hold for records other subsystems
// own: the confidence a language model writes in any of three forms, and the join that
// turns gathered paragraphs into one text per key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::json {

// A confidence as a whole percent from 0 to 100: an integer percent, a fraction from
// 0.0 to 1.0 (rounded half away from zero), or a string holding either. The integer 1
// is 1 percent while the float 1.0 is 100.
Read<std::uint8_t> read_confidence_percent(Reader& r);

struct ConfidencePercentCodec {
  static Read<std::uint8_t> read(Reader& r) { return read_confidence_percent(r); }
  static Json write(std::uint8_t v) { return v; }
};

// Each key's texts joined in gathered order with a blank line between neighbours.
std::map<std::string, std::string> join_blank_lines(const std::map<std::string, std::vector<std::string>>& groups);

}  // namespace orvane::json
