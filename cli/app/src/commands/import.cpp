#include "commands/import.hpp"

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include "orvane/base/fmt_extern.hpp"

#include "app/output.hpp"
#include "commands/process.hpp"
#include "orvane/agents/import_granola.hpp"
#include "orvane/agents/import_text.hpp"
#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 8> audio_extensions = {"wav", "m4a", "mp3", "ogg", "mp4", "mov", "aac", "webm"};

// The command people should run instead; the path quoted so the shell reads it back as it is.
std::string preferred_command(std::string_view from) {
  return fmt::format("pellum process {} --content-type meeting", base::text::shell_quote(from));
}

CliResult<> audio_dry_run(std::string_view from) {
  err(fmt::format("Would process audio file as a meeting: {}\n", preferred_command(from)));
  nlohmann::ordered_json record;
  record["command"] = base::text::to_valid_utf8(preferred_command(from));
  record["content_type"] = "meeting";
  record["file"] = base::text::to_valid_utf8(from);
  record["status"] = "dry-run";
  return out_json(record);
}

// The process command names the source itself only when the source looks like audio;
// otherwise (export.csv) it shows where an audio file would go.
CliError unknown_source(std::string_view from) {
  return CliError(fmt::format(
      "Unknown import source: {}. Supported sources: granola, text, or an existing directory. To process an audio "
      "file, run: {}",
      from, has_audio_extension(from) ? preferred_command(from) : "pellum process <audio file> --content-type meeting"));
}

// The result record both imports print, members in alphabetical order.
CliResult<> print_import_record(bool dry_run, std::size_t imported, const fs::path& output_dir, std::size_t skipped,
                                std::string_view source) {
  nlohmann::ordered_json record;
  record["dry_run"] = dry_run;
  record["imported"] = imported;
  record["output_dir"] = base::text::to_valid_utf8(output_dir.string());
  record["skipped"] = skipped;
  record["source"] = std::string(source);
  return out_json(record);
}

// Each file as it goes: what was (or would be) imported; skips, and what of a file's
// front matter was not taken, only when asked for, with their reason and the file.
void show_text_step(const agents::importers::ImportStep& step, bool verbose) {
  using Kind = agents::importers::ImportStep::Kind;
  if (step.kind == Kind::Skipped && verbose)
    err(fmt::format("  SKIP ({}): {}\n", step.reason, step.source.string()));
  else if (step.kind == Kind::WouldImport)
    err(fmt::format("  WOULD IMPORT: {} -> {}\n", step.source.string(), step.note));
  else if (step.kind == Kind::Imported)
    err(fmt::format("  Imported: {}\n", step.note));
  if (step.kind != Kind::Skipped && !step.notice.empty() && verbose)
    err(fmt::format("  NOT TAKEN ({}): {}\n", step.notice, step.source.string()));
}

// The files whose note leaves out part of what their front matter said, after the
// count line, so that nothing is dropped unseen.
void show_not_taken(const std::vector<std::pair<fs::path, std::string>>& partial, bool dry_run) {
  if (partial.empty()) return;
  err(fmt::format("Part of the front matter of {} {} {} taken:\n", partial.size(),
                  partial.size() == 1 ? "file" : "files", dry_run ? "would not be" : "was not"));
  for (const auto& [source, notice] : partial) err(fmt::format("  {}: {}\n", source.string(), notice));
}

// The text import, then its record on standard output and the count line on standard
// error.
CliResult<> print_import_summary(const fs::path& source, bool dry_run, bool verbose, const fs::path& output_dir) {
  std::vector<std::pair<fs::path, std::string>> partial;
  auto counts = agents::importers::import_text_archive(
      source, dry_run, output_dir, [verbose, &partial](const agents::importers::ImportStep& step) {
        show_text_step(step, verbose);
        if (step.kind != agents::importers::ImportStep::Kind::Skipped && !step.notice.empty())
          partial.emplace_back(step.source, step.notice);
      });
  if (!counts) return std::unexpected(CliError::from_core(counts.error()));
  auto printed = print_import_record(dry_run, counts->imported, output_dir, counts->skipped, "text");
  if (!printed) return printed;
  err(fmt::format("\n{} {} files ({} skipped)\n", dry_run ? "Would import" : "Imported", counts->imported,
                  counts->skipped));
  show_not_taken(partial, dry_run);
  return {};
}

// A Granola meeting as it goes; a name already taken is listed only in a dry run, an
// export refused for another reason always (with the export's path when it has no
// note name yet).
void show_granola_step(const agents::importers::ImportStep& step, bool dry_run) {
  using Kind = agents::importers::ImportStep::Kind;
  if (step.kind == Kind::Skipped && (dry_run || step.reason != "exists"))
    err(fmt::format("  SKIP ({}): {}\n", step.reason, step.note.empty() ? step.source.string() : step.note));
  else if (step.kind == Kind::WouldImport)
    err(fmt::format("  WOULD IMPORT: {} -> {}\n", step.source.string(), step.note));
  else if (step.kind == Kind::Imported)
    err(fmt::format("  Imported: {}\n", step.note));
}

CliResult<> import_granola(const std::optional<fs::path>& dir, bool dry_run, const fs::path& output_dir) {
  fs::path source;
  if (dir) {
    source = *dir;
  } else {
    auto fallback = agents::importers::default_granola_dir();
    if (!fallback) return std::unexpected(CliError::from_core(fallback.error()));
    source = std::move(*fallback);
  }
  std::size_t too_large = 0;
  auto counts = agents::importers::import_granola(
      source, dry_run, output_dir, [dry_run, &too_large](const agents::importers::ImportStep& step) {
        show_granola_step(step, dry_run);
        if (step.kind == agents::importers::ImportStep::Kind::Skipped && step.reason != "exists") ++too_large;
      });
  if (!counts) return std::unexpected(CliError::from_core(counts.error()));
  auto printed = print_import_record(dry_run, counts->imported, output_dir, counts->skipped, "granola");
  if (!printed) return printed;
  const char* done = dry_run ? "Would import" : "Imported";
  if (too_large == 0)
    err(fmt::format("\n{} {} meetings ({} skipped, already exist)\n", done, counts->imported, counts->skipped));
  else
    err(fmt::format("\n{} {} meetings ({} skipped: {} already exist, {} too large)\n", done, counts->imported,
                    counts->skipped, counts->skipped - too_large, too_large));
  return {};
}

}  // namespace

bool has_audio_extension(std::string_view from) {
  while (from.size() > 1 && from.ends_with('/')) from.remove_suffix(1);  // "a.wav/" names a.wav
  const auto slash = from.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? from : from.substr(slash + 1);
  const auto dot = last.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = last.substr(dot + 1);
  if (!base::text::valid_utf8(ext)) return false;
  const std::string lower = base::text::ascii_lower(ext);
  for (auto known : audio_extensions)
    if (lower == known) return true;
  return false;
}

CliResult<> cmd_import(const cli_tree::Import& options, bool verbose, const config::Config& config) {
  const std::string& from = options.from;
  if (!options.dir && has_audio_extension(from)) {
    if (options.dry_run) return audio_dry_run(from);
    err(fmt::format("Processing audio file via import compatibility path. Preferred command: {}\n",
                    preferred_command(from)));
    return run_process_pipeline(from, "meeting", std::nullopt, std::nullopt, std::nullopt, config);
  }
  if (from == "text") {
    if (!options.dir)
      return std::unexpected(CliError("Text import requires --dir <DIR>; there is no default text archive directory"));
    return print_import_summary(*options.dir, options.dry_run, verbose, config.output_dir);
  }
  if (from == "granola") return import_granola(options.dir, options.dry_run, config.output_dir);
  std::error_code ec;
  if (!options.dir && fs::is_directory(from, ec))
    return print_import_summary(from, options.dry_run, verbose, config.output_dir);
  return std::unexpected(unknown_source(from));
}

}  // namespace orvane::cli_app
