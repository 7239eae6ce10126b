#include "orvane/knowledge/source_label.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/siphash.hpp"

namespace orvane::knowledge {

std::string privacy_safe_source_scope(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  std::string message(8, '\0');
  const std::uint64_t size = bytes.size();
  for (int i = 0; i < 8; ++i) message[i] = static_cast<char>((size >> (8 * i)) & 0xff);
  message += bytes;
  return fmt::format("src-{:016x}", base::util::siphash13(base::util::process_sip_key(), message));
}

}  // namespace orvane::knowledge
