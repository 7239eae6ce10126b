// Captures of knowledge objects and their preservation records. Before a knowledge
// object is removed or replaced, its exact bytes and identity are captured within a
// byte bound; the capture can be written into the preservation store as a record (a
// private copy never rewritten or removed by us), and every later step proves against
// it that the object it touches is still the one captured.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/io_error.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/preservation_store.hpp"

namespace orvane::config {
struct Config;
}  // namespace orvane::config

namespace orvane::knowledge {

// A symbolic link is captured as this line, a line feed and its raw target.
inline constexpr std::string_view preserved_symlink_marker = "ORVANE-PRESERVED-SYMLINK\n";
// Records are named this, 16 hexadecimal digits and ".bin".
inline constexpr std::string_view preservation_record_prefix = "preserved-";
// Names tried for one record before giving up.
inline constexpr int preservation_record_attempts = 100;

struct KnowledgeCapture {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::string bytes;  // the content, or the marker and the target of a link
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanos = 0;
  std::uint64_t length = 0;  // a file's size, a link's target length
  std::uint64_t links = 0;
  bool is_symlink = false;
  // Set once the capture is recorded: the store it went to and the record's path.
  std::optional<PreservationStore> store;
  std::filesystem::path record;

  std::string_view link_target() const;
};

// The object at `path`, not followed: a regular file's bytes (at most `bound`, read
// through a no-follow handle and proven unchanged by the end) or a link's target. Other
// kinds are refused; a missing object is NotFound.
std::expected<KnowledgeCapture, IoError> capture_object_for_preservation(const std::filesystem::path& path,
                                                                         std::uint64_t bound);

// The path still designates exactly the captured object: kind, device, inode, links,
// size, modification time and content (a link's target). Any doubt is false.
bool path_matches_capture(const std::filesystem::path& path, const KnowledgeCapture& capture);

// Records a private copy in the preservation store, synced with the store's directory,
// and proves the store did not move meanwhile. The path only seeds the record's name;
// the first form captures it first (knowledge_object_bound). When this fails, nothing
// was removed by it.
std::expected<KnowledgeCapture, KnowledgeError> write_preservation_record(const config::Config& config,
                                                                          const std::filesystem::path& object);
std::expected<KnowledgeCapture, KnowledgeError> write_preservation_record(const config::Config& config,
                                                                          const std::filesystem::path& object,
                                                                          KnowledgeCapture&& capture);
std::expected<void, KnowledgeError> write_preservation_record(const config::Config& config,
                                                              const std::filesystem::path& object,
                                                              KnowledgeCapture& capture);

}  // namespace orvane::knowledge
