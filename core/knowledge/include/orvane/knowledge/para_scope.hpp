// Where PARA person transactions keep their private state, and the one consistent read
// of a person directory that every rewrite starts from. The private recovery namespace
// sits beside the knowledge folder (".orvane-para-private-v1-" and the SHA-256 of the
// folder's canonical path), so every process finds the same one, no vault tool indexes
// it, and renames between it and "areas/people" stay on one volume and atomic.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orvane/knowledge/capture.hpp"
#include "orvane/knowledge/error.hpp"
#include "orvane/knowledge/file_primitives.hpp"

namespace orvane::config {
struct Config;
}  // namespace orvane::config

namespace orvane::knowledge {

inline constexpr std::string_view para_private_namespace_prefix = ".orvane-para-private-v1";
// Entries listed in one person directory.
inline constexpr std::size_t para_person_entry_bound = 4'096;
// One captured member, and both together.
inline constexpr std::uint64_t para_member_bound = knowledge_object_bound;
inline constexpr std::uint64_t para_person_byte_bound = 2 * para_member_bound;
// Items in one items.json.
inline constexpr std::size_t para_item_bound = 65'536;

struct ParaPeopleScope {
  std::filesystem::path people;             // the knowledge folder's "areas/people"
  std::filesystem::path private_namespace;  // owner-only, beside the knowledge folder
};

// Proves the namespace lies outside the knowledge and meetings folders, is owner-only
// (created 0700 when missing), resolves to where it was bound, and shares a device with
// the public people directory (or the knowledge folder while that does not exist).
std::expected<ParaPeopleScope, KnowledgeError> bind_para_people_scope(const config::Config& config);

// Where that namespace lies for the configured folder; nothing is made or checked.
std::expected<std::filesystem::path, KnowledgeError> para_private_namespace_path(const config::Config& config);

// An owner-only directory exists at the path (created 0700 when missing).
std::expected<void, KnowledgeError> prepare_private_directory(const std::filesystem::path& path);

// `people` joined with the slug, once the slug is one safe plain name.
std::expected<std::filesystem::path, KnowledgeError> para_person_path(const std::filesystem::path& people,
                                                                      std::string_view slug);

// One person directory read as one generation. Dropping it closes the directory handle.
struct ParaPersonInspection {
  KnowledgeCapture items;
  std::optional<KnowledgeCapture> summary;
  std::set<std::string> entry_names;  // every listed name, skipped ones included
  Handle directory;
};

// Captures items.json (required) and summary.md within their byte bounds, skips our own
// leftovers and refuses anything else, then proves by a second listing and identity
// checks that nothing changed meanwhile. A member that is a link or has a second hard
// link is refused too: a rewrite could not retire it without touching another name.
std::expected<ParaPersonInspection, KnowledgeError> inspect_para_person(const std::filesystem::path& person);

// At most para_item_bound items, none nested deeper than json_depth_bound.
std::expected<void, KnowledgeError> check_items_bounds(const std::vector<nlohmann::json>& items);

}  // namespace orvane::knowledge
