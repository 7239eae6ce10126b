#include "commands/setup.hpp"

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "app/output.hpp"
#include "main/startup.hpp"
#include "commands/demo_corpus.hpp"
#include "commands/parakeet.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/capture/devices.hpp"
#include "orvane/config/config.hpp"
#include "orvane/live_transcriber/backends.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/speaker_model_download.hpp"
#include "orvane/transcribe/model_paths.hpp"
#include "orvane/transcribe/speech_models.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;
namespace models = transcribe::speech_models;

namespace {

constexpr double mib = 1'048'576.0;
constexpr std::string_view vad_file = "ggml-silero-v6.2.0.bin";
constexpr std::string_view pinned_name = "large-v3-turbo-q5_0";

std::string accepted_names() {
  std::string names;
  for (const auto& m : models::standard_whisper_models()) names += std::string(m.name) + ", ";
  return names + std::string(pinned_name);
}

CliResult<> create_dir(const fs::path& dir) {
  if (auto made = base::util::make_dirs(dir, 0700); !made) return std::unexpected(CliError::from_io(made.error()));
  return {};
}

CliResult<> set_transcription_model(std::string_view name) {
  const fs::path path = config::Config::config_path();
  if (auto saved = config::Config::upsert_string_setting_at(path, "transcription", "model", name); !saved)
    return std::unexpected(
        CliError::from_io(saved.error()).context(fmt::format("failed to save the selected model in {}", path.string())));
  err(fmt::format("Configured transcription.model = \"{}\" in {}\n", name, path.string()));
  return {};
}

// A failure is a warning: without the voice-activity model transcription still works.
// Whether the model is in place afterwards.
bool ensure_vad_model(const fs::path& models_dir, const std::string& hub) {
  std::error_code ec;
  if (fs::exists(models_dir / vad_file, ec)) return true;
  err("Downloading Silero VAD model (~885 KB) ...\n");
  // Its size and SHA-256 are pinned: the verified installer checks them before the rename.
  auto installed = transcribe::speech_models::install_silero_vad(models_dir, models::vad_folder_url(hub));
  if (!installed)
    err(fmt::format("Warning: VAD model download failed ({}). Transcription will still work but may produce loops "
                    "on non-English audio.\n",
                    installed.error().text()));
  return installed.has_value();
}

// What the installed models make ready, and the one step for each thing not ready yet:
// dictation and the live transcript use the dictation model, not the meeting model.
void print_readiness(std::string_view meeting_model) {
  auto config = load_config_strictly();
  if (!config) return;
  std::string text = fmt::format("\nReady: recording, `pellum process` and imports transcribe with Whisper {}.\n",
                                 meeting_model);
  const std::string& dictation = config->dictation.model;
  const auto line = [&](std::string_view feature, bool ready, std::string_view model) {
    if (ready) return fmt::format("Ready: {} (Whisper {}).\n", feature, model);
    return fmt::format(
        "Not ready: {} needs Whisper {}: run `pellum setup --model {}` (it becomes the meeting model too; `pellum setup "
        "--model {}` switches back), or use {} for it: model = \"{}\" under [dictation] in {}.\n",
        feature, model, model, meeting_model, meeting_model, meeting_model, config::Config::config_path().string());
  };
  text += line("`pellum dictate`", transcribe::resolve_model_path_for_dictation(*config).has_value(), dictation);
  const std::string live = config->live_transcript.model.empty() ? dictation : config->live_transcript.model;
  if (config->live_transcript.model.empty() || live == dictation)
    text += line("the live transcript", live_transcriber::resolve_live_model_path(*config).has_value(), live);
  else if (!live_transcriber::resolve_live_model_path(*config))
    text += fmt::format("Not ready: the live transcript needs Whisper {} (live_transcript.model): run `pellum setup "
                        "--model {}`, or clear live_transcript.model to use the dictation model.\n",
                        live, live);
  err(text);
}

void list_devices() {
  const auto devices = capture::list_input_devices_detailed();
  if (devices.empty()) return;
  std::string text = "\nAvailable audio input devices:\n";
  for (const auto& device : devices) text += fmt::format("  {}\n", device.name);
  err(text);
}

// Whether the download failed for want of a network (as against a bad file or a lock).
bool unreachable(const models::DownloadError& error) {
  using E = models::DownloadError;
  return std::holds_alternative<E::ClientUnavailable>(error.value) || std::holds_alternative<E::Transfer>(error.value) ||
         std::holds_alternative<E::Status>(error.value) || std::holds_alternative<E::NoResponse>(error.value);
}

// Offline a retry fails the same way: name the file the transcriber looks for and the
// folder it looks in, which `setup` then keeps.
CliError with_copy_hint(const CliError& failure, std::string_view file, const fs::path& models_dir,
                        std::string_view name) {
  return CliError(fmt::format("{}\nWithout a network, copy {} (whisper.cpp's model file) from another machine into "
                              "{}, then run `pellum setup --model {}` again: it keeps the file.",
                              failure.message(), file, models_dir.string(), name));
}

CliError install_failure(const models::WhisperInstallError& error, const WhisperModelFile& model,
                         const fs::path& models_dir) {
  const auto& v = error.value;
  if (const auto* e = std::get_if<models::WhisperInstallError::Download>(&v)) {
    if (!unreachable(e->error)) return download_failure(e->error);
    return with_copy_hint(download_failure(e->error), fmt::format("ggml-{}.bin", model.name), models_dir, model.name);
  }
  if (const auto* e = std::get_if<models::WhisperInstallError::Short>(&v))
    return CliError(fmt::format(
        "downloaded model is {:.0f} MB but expected at least {:.0f} MB for {}; the file was truncated and has been "
        "removed. Try running `pellum setup --model {}` again on a stable connection.",
        e->size / mib, e->min_bytes / mib, model.name, model.name));
  if (const auto* e = std::get_if<models::WhisperInstallError::Inspect>(&v)) return CliError::from_io(e->error);
  return CliError::from_io(std::get<models::WhisperInstallError::Remove>(v).error);
}

CliResult<> install_pinned(const fs::path& models_dir, const std::string& hub) {
  const transcribe::speech_models::SpeechModelEntry* row = nullptr;
  for (const auto& entry : transcribe::speech_models::SPEECH_MODELS)
    if (entry.id == pinned_name) row = &entry;
  if (row == nullptr || !row->pinned()) return std::unexpected(CliError("the verified model catalogue has no pin for " + std::string(pinned_name)));
  auto outcome = [&] {
    StderrProgress shown;  // gone, and its line with it, before the outcome is told
    return transcribe::speech_models::install_pinned_model(models_dir, *row, download_progress(shown),
                                                           models::whisper_folder_url(hub));
  }();
  if (!outcome) {
    const CliError failure(outcome.error().text());
    if (!std::holds_alternative<transcribe::ModelFileError::DownloadFailed>(outcome.error().value))
      return std::unexpected(failure);
    return std::unexpected(with_copy_hint(failure, row->file_name, models_dir, pinned_name));
  }
  if (const auto* already = std::get_if<transcribe::speech_models::AlreadyInstalled>(&*outcome))
    err(fmt::format("Model already downloaded and verified: {}\n", already->path.string()));
  else if (const auto* fresh = std::get_if<transcribe::speech_models::Installed>(&*outcome))
    err(fmt::format("Downloaded and verified {} (size and SHA-256, {} attempt(s))\n", fresh->path.string(),
                    fresh->attempt));
  if (auto set = set_transcription_model(pinned_name); !set) return set;
  ensure_vad_model(models_dir, hub);
  print_readiness(pinned_name);
  return {};
}

CliResult<> cmd_setup_whisper(const std::string& name) {
  const WhisperModelFile* model = models::find_whisper_model(name);
  if (model == nullptr && name != pinned_name)
    return std::unexpected(CliError(fmt::format("unknown model: {}. Available: {}", name, accepted_names())));
  auto config = load_config_strictly();
  if (!config) return std::unexpected(std::move(config.error()));
  const fs::path models_dir = config->transcription.model_path;
  if (auto made = create_dir(models_dir); !made) return made;
  const std::string hub = models::model_hub_base();
  if (model == nullptr) return install_pinned(models_dir, hub);
  if (auto installed = install_whisper_file(*model, models_dir, hub); !installed) return installed;
  if (auto set = set_transcription_model(name); !set) return set;
  ensure_vad_model(models_dir, hub);
  print_readiness(name);
  list_devices();
  return {};
}

CliResult<> cmd_setup_vad() {
  auto config = load_config_strictly();
  if (!config) return std::unexpected(std::move(config.error()));
  const fs::path models_dir = config->transcription.model_path;
  if (auto made = create_dir(models_dir); !made) return made;
  err(fmt::format("Downloading Silero VAD model(s) to {} ...\n", models_dir.string()));
  // Here the download is the whole step, so its failure is the command's.
  if (!ensure_vad_model(models_dir, models::model_hub_base()))
    return std::unexpected(CliError(fmt::format(
        "the Silero VAD model was not installed in {}. Run `pellum setup --vad` again once the network is reachable, "
        "or copy {} into that folder.",
        models_dir.string(), vad_file)));
  err("Silero VAD model download step finished.\n");
  return {};
}

CliResult<> cmd_setup_list() {
  err(fmt::format(
      "Available whisper models:\n"
      "  tiny      75 MB   (fastest, lowest quality)\n"
      "  base     142 MB\n"
      "  small    466 MB   (recommended default)\n"
      "  medium   1.5 GB\n"
      "  large-v3 3.1 GB   (best quality, slower)\n"
      "  large-v3-turbo-q5_0 574 MB (measured ~12x real time, most accurate; verified download, falls back to small)\n"
      "\n"
      "Speaker diarization ({}: segmentation + speaker embedding):\n"
      "  --diarization   34 MB: installs the files [diarization] model_path lacks when\n"
      "                  this build pins their digests, else says which to place there\n"
      "\n"
      "Sherpa engine (not available on Linux; Whisper transcribes instead):\n"
      "  parakeet-tdt-0.6b-v3-int8  ~670 MB   (the sherpa engine is not part of Pellum\n"
      "{:39}on Linux. For multilingual audio, use\n"
      "{:39}`--model large-v3`.)\n"
      "\n"
      "Parakeet.cpp (currently unavailable in Pellum):\n"
      "  --parakeet is retained for CLI compatibility but installs nothing until\n"
      "  the subprocess supports Pellum's sealed private-audio transport.\n",
      speakers::diarize::onnx_engine, "", ""));
  return {};
}

// The shared speaker model installer's steps, told on standard error as the Whisper
// download tells its own.
struct DiarizationSteps {
  const speakers::speaker_setup::SpeakerModelPlan& plan;
  std::optional<StderrProgress> shown;
  models::Progress report;

  void operator()(const speakers::speaker_setup::SpeakerModelStep& step) {
    using Kind = speakers::speaker_setup::SpeakerModelStep::Kind;
    switch (step.kind) {
      case Kind::present:
        err(fmt::format("Already downloaded: {} ({:.1f} MB)\n", step.file_name, step.done / mib));
        return;
      case Kind::fetching:
        err(fmt::format("Downloading {} model: {} ...\n",
                        step.file_name == plan.files.front().file_name ? "segmentation" : "speaker embedding",
                        step.file_name));
        report = download_progress(shown.emplace());
        return;
      case Kind::receiving:
        if (report) report(step.done, step.total.value_or(0));
        return;
      case Kind::installed:
        report = {};
        shown.reset();
        err(fmt::format("  Done! Saved ({:.1f} MB)\n", step.done / mib));
        return;
    }
  }
};

// The files of the set, installed by the one speaker model installer the desktop's
// settings page uses too: a file that stands is checked, a missing one is fetched only
// with a pinned digest, and without one the refusal names each file and its folder.
CliResult<> cmd_setup_diarization(const std::optional<std::string>& requested) {
  namespace speaker_setup = speakers::speaker_setup;
  config::Config config = config::Config::load_from(config::Config::config_path());
  const std::string name = requested.value_or("small") == "small" ? config.diarization.model : *requested;
  if (name != "legacy" && name != "community-1")
    return std::unexpected(
        CliError(fmt::format("unknown diarization model: {}. Available: legacy, community-1", name)));
  config.diarization.model = name;
  const auto& embedding = speakers::diarize::embedding_model_for_config(config.diarization);
  const auto plan = speaker_setup::speaker_model_plan(config.diarization, speaker_setup::built_in_catalogue());
  if (auto made = create_dir(plan.model_path); !made) return made;
  err(fmt::format("Diarization model set: {}\nEmbedding model: {} ({})\n", name, embedding.model_id,
                  embedding.file_name));
  DiarizationSteps steps{plan, std::nullopt, {}};
  speaker_setup::SpeakerModelInstall how;
  how.step = [&steps](const speaker_setup::SpeakerModelStep& step) { steps(step); };
  auto installed = speaker_setup::install_speaker_models(plan, how);
  steps.report = {};
  steps.shown.reset();
  if (!installed) return std::unexpected(CliError(installed.error().text()));
  const bool fetched = std::ranges::any_of(*installed, &speaker_setup::InstalledModelFile::fetched);
  std::string hint = fmt::format(
      "\n{}\n"
      "\nTo enable speaker diarization, add to {}:\n  [diarization]\n  engine = \"{}\"\n  model = \"{}\"\n",
      fetched ? "Diarization models installed." : "All diarization models are installed.",
      config::Config::config_path().string(), speakers::diarize::onnx_engine, name);
  if (name == "legacy") hint += "  # embedding_model = \"cam++-lm\"  # or \"cam++\" for the lighter original\n";
  err(hint);
  return {};
}

fs::path sherpa_dir(const config::Config& config) {
  if (!config.transcription.sherpa_model_dir.empty()) return config.transcription.sherpa_model_dir;
  return config.transcription.model_path / "sherpa" / "parakeet-tdt-0.6b-v3-int8";
}

CliResult<> cmd_setup_sherpa() {
  const config::Config config = config::Config::load_from(config::Config::config_path());
  const fs::path dir = sherpa_dir(config);
  constexpr std::string_view managed = "pindrel-v0.1.0-int8";
  std::error_code ec;
  bool manifest_managed = dir.filename() == managed;
  if (const fs::path real = fs::canonical(dir, ec); !ec && real.filename() == managed) manifest_managed = true;
  for (std::string_view marker : {"manifest.json", ".install.lock"}) {
    if (fs::exists(fs::symlink_status(dir / marker, ec))) manifest_managed = true;
    else if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(CliError::from_io(IoError::from_error_code(ec)));
  }
  if (manifest_managed)
    return std::unexpected(CliError(fmt::format(
        "Refusing an unverified sherpa download into manifest-managed directory {}. Repair Pindrel with `pellum setup "
        "--sherpa-model pindrel`, or choose a separate transcription.sherpa_model_dir for the stock Parakeet model.",
        dir.string())));
  return std::unexpected(CliError(
      "This build of Pellum was compiled without the sherpa engine, so it cannot run Parakeet v3. Nothing was "
      "downloaded and your config was not changed.\n\nThis build has no sherpa engine at all, so no package or "
      "build option of it adds one yet.\n\nWhisper handles multilingual audio in the meantime: `pellum setup --model "
      "large-v3`."));
}

}  // namespace

SetupSelection resolve_setup_selection(const std::optional<std::string>& model) {
  if (model) return {*model, fmt::format("--model selected Whisper {}.", *model), false};
  return {"small", "sherpa auto-selection is unavailable on this build or platform, so setup will install Whisper small.",
          false};
}

CliResult<> install_whisper_file(const WhisperModelFile& model, const fs::path& models_dir, const std::string& hub,
                                 const DownloadLimits& limits) {
  auto lock = lock_models(models_dir);
  if (!lock) return std::unexpected(std::move(lock.error()));
  const fs::path dest = models_dir / fmt::format("ggml-{}.bin", model.name);
  // The progress line lives only while the body arrives, so no other line cuts it.
  std::optional<StderrProgress> shown;
  models::Progress report;
  models::WhisperFileSteps steps;
  steps.limits = limits;
  steps.replacing_short = [&](std::uint64_t size) {
    err(fmt::format("Model file at {} is {:.0f} MB but the {} model should be at least {:.0f} MB.\n"
                    "Looks truncated, probably an interrupted download. Removing and refetching.\n",
                    dest.string(), size / mib, model.name, model.min_bytes / mib));
  };
  steps.fetching = [&](const std::string& url, const fs::path& to) {
    err(fmt::format("Downloading whisper model: {} ...\n  From: {}\n  To:   {}\n", model.name, url, to.string()));
    report = download_progress(shown.emplace());
  };
  steps.progress = [&](std::uint64_t done, std::uint64_t total) {
    if (report) report(done, total);
  };
  auto installed = models::install_whisper_file(*lock, model, hub, steps);
  report = {};
  shown.reset();
  if (!installed) return std::unexpected(install_failure(installed.error(), model, models_dir));
  if (installed->already)
    err(fmt::format("Model already downloaded: {} ({:.0f} MB)\n", dest.string(), installed->size / mib));
  else
    err(fmt::format("  Done! Saved ({:.1f} MB)\n", installed->size / mib));
  return {};
}

CliResult<> run_setup(const cli_tree::Setup& options) {
  if (options.vad) return cmd_setup_vad();
  if (options.demo) return setup_demo_corpus();
  if (options.parakeet) return setup_parakeet(options.parakeet_model);
  // The verified sherpa install needs an engine this build does not have: it refuses as
  // `--sherpa` does and changes nothing.
  if (options.sherpa_model || options.sherpa) return cmd_setup_sherpa();
  if (options.list) return cmd_setup_list();
  if (options.diarization) return cmd_setup_diarization(options.model);
  const SetupSelection selection = resolve_setup_selection(options.model);
  err(fmt::format("Setup selection: {}\n", selection.reason));
  return cmd_setup_whisper(selection.model);
}

}  // namespace orvane::cli_app
