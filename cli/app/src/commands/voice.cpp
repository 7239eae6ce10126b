#include "commands/voice.hpp"

#include <algorithm>
#include <type_traits>
#include <variant>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/policy.hpp"
#include "commands/query_text.hpp"
#include "commands/voice_sample.hpp"
#include "orvane/base/expand_home.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/voice_data_deletion.hpp"
#include "orvane/speakers/voice_enrol.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/config/config.hpp"

namespace orvane::cli_app {

// `voice` alone names the command records of the `voice` group here.
namespace voice_store = ::orvane::speakers::voice;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t test_probe_seconds = 8;
constexpr std::string_view enrollment_label = "cli-manual-enrollment";

// Names and slugs come from the store, which other programs write: nothing in them may
// steer the terminal.
std::string shown_text(std::string_view text) { return cli_tree::escape_controls(text); }

// The store's own sentence; its errors carry no separate cause.
CliError voice_error(const voice_store::VoiceError& error) { return CliError(error.text()); }

CliResult<> refused_under_policy(std::string_view what) {
  return std::unexpected(CliError(fmt::format("{} is unavailable under the active assistant policy", what)));
}

template <class T>
CliResult<T> store_result(voice_store::VoiceResult<T> result) {
  if (!result) return std::unexpected(voice_error(result.error()));
  return std::move(*result);
}

CliResult<storage::sqlite::Connection> open_voice_db() {
  auto db = voice_store::open_db_at(voice_store::db_path());
  if (!db) return std::unexpected(voice_error(db.error()));
  if (auto migrated = voice_store::migrate_legacy_profiles(*db); !migrated)
    return std::unexpected(voice_error(migrated.error()));
  return std::move(*db);
}

// The typed confirmation: the trimmed line must be exactly "DELETE"; anything else, the
// end of input included, cancels.
CliResult<> confirm_delete(const LineReader& read_line, std::string_view cancelled) {
  err("Type DELETE to continue: ");
  auto answer = read_line();
  if (!answer) return std::unexpected(CliError::from_io(answer.error()));
  if (base::text::trim_white_space(*answer) != "DELETE") return std::unexpected(CliError(std::string(cancelled)));
  return {};
}

CliResult<> delete_profiles(storage::sqlite::Connection& db, const std::vector<voice_store::VoiceProfile>& profiles,
                            const LineReader& read_line) {
  if (profiles.empty()) {
    err("No voice profiles enrolled.\n");
    return {};
  }
  err("This deletes every enrolled voice profile:\n");
  for (const auto& p : profiles) err(fmt::format("  {} ({})\n", shown_text(p.name), shown_text(p.person_slug)));
  if (auto confirmed = confirm_delete(read_line, "voice profile deletion cancelled"); !confirmed) return confirmed;
  for (const auto& p : profiles) {
    if (auto revoked = voice_store::revoke_voice_person(db, p.person_slug); !revoked)
      return std::unexpected(voice_error(revoked.error()));
    err(fmt::format("Deleted voice profile: {}\n", shown_text(p.name)));
  }
  return {};
}

CliResult<std::string> self_name(const config::Config& config) {
  const std::string name(base::text::trim_white_space(config.identity.name.value_or("")));
  if (name.empty() || voice_store::person_slug(name).empty())
    return std::unexpected(CliError(fmt::format("set [identity] name in {} before enrolling",
                                                shown_text(base::home_shortened(config::Config::config_path())))));
  return name;
}

CliResult<> voice_enroll(const cli_tree::voice::Enroll& options, const config::Config& config) {
  auto name = self_name(config);
  if (!name) return std::unexpected(name.error());
  const std::string slug = voice_store::person_slug(*name);
  auto sample = record_voice_sample(options.seconds, config, [&](const std::string&) {
    err(fmt::format("Voice enrollment for {}: speak naturally for {} seconds. The voiceprint stays on this device.\n",
                    shown_text(*name), options.seconds));
  });
  if (!sample) return std::unexpected(sample.error());
  err("Analyzing overlapping speech windows...\n");
  auto clip = voice_store::embed_solo_clip(sample->wav(), config.diarization);
  if (!clip) {
    if (const auto* rejected = std::get_if<voice_store::VoiceError::ClipRejected>(&clip.error().value)) {
      err(fmt::format("Enrollment rejected: {}\n", rejected->message));
      return std::unexpected(CliError("voice enrollment did not pass the quality gate"));
    }
    return std::unexpected(voice_error(clip.error()));
  }
  auto db = open_voice_db();
  if (!db) return std::unexpected(db.error());
  voice_store::NewVoiceSample stored;
  stored.person_slug = slug;
  stored.name = *name;
  stored.embedding = clip->embedding;
  stored.model_id = clip->model_id;
  stored.trust_class = voice_store::TrustClass::Manual;
  stored.capture_source = std::string(enrollment_label);
  stored.speech_seconds = clip->speech_seconds;
  stored.quality_json = clip->quality_json();
  stored.sensitivity = "normal";
  if (auto inserted = voice_store::insert_voice_sample(*db, stored); !inserted)
    return std::unexpected(voice_error(inserted.error()));
  auto enrollments = store_result(voice_store::list_voice_enrollments(*db));
  if (!enrollments) return std::unexpected(enrollments.error());
  const auto it = std::ranges::find_if(*enrollments, [&](const voice_store::VoiceEnrollment& e) {
    return e.person_slug == slug && e.model_id == clip->model_id;
  });
  if (it == enrollments->end())
    return std::unexpected(CliError("enrollment was stored but its active profile could not be read"));
  return out(fmt::format("\nEnrolled: {} ({})\nSamples: {}\nModel: {}\n"
                         "Quality: {:.1f} dB SNR, {:.2f}% clipping, {:.3f} window consistency\n",
                         shown_text(it->name), shown_text(it->person_slug), it->sample_count, shown_text(it->model_id), clip->snr_db,
                         clip->clipping * 100.0f, clip->window_consistency));
}

CliResult<> voice_status(const config::Config& config) {
  auto db = open_voice_db();
  if (!db) return std::unexpected(db.error());
  auto enrollments = store_result(voice_store::list_voice_enrollments(*db));
  if (!enrollments) return std::unexpected(enrollments.error());
  std::string text;
  std::size_t mine = 0;
  const std::string name(base::text::trim_white_space(config.identity.name.value_or("")));
  if (!name.empty()) {
    const std::string slug = voice_store::person_slug(name);
    std::string block;
    for (const auto& e : *enrollments)
      if (e.person_slug == slug) {
        ++mine;
        block += voice_enrollment_text(e);
      }
    text += mine > 0 ? fmt::format("You ({}) are enrolled.\n{}", shown_text(name), block)
                     : fmt::format("You ({}) are not enrolled.\n", shown_text(name));
  } else {
    text += "Self enrollment: unknown ([identity] name is not configured).\n";
  }
  text += fmt::format("Other enrolled people/models: {}\n", enrollments->size() - mine);
  if (enrollments->empty()) text += "No active voice profiles. Run `pellum voice enroll` to create one.\n";
  return out(text);
}

CliResult<> voice_list() {
  auto db = open_voice_db();
  if (!db) return std::unexpected(db.error());
  auto enrollments = store_result(voice_store::list_voice_enrollments(*db));
  if (!enrollments) return std::unexpected(enrollments.error());
  if (enrollments->empty()) return out("No active voice profiles.\n");
  std::string text;
  for (const auto& e : *enrollments) text += voice_enrollment_text(e);
  return out(text);
}

CliResult<> voice_test(const config::Config& config) {
  const std::string model_id(speakers::diarize::embedding_model_for_config(config.diarization).model_id);
  auto db = open_voice_db();
  if (!db) return std::unexpected(db.error());
  auto profiles = store_result(voice_store::list_active_profiles(*db, model_id));
  if (!profiles) return std::unexpected(profiles.error());
  if (profiles->empty())
    return std::unexpected(CliError(
        fmt::format("no active profiles use model {}; enroll first with `pellum voice enroll`", shown_text(model_id))));
  auto sample = record_voice_sample(test_probe_seconds, config, [](const std::string&) {
    err(fmt::format("Speak naturally for {} seconds to test voice matching.\n", test_probe_seconds));
  });
  if (!sample) return std::unexpected(sample.error());
  auto clip = voice_store::embed_solo_clip(sample->wav(), config.diarization);
  if (!clip) {
    if (const auto* rejected = std::get_if<voice_store::VoiceError::ClipRejected>(&clip.error().value))
      err(fmt::format("Voice test rejected: {}\n", rejected->message));
    return std::unexpected(voice_error(clip.error()));
  }
  const auto match = voice_store::match_active_profiles(clip->embedding, model_id, *profiles, config.voice.match_threshold);
  std::string text = match.accepted ? fmt::format("Match: {} ({})\n", shown_text(match.winner_name.value_or("unknown")),
                                                  shown_text(match.winner_slug.value_or("unknown")))
                                    : std::string("No confident match.\n");
  if (match.best_similarity)
    text += fmt::format("Similarity: {:.3f} (threshold {:.3f})\n", *match.best_similarity, match.threshold);
  if (match.runner_up_similarity) text += fmt::format("Runner-up: {:.3f}\n", *match.runner_up_similarity);
  if (match.margin) text += fmt::format("Top-two margin: {:.3f}\n", *match.margin);
  text += fmt::format("Evidence: {} [{}]\n", match.reason, shown_text(match.model_id));
  return out(text);
}

CliResult<> voice_remove(const cli_tree::voice::Remove& options) {
  if (!restricted_policy_allows()) return refused_under_policy("voice profile removal");
  const std::string slug(base::text::trim_white_space(options.slug));
  if (slug.empty()) return std::unexpected(CliError("person slug cannot be empty"));
  auto db = open_voice_db();
  if (!db) return std::unexpected(db.error());
  auto revoked = store_result(voice_store::revoke_voice_person(*db, slug));
  if (!revoked) return std::unexpected(revoked.error());
  if (*revoked == 0)
    return std::unexpected(CliError(fmt::format("no active voice samples found for slug `{}`", shown_text(slug))));
  return out(fmt::format("Revoked {} voice sample/profile row(s) for `{}`.\n", *revoked, shown_text(slug)));
}

CliResult<> voice_delete_all(const config::Config& config, const LineReader& read_line) {
  if (!restricted_policy_allows()) return refused_under_policy("voice-data deletion");
  err("This permanently deletes all voice profiles, samples, caches, and .embeddings sidecars.\n");
  if (auto confirmed = confirm_delete(read_line, "voice-data deletion cancelled"); !confirmed) return confirmed;
  auto report = store_result(voice_store::delete_all_voice_data(config));
  if (!report) return std::unexpected(report.error());
  return out(fmt::format(
      "Deleted {} profile row(s), {} sample(s), {} active cache row(s), {} sidecar(s), and {} SQLite WAL/SHM file(s).\n",
      report->profile_rows, report->sample_rows, report->active_profile_rows, report->sidecar_files,
      report->wal_files));
}

}  // namespace

std::string voice_date(std::string_view timestamp) {
  if (timestamp.size() <= 10 || (static_cast<unsigned char>(timestamp[10]) & 0xC0) == 0x80) return std::string(timestamp);
  return std::string(timestamp.substr(0, 10));
}

std::string voice_enrollment_text(const voice_store::VoiceEnrollment& e) {
  std::string text = fmt::format("  {} ({}) — {} sample(s), model {}\n", shown_text(e.name), shown_text(e.person_slug),
                                 e.sample_count, shown_text(e.model_id));
  if (!e.similarity) return text + "    Last match: no stored match evidence\n";
  text += fmt::format("    Last match: {:.3f}", *e.similarity);
  if (e.top2_margin) text += fmt::format(", top-two margin {:.3f}", *e.top2_margin);
  return text + "\n";
}

CliResult<> run_voices(const cli_tree::Voices& options, const LineReader& read_line) {
  if (options.delete_ && !restricted_policy_allows()) return refused_under_policy("voice deletion");
  auto db = open_voice_db();
  if (!db) return std::unexpected(db.error());
  auto profiles = store_result(voice_store::list_profiles_for_display(*db));
  if (!profiles) return std::unexpected(profiles.error());
  if (options.delete_) return delete_profiles(*db, *profiles, read_line);
  Json list = Json::array();
  for (const auto& p : *profiles) list.push_back(voice_store::profile_json(p));
  if (options.json) return out_json(list);
  if (profiles->empty()) {
    err("No voice profiles enrolled.\nRun: pellum enroll\n");
  } else {
    std::string text = "Voice profiles:\n";
    for (const auto& p : *profiles)
      text += fmt::format("  {} — {} samples, {} ({})\n    enrolled: {}, updated: {}\n", shown_text(p.name),
                          p.sample_count, shown_text(p.source), shown_text(p.model_version),
                          shown_text(voice_date(p.enrolled_at)), shown_text(voice_date(p.updated_at)));
    err(text);
  }
  // As the other reports: a pipe or a file gets the JSON beside the report.
  return json_wanted() ? out_json(list) : CliResult<>{};
}

CliResult<> run_voice(const cli_tree::Voice& command, const config::Config& config, const LineReader& read_line) {
  return std::visit(
      [&](const auto& sub) -> CliResult<> {
        using T = std::decay_t<decltype(sub)>;
        if constexpr (std::is_same_v<T, cli_tree::voice::Enroll>) return voice_enroll(sub, config);
        if constexpr (std::is_same_v<T, cli_tree::voice::Status>) return voice_status(config);
        if constexpr (std::is_same_v<T, cli_tree::voice::List>) return voice_list();
        if constexpr (std::is_same_v<T, cli_tree::voice::Test>) return voice_test(config);
        if constexpr (std::is_same_v<T, cli_tree::voice::Remove>) return voice_remove(sub);
        if constexpr (std::is_same_v<T, cli_tree::voice::DeleteAll>) return voice_delete_all(config, read_line);
      },
      command.command);
}

CliResult<> cmd_voices(const cli_tree::Voices& options) { return run_voices(options, read_stdin_line); }

CliResult<> cmd_voice(const cli_tree::Voice& command, const config::Config& config) {
  return run_voice(command, config, read_stdin_line);
}

}  // namespace orvane::cli_app
