// The record writer beneath the three public forms: exact bytes into a new record of
// the store. Private, so object replacement can record a capture it only borrows.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <utility>

#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/preservation_store.hpp"

namespace orvane::config {
struct Config;
}  // namespace orvane::config

namespace orvane::knowledge {

struct RecordedCopy {
  PreservationStore store;
  std::filesystem::path record;
};

// `object` only seeds the record's name.
std::expected<RecordedCopy, KnowledgeError> record_bytes(const config::Config& config,
                                                         const std::filesystem::path& object, std::string_view bytes);

}  // namespace orvane::knowledge
