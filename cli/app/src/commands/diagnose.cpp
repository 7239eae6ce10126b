#include "commands/diagnose.hpp"

#include <cmath>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs_worker/engines.hpp"
#include "orvane/pipeline/meeting_run.hpp"
#include "orvane/speakers/diarize.hpp"
#include "orvane/speakers/voice_profiles.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

std::string_view source_name(note::markdown::CaptureSource source) {
  switch (source) {
    case note::markdown::CaptureSource::Voice: return "Voice";
    case note::markdown::CaptureSource::System: return "System";
    case note::markdown::CaptureSource::Both: return "Both";
    case note::markdown::CaptureSource::Backend: return "Backend";
  }
  return "Backend";
}

std::string_view confidence_name(note::markdown::DiagnosticConfidence confidence) {
  return confidence == note::markdown::DiagnosticConfidence::High ? "High" : "Inferred";
}

std::string rms_text(float rms) { return std::isnan(rms) ? std::string("NaN") : fmt::format("{:.2f}", rms); }

std::vector<DiagnoseProfile> stored_profiles() {
  auto db = speakers::voice::open_db_at(speakers::voice::db_path());
  if (!db) return {};
  auto loaded = speakers::voice::load_all_with_embeddings(*db);
  if (!loaded) return {};
  std::vector<DiagnoseProfile> profiles;
  for (auto& stored : *loaded)
    profiles.push_back({std::move(stored.person_slug), std::move(stored.name), std::move(stored.embedding)});
  return profiles;
}

}  // namespace

float embedding_rms(const std::vector<float>& values) {
  float sum = 0.0f;
  for (float v : values) sum += v * v;
  return std::sqrt(sum / static_cast<float>(values.size()));
}

float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0f;
  float dot = 0.0f, norm_a = 0.0f, norm_b = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    norm_a += a[i] * a[i];
    norm_b += b[i] * b[i];
  }
  const float denominator = std::sqrt(norm_a) * std::sqrt(norm_b);
  // A zero vector has no direction: it resembles nothing.
  if (denominator == 0.0f) return 0.0f;
  return dot / denominator;
}

DiarizationReport diarization_report(const speakers::diarize::DiarizationOutcome& outcome) {
  DiarizationReport report;
  if (const auto* result = std::get_if<speakers::diarize::DiarizationResult>(&outcome)) {
    report.text = fmt::format("  Speakers: {}\n", result->num_speakers);
    for (const auto& segment : result->segments)
      report.text += fmt::format("  [{} {:.1f}s–{:.1f}s]\n", segment.speaker, segment.start, segment.end);
    for (const auto& [label, embedding] : result->speaker_embeddings)
      report.text += fmt::format("    {}: {} dims, rms={}\n", label, embedding.size(), rms_text(embedding_rms(embedding)));
    report.embeddings = result->speaker_embeddings;
  } else if (const auto* degraded = std::get_if<speakers::diarize::StemCaptureFailure>(&outcome)) {
    report.text = fmt::format("  Diarization skipped because capture health was degraded: {}\n",
                              speakers::diarize::debug_form(degraded->failure_kind));
    report.text += fmt::format("  Source: {}, confidence: {}\n", source_name(degraded->source),
                               confidence_name(degraded->diagnostic_confidence));
  } else {
    report.text = fmt::format("  No diarization result: {}\n",
                              std::get<speakers::diarize::DiarizationUnavailable>(outcome).detail());
  }
  return report;
}

std::string voice_matching_report(const std::map<std::string, std::vector<float>>& embeddings,
                                  const config::VoiceConfig& voice, const ProfileLoader& load_profiles) {
  if (!voice.enabled) return "  Voice matching disabled.\n";
  if (embeddings.empty()) return "  No speaker embeddings to match against.\n";
  const auto profiles = load_profiles();
  if (profiles.empty()) return "  No enrolled voice profiles. Run `pellum enroll` first.\n";
  std::string text = fmt::format("  Enrolled profiles: {}\n", profiles.size());
  for (const auto& profile : profiles) text += fmt::format("    {} ({})\n", profile.name, profile.person_slug);
  text += fmt::format("  Threshold: {:.2f}\n\n", voice.match_threshold);
  for (const auto& [label, embedding] : embeddings) {
    text += fmt::format("  {} vs enrolled profiles:\n", label);
    for (const auto& profile : profiles) {
      const float similarity = cosine_similarity(embedding, profile.embedding);
      text += fmt::format("    → {} : sim={:.4f}{}\n", profile.name, similarity,
                          similarity > voice.match_threshold ? " ✓ MATCH" : "");
    }
  }
  return text;
}

CliResult<> cmd_record_diagnose(const fs::path& wav, const std::optional<std::string>& title, const config::Config& config) {
  std::error_code ec;
  const auto found = fs::status(wav, ec);
  if (ec || !fs::exists(found)) return std::unexpected(CliError(fmt::format("file not found: {}", wav.string())));
  if (auto made = config.ensure_dirs(); !made) return std::unexpected(CliError::from_io(made.error()));

  err(fmt::format("=== Diagnose: {} ===\n\n--- Diarization ---\n", wav.string()));
  const auto outcome = speakers::diarize::diarize_with_sources(wav, config.diarization, {}, false);
  const auto diarized = diarization_report(outcome);
  err(diarized.text);

  err("\n--- Voice Matching ---\n");
  err(voice_matching_report(diarized.embeddings, config.voice, stored_profiles));

  err("\n--- Pipeline ---\n");
  auto written = pipeline::process_capture(pipeline::capture_run(wav, note::markdown::ContentType::Meeting, title, config),
                                          jobs_worker::real_engines(base::error::MessageSurface::CommandLine));
  if (!written) return std::unexpected(CliError::from_core(written.error()));
  err(fmt::format("  Output: {}\n  Title:  {}\n  Words:  {}\n\n", written->path.string(), written->title,
                  written->words));
  auto note = base::util::read_file(written->path);
  if (!note) return std::unexpected(CliError::from_io(note.error()));
  return out(*note + "\n");
}

}  // namespace orvane::cli_app
