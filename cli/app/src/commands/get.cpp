#include "commands/get.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"
#include "orvane/cli_tree/display.hpp"

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "commands/query_text.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/seam.hpp"
#include "orvane/graph/overlay_set.hpp"
#include "orvane/note/frontmatter_json.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/authorized_read.hpp"
#include "orvane/search/resolve_slug.hpp"
#include "orvane/storage/policy_fs.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

struct GetSeam {};

namespace {

constexpr std::string_view changed = "meeting changed while preparing the response";

// A path the slug did not resolve to is refused plainly when it leads outside the
// meetings folder (through "..", or a linked folder that points away): nothing there is
// read. The entry itself is not followed: a link in the folder is named for what it is.
std::optional<CliError> outside_meetings_folder(const fs::path& path, const config::Config& config) {
  std::error_code ec;
  const fs::path root = fs::canonical(config.output_dir, ec);
  const fs::path absolute = ec ? fs::path() : fs::absolute(path, ec).lexically_normal();
  const fs::path folder = ec || !absolute.has_filename() ? fs::path() : fs::canonical(absolute.parent_path(), ec);
  if (!ec && !folder.empty() && search::path_inside(root, folder / absolute.filename())) return std::nullopt;
  return CliError(fmt::format("{} is outside the meetings folder ({}); only notes inside it can be read",
                              cli_tree::escape_controls(path.native()),
                              cli_tree::escape_controls(config.output_dir.native())));
}

std::string hex(const storage::policy_fs::Sha256& digest) {
  std::string out;
  out.reserve(64);
  for (auto byte : digest) fmt::format_to(std::back_inserter(out), "{:02x}", byte);
  return out;
}

// The confirmations of this revision; a store that cannot be read has none, and the
// log says why (a store past its budget names the budget).
std::vector<speakers::overlays::SpeakerConfirmation> confirmations_of(const search::AuthorizedMeetingSnapshot& snapshot,
                                                            const SourceConfirmationLoader& load) {
  const fs::path store = base::overlays::orvane_home_dir() / "overlays.db";
  auto loaded = load(store, snapshot.path, snapshot.content);
  if (loaded) return std::move(*loaded);
  spdlog::warn("speaker confirmations were left out of the view store={} note={} error={}", store.string(),
               snapshot.path.string(), loaded.error().message());
  return {};
}

CliResult<std::string> json_view(const search::AuthorizedMeetingSnapshot& snapshot, const cli_tree::Get& get,
                                 const config::Config& config, const SourceConfirmationLoader& load) {
  const auto split = note::markdown::split_frontmatter(snapshot.content);
  const auto confirmations = confirmations_of(snapshot, load);
  std::optional<std::string> digest;
  if (!confirmations.empty()) {
    auto sha = storage::policy_fs::sha256_of(snapshot.content);
    if (!sha) return std::unexpected(CliError::from_io(sha.error()));
    digest = hex(*sha);
  }
  note::markdown::Frontmatter frontmatter = snapshot.frontmatter;
  speakers::overlays::apply_speaker_confirmations(frontmatter.speaker_map, confirmations);

  base::util::Seam<GetSeam>::reach("get.before_reread");
  // What is printed must be the note that is on disk now, under the same permission.
  auto again = search::read_authorized_meeting(snapshot.path, config, get.include_restricted);
  if (!again || !base::util::same_path(again->path, snapshot.path) || again->content != snapshot.content)
    return std::unexpected(CliError(std::string(changed)));

  nlohmann::json view = nlohmann::json::object();
  view["path"] = base::text::to_valid_utf8(snapshot.path.native());
  view["frontmatter"] = note::markdown::frontmatter_json(frontmatter);
  view["body"] = std::string(split.body);
  view["overlay_applied"] = !confirmations.empty();
  view["overlay_source_sha256"] = digest ? nlohmann::json(*digest) : nlohmann::json(nullptr);
  if (!get.compact_json) view["raw_markdown"] = snapshot.content;
  try {
    return view.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CliError(e.what()));
  }
}

// The confirmations that stand on these note bytes, from the people graph's store; the
// ones an edit of their speaker's lines set aside are named, with how to make them again.
CliResult<std::vector<speakers::overlays::SpeakerConfirmation>> source_confirmations(const fs::path& store,
                                                                                     const fs::path& note,
                                                                                     std::string_view text) {
  auto loaded = speakers::overlays::confirmations_on_source_at(store, note, text, graph::overlays::stored_confirmations);
  if (!loaded) return std::unexpected(CliError(loaded.error().text()));
  for (const speakers::overlays::SpeakerConfirmation& c : loaded->set_aside)
    err(shown("Note: " + speakers::overlays::set_aside_notice(note, c)) + "\n");
  return std::move(loaded->kept);
}

}  // namespace

CliResult<std::string> get_meeting_output(const cli_tree::Get& get, const config::Config& config, const SourceConfirmationLoader& load) {
  auto found = slug_or_path(get.slug, config);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto& path = *found;
  if (!path)
    return std::unexpected(
        CliError(fmt::format("no meeting found matching slug or path: {}", cli_tree::escape_controls(get.slug))));
  if (auto allowed = authorize_restricted_override(get.include_restricted, "cli.get"); !allowed)
    return std::unexpected(std::move(allowed.error()));
  if (auto outside = outside_meetings_folder(*path, config)) return std::unexpected(std::move(*outside));
  auto snapshot = search::read_authorized_meeting(*path, config, get.include_restricted);
  if (!snapshot) return std::unexpected(CliError(snapshot.error().text()));
  if (!get.json) return snapshot->content + "\n";
  return json_view(*snapshot, get, config, load);
}

CliResult<> cmd_get(const cli_tree::Get& get, const config::Config& config) {
  auto text = get_meeting_output(get, config, source_confirmations);
  if (!text) return std::unexpected(std::move(text.error()));
  return out_library_text(*text);
}

}  // namespace orvane::cli_app
