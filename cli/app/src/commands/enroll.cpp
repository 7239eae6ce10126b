#include "commands/enroll.hpp"

#include <unistd.h>

#include <variant>

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "app/policy.hpp"
#include "commands/voice_sample.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/speakers/diarize.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/voice_enrol.hpp"
#include "orvane/speakers/voice_profiles.hpp"
#include "orvane/cli_tree/display.hpp"

#ifndef PELLUM_FORUM
#define PELLUM_FORUM "https://github.com/pellum/pellum/discussions"
#endif

namespace orvane::cli_app {

const std::string_view enrollment_help_address = PELLUM_FORUM;

// `voice` alone names the command records of the `voice` group here.
namespace voice_store = ::orvane::speakers::voice;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view enrollment_source = "self-enrollment";

// Colour for a person at a terminal; a pipe or a file gets the plain text.
std::string sgr(std::string_view code, std::string_view text) {
  if (!shows_colour(STDERR_FILENO)) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

// The user's own words echoed back: nothing in them may steer the terminal.
std::string enroll_shown(std::string_view text) { return cli_tree::escape_controls(text); }

// The profile is keyed by the name's slug: a name without a letter or digit has none.
CliResult<> keys_a_profile(std::string_view name) {
  if (!voice_store::person_slug(name).empty()) return {};
  return std::unexpected(CliError(
      fmt::format("The name \"{}\" has no letters or digits to name a voice profile; set [identity] name in {}.",
                  enroll_shown(name), enroll_shown(config::Config::config_path().string()))));
}

CliResult<std::string> ask_and_save_name(const LineReader& read_line) {
  err("Your name isn't set yet. This is needed so Pellum knows which speaker is you.\n");
  err("What's your name? ");
  auto answer = read_line();
  if (!answer) return std::unexpected(CliError::from_io(answer.error()));
  std::string name(base::text::trim_white_space(*answer));
  if (name.empty()) return std::unexpected(CliError("Name is required for voice enrollment."));
  if (auto usable = keys_a_profile(name); !usable) return std::unexpected(std::move(usable.error()));

  // The file as it is now, not the copy this run loaded: the save merges one key into
  // the file's own text, so comments and every other setting stay as written.
  const fs::path path = config::Config::config_path();
  config::Config stored = config::Config::load_from(path);
  stored.identity.name = name;
  if (path.has_parent_path()) {
    if (auto made = base::util::make_dirs(path.parent_path(), 0700); !made)
      return std::unexpected(CliError::from_io(made.error()));
  }
  if (auto saved = stored.save_to(path); !saved) return std::unexpected(CliError::from_io(saved.error()));
  err(fmt::format("Saved your name to {}\n", enroll_shown(path.string())));
  return name;
}

CliResult<std::string> user_name(const config::Config& config, const LineReader& read_line) {
  const auto& configured = config.identity.name;
  if (configured && !base::text::trim_white_space(*configured).empty()) {
    if (auto usable = keys_a_profile(*configured); !usable) return std::unexpected(std::move(usable.error()));
    return *configured;
  }
  return ask_and_save_name(read_line);
}

// The sample of the user speaking, in its owner-only folder of the temporary directory,
// gone with the sample whatever the outcome. The user is asked to start only once
// nothing the sample can know of refuses it, and "Speak now!" is said only once the
// microphone is known: without one the command ends before either.
CliResult<VoiceSample> record_enrollment_sample(const cli_tree::Enroll& options, const config::Config& config,
                                                const LineReader& read_line) {
  bool asked = false, announced = false;
  const auto ask = [&]() -> CliResult<> {
    asked = true;
    err(fmt::format(
        "  This creates a voice profile so Pellum can identify you\n"
        "  in future meetings. Just talk normally for {} seconds.\n\n"
        "  Tips:\n"
        "  - Use the same mic you use for meetings\n"
        "  - Talk at your normal volume and pace\n"
        "  - Say anything \u2014 read something aloud, describe your day\n\n"
        "  Ready? Press Enter to start recording...",
        options.duration));
    if (auto enter = read_line(); !enter) return std::unexpected(CliError::from_io(enter.error()));
    return {};
  };
  auto sample = record_voice_sample(
      options.duration, config,
      [&](const std::string&) {
        announced = true;
        err(fmt::format("\n  {}  {}  ({}s)\n\n", sgr("1;32", "\u25cf REC"), sgr("1", "Speak now!"), options.duration));
      },
      ask);
  if (!sample) {
    if (asked && !announced) err("\n");  // the prompt's line ends before the refusal
    return std::unexpected(std::move(sample.error()).context("Enrollment capture failed; nothing was kept"));
  }
  err(fmt::format("  {} Recording captured.\n", sgr("1;32", "\u2713")));
  return sample;
}

// A sample in which nothing was heard is no voice: refused before any model looks at it,
// which would find a speaker in silence as readily as in speech.
CliResult<> heard_in(const fs::path& audio) {
  auto heard = voice_store::audible_clip(audio);
  if (heard) return {};
  if (const auto* rejected = std::get_if<voice_store::VoiceError::ClipRejected>(&heard.error().value))
    return std::unexpected(CliError(fmt::format(
        "Nothing was heard in the recording, so no voice profile was saved: {}.\nCheck your mic: pellum devices",
        rejected->message)));
  return std::unexpected(CliError(heard.error().text()));
}

// The one voice of the sample, or the failure that tells the user what to do.
CliResult<std::vector<float>> single_voice(const fs::path& audio, const config::Config& config) {
  err(fmt::format("  {}\n", sgr("2", "Analyzing your voice...")));
  auto outcome = speakers::diarize::diarize_with_sources(audio, config.diarization, {std::nullopt, true}, false);
  auto* result = std::get_if<speakers::diarize::DiarizationResult>(&outcome);
  if (result == nullptr)
    return std::unexpected(CliError(
        "Could not analyze the recording. Make sure you spoke clearly and your mic is working.\n"
        "Check with: pellum devices"));
  if (result->segments.empty())
    return std::unexpected(CliError(
        "No speech detected in the recording.\n\nTry again:\n- Make sure your mic is not muted\n- Speak at normal "
        "volume\n- Reduce background noise\n- Check your mic: pellum devices"));
  err(fmt::format("  {}\n", sgr("2", "Computing voice profile...")));
  if (result->num_speakers != 1 || result->speaker_embeddings.size() != 1)
    return std::unexpected(CliError(fmt::format(
        "Could not isolate one consistent speaker for enrollment. No profile was changed. Record a clear sample with "
        "only you speaking, then try again. For help: {}",
        enrollment_help_address)));
  return std::move(result->speaker_embeddings.begin()->second);
}

void print_profile(const voice_store::VoiceProfile& profile) {
  const std::string bullet = sgr("2", "\u203a");
  std::string rule;
  for (int i = 0; i < 23; ++i) rule += "\u2500";
  err(fmt::format(
      "\n  {}\n  {}\n  {}     {}\n  {}  {}\n  {}    {}\n\n  {}\n"
      "  {} Your voice will be auto-identified in future meetings\n"
      "  {} Your lines show as {} instead of [SPEAKER_X]\n"
      "  {} Run {} again to improve accuracy\n"
      "  {} Run {} to see your profile\n",
      sgr("1;32", "\u2713 Voice profile saved!"), sgr("2", rule), sgr("2", "Name:"), sgr("1", enroll_shown(profile.name)),
      sgr("2", "Samples:"), profile.sample_count, sgr("2", "Model:"), enroll_shown(profile.model_version),
      sgr("36", "What happens next:"), bullet, bullet, sgr("1", fmt::format("[{}]", enroll_shown(profile.name))), bullet,
      sgr("33", "pellum enroll"), bullet, sgr("33", "pellum voices")));
}

CliResult<> store_voice(const std::string& name, const std::vector<float>& embedding, const config::Config& config) {
  auto db = voice_store::open_db_at(voice_store::db_path());
  if (!db) return std::unexpected(CliError(db.error().text()));
  const std::string slug = voice_store::person_slug(name);
  const auto& model = speakers::diarize::embedding_model_for_config(config.diarization);
  if (auto saved =
          voice_store::save_profile_blended(*db, slug, name, embedding, enrollment_source, model.model_id);
      !saved)
    return std::unexpected(CliError(saved.error().text()));
  auto profiles = voice_store::list_profiles(*db);
  if (!profiles) return std::unexpected(CliError(profiles.error().text()));
  for (const auto& profile : *profiles)
    if (profile.person_slug == slug) print_profile(profile);
  return {};
}

}  // namespace

CliResult<> run_enroll(const cli_tree::Enroll& options, const config::Config& config, const LineReader& read_line) {
  if (!restricted_policy_allows())
    return std::unexpected(CliError("voice enrollment is unavailable under the active assistant policy"));
  auto name = user_name(config, read_line);
  if (!name) return std::unexpected(std::move(name.error()));
  if (!speakers::diarize::models_installed(config.diarization)) {
    err("Speaker diarization models aren't installed yet.\n" +
        speakers::diarize::missing_models_advice(config.diarization) + "\nThen try:        pellum enroll\n");
    return std::unexpected(CliError("Diarization models required for voice enrollment."));
  }
  err(fmt::format("\n  {}  {} {}\n\n", sgr("1;36", "\u25c9 Voice Enrollment"), sgr("2", "for"),
                  sgr("1", enroll_shown(*name))));

  std::optional<VoiceSample> recorded;
  fs::path audio;
  if (options.file) {
    std::error_code ec;
    if (!fs::exists(*options.file, ec) || ec)
      return std::unexpected(CliError(fmt::format("File not found: {}", options.file->string())));
    err(fmt::format("  Using audio file: {}\n", enroll_shown(options.file->string())));
    audio = *options.file;
  } else {
    auto sample = record_enrollment_sample(options, config, read_line);
    if (!sample) return std::unexpected(std::move(sample.error()));
    audio = sample->wav();
    recorded.emplace(std::move(*sample));
  }

  if (auto heard = heard_in(audio); !heard) return heard;
  auto embedding = single_voice(audio, config);
  if (!embedding) return std::unexpected(std::move(embedding.error()));
  return store_voice(*name, *embedding, config);
}

CliResult<> cmd_enroll(const cli_tree::Enroll& options, const config::Config& config) {
  return run_enroll(options, config, read_stdin_line);
}

}  // namespace orvane::cli_app
