// Loading the correction stores for one projection. The vocabulary is read once, whole,
// after its size was tested, through a read bound to its folder; the overlay store is
// materialized by the store's own reader, which measures it before taking any row.
// Underlying errors become the load's own sentences: the projection only needs to know
// which store could not be used.
#include "orvane/graph_projection/corrections.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "orvane/base/paths.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/graph_projection/rebuild.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "orvane/transcribe/vocabulary.hpp"
#include "revision_digest.hpp"

namespace orvane::graph_projection {

namespace fs = std::filesystem;
namespace vocabulary = transcribe::vocabulary;

namespace {

std::unexpected<GraphError> refuse(std::string message) { return std::unexpected(graph_refusal(std::move(message))); }

// Space, tab, line feed, form feed and carriage return only (or nothing).
bool blank_toml(std::string_view text) { return base::text::blank(text, " \t\n\f\r"); }

// The vocabulary file's bytes, or none when it does not exist.
std::expected<std::optional<std::string>, GraphError> read_vocabulary_file(const fs::path& path,
                                                                           const ProjectionDeadline& deadline,
                                                                           const ProjectionDeadline& correction,
                                                                           const note::markdown::ActiveCorpusBudget& pass) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return refuse("correction store could not be verified");
  }
  if (!S_ISREG(st.st_mode)) return refuse("correction store is not a bounded regular file");
  if (static_cast<std::uint64_t>(st.st_size) > correction_file_limit)
    return refuse("correction store exceeded its byte budget");
  const fs::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return refuse("correction store has no capability root");
  if (!graph::overlays::ensure_private_dir(parent)) return refuse("correction store parent could not be verified");
  auto file = storage::policy_fs::read_bound_utf8_file(parent, path);
  if (!file) return refuse("correction store could not be read through its retained capability");
  for (const ProjectionDeadline* d : {&deadline, &correction})
    if (auto ok = check_deadline(*d); !ok) return std::unexpected(ok.error());
  if (auto ok = admit_correction_bytes(pass, file->text.size()); !ok) return std::unexpected(ok.error());
  return std::optional<std::string>(std::move(file->text));
}

// The person entries of the normalized store. An entry whose canonical form is blank
// names nothing: it is left out before normalizing, which would refuse the whole file.
std::expected<std::vector<note::markdown::EntityRef>, GraphError> vocabulary_people(std::string_view text) {
  std::vector<note::markdown::EntityRef> people;
  if (blank_toml(text)) return people;
  auto read = vocabulary::read_vocabulary(text);
  if (!read) return refuse("vocabulary correction store is invalid");
  std::erase_if(read->entries, [](const vocabulary::VocabularyEntry& entry) {
    return base::text::trimmed_valid_utf8(entry.canonical).empty();
  });
  auto store = vocabulary::normalized(std::move(*read));
  if (!store) return refuse("vocabulary correction store is invalid");
  for (vocabulary::VocabularyEntry& entry : store->entries) {
    if (entry.kind != vocabulary::VocabularyKind::Person) continue;
    std::string label(base::text::trim_white_space(entry.canonical));
    std::string slug = label_key(label);
    if (label.empty() || slug.empty()) continue;
    people.push_back({std::move(slug), std::move(label), std::move(entry.aliases)});
  }
  return people;
}

}  // namespace

CorrectionStorePaths default_correction_store_paths() {
  const fs::path home = base::overlays::orvane_home_dir();
  return {home / "vocabulary.toml", home / graph::overlays::store_file_name};
}

std::string vocabulary_revision_digest(const std::optional<std::string_view>& file_bytes) {
  detail::RevisionDigest digest("orvane.graph.vocabulary.v1");
  digest.byte(file_bytes ? 1 : 0);
  if (file_bytes) digest.field(*file_bytes);
  return digest.hex();
}

std::string correction_revision_digest(std::string_view vocabulary_revision, std::string_view overlay_revision) {
  detail::RevisionDigest digest("orvane.graph.corrections.v1");
  digest.field(vocabulary_revision);
  digest.field(overlay_revision);
  return digest.hex();
}

std::expected<CorrectionInputs, GraphError> load_corrections(const CorrectionStorePaths& stores,
                                                            const note::markdown::ActiveCorpusBudget& pass,
                                                            ProjectionBudget& budget,
                                                            const ProjectionDeadline& projection_deadline,
                                                            const CorrectionInputs* earlier) {
  for (const fs::path* path : {&stores.vocabulary, &stores.overlays})
    if (auto ok = charge_retained_path(budget, path->native().size(), projection_deadline); !ok)
      return std::unexpected(ok.error());
  const ProjectionDeadline correction{
      std::min(projection_deadline.at, projection_deadline.clock() + correction_deadline_span),
      projection_deadline.clock};
  for (const ProjectionDeadline* d : {&projection_deadline, &correction})
    if (auto ok = check_deadline(*d); !ok) return std::unexpected(ok.error());

  auto text = read_vocabulary_file(stores.vocabulary, projection_deadline, correction, pass);
  if (!text) return std::unexpected(text.error());
  const std::string vocabulary_revision =
      vocabulary_revision_digest(*text ? std::optional<std::string_view>(**text) : std::nullopt);

  CorrectionInputs inputs;
  inputs.vocabulary_revision = vocabulary_revision;
  if (earlier != nullptr && earlier->vocabulary_revision == vocabulary_revision) {
    inputs.people = earlier->people;
  } else if (*text) {
    auto people = vocabulary_people(**text);
    if (!people) return std::unexpected(people.error());
    inputs.people = std::move(*people);
  }
  for (const note::markdown::EntityRef& person : inputs.people)
    if (auto ok = charge_entity(budget, person, projection_deadline); !ok) return std::unexpected(ok.error());

  struct stat st{};
  if (::lstat(stores.overlays.c_str(), &st) == 0)
    if (auto ok = admit_correction_bytes(pass, static_cast<std::uint64_t>(st.st_size)); !ok)
      return std::unexpected(ok.error());
  // The store's reader keeps the real monotonic clock: hand it the time left.
  const auto left = std::max(correction.at - correction.clock(), std::chrono::steady_clock::duration::zero());
  auto materialized = graph::overlays::materialize_corrections(stores.overlays, std::chrono::steady_clock::now() + left);
  if (!materialized) return refuse("speaker corrections could not be verified");
  inputs.speaker_corrections = std::move(*materialized);

  for (const auto& [meeting, corrections] : inputs.speaker_corrections.by_meeting)
    for (const graph::overlays::SpeakerConfirmation& c : corrections) {
      if (auto ok = charge_items(budget, 2, projection_deadline); !ok) return std::unexpected(ok.error());
      for (const std::string* t : {&c.speaker_label, &c.name})
        if (auto ok = charge_entity_string(budget, t->size(), projection_deadline); !ok)
          return std::unexpected(ok.error());
    }
  inputs.correction_revision =
      correction_revision_digest(inputs.vocabulary_revision, inputs.speaker_corrections.revision);
  return inputs;
}

}  // namespace orvane::graph_projection
