// The 64 lowercase hexadecimal digits of SHA-256 that PARA private names are made of.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "orvane/knowledge/error.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::knowledge {

inline std::expected<std::string, KnowledgeError> para_name_digest(std::string_view bytes) {
  auto digest = storage::policy_fs::sha256_of(bytes);
  if (!digest) return knowledge_error(digest.error().text());
  std::string hex;
  for (std::uint8_t byte : *digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

}  // namespace orvane::knowledge
