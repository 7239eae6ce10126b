// The core's end of a dictation: commands, polish and the outputs. The day's note is
// shared with the notes subsystem's backlinks, so it is never truncated or rewritten
// here: it is created whole with its heading (or found), then each entry is one append.
#include "orvane/dictation_session/outputs.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <span>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/dictation/cleanup.hpp"
#include "orvane/dictation/commands.hpp"
#include "orvane/dictation_polish/polish.hpp"
#include "orvane/note/artifacts.hpp"
#include "orvane/platform/x11_session.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/policy_fs.hpp"
#include "outputs_seam.hpp"

namespace orvane::dictation_session {

namespace fs = std::filesystem;
namespace commands = dictation::dictation_commands;
namespace bc = storage::bounded_child;

namespace {

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_acquire); }

bool blank(std::string_view text) { return base::text::is_blank(text); }

// Commands stay off for standard output, where the text is read, not typed.
bool commands_enabled(const config::Config& config, std::string_view destination) {
  return config.dictation.voice_commands_enabled && destination != "stdout";
}

void apply_commands(DictationResult& result, std::span<const commands::CommandSegment> segments,
                    const config::Config& config) {
  auto applied = commands::apply_explicit_voice_commands(segments, result.target_kind,
                                                         commands_enabled(config, result.destination),
                                                         config.dictation.voice_snippets);
  result.text = std::move(applied.text);
  result.command_provenance = std::move(applied.commands_applied);
  result.pre_command_text = std::move(applied.pre_command_text);
}

void write_outputs(DictationResult& result, const config::Config& config) {
  const std::string& destination = result.destination;
  if (destination.empty() || destination == "clipboard") {
    if (auto copied = copy_to_clipboard(result.text); !copied) {
      spdlog::error("clipboard write failed: {}", copied.error().text());
      result.clipboard_error = copied.error().text();
    }
  } else if (destination == "file") {
    result.file_path = write_dictation_note(result.text, config, result.duration_secs);
  }
  if (config.dictation.daily_note_log) result.daily_note_logged = append_to_daily_note(result.text, config);
}

std::string ymd(const base::timefmt::DateTime& at) { return fmt::format("{:04}-{:02}-{:02}", at.year, at.month, at.day); }

std::string temporary_name(std::string_view base) {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string name = fmt::format(".{}.", base);
  for (int i = 0; i < 8; ++i) name += alphabet[pick(device)];
  return name + ".tmp";
}

// The note with its heading, unless one exists: the heading is written to a private
// temporary that is renamed into place without replacing, so the note appears whole or
// not at all (AlreadyExists: another writer made it first, which is fine). A plain
// create followed by a write would let another writer append before the heading. A
// link would do the same, but until the temporary is unlinked the note has two names,
// and a writer opening it then refuses it; a file system without the rename gets the
// link all the same.
std::expected<void, std::string> create_daily_note(const fs::path& note, const std::string& heading) {
  const fs::path temp = note.parent_path() / temporary_name(note.filename().native());
  base::util::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error().text());
  std::expected<void, std::string> written;
  if (auto r = base::util::write_all(fd.get(), heading); !r) written = std::unexpected(r.error().text());
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(IoError::last_os_error().text());
  if (auto closed = fd.close(); written && !closed) written = std::unexpected(closed.error().text());
  // Neither call follows a link at the note's name: one there counts as a note made.
  if (written) {
    auto moved = storage::policy_fs::move_entry_no_replace(temp, note);
    if (!moved && moved.error().os_code() == EINVAL) {
      if (::link(temp.c_str(), note.c_str()) != 0) moved = std::unexpected(IoError::last_os_error());
      else moved = {};
    }
    if (!moved && moved.error().kind() != IoErrorKind::AlreadyExists) written = std::unexpected(moved.error().text());
  }
  outputs_seam::reach("daily_note.placed");
  ::unlink(temp.c_str());
  return written;
}

// The day's note opened for appending only: never through a link, never a FIFO's
// blocking open, and only a plain file with one name, so a planted link or a second
// name elsewhere cannot receive the dictated text.
std::expected<base::util::UniqueFd, std::string> open_for_append(const fs::path& note) {
  base::util::UniqueFd fd(::open(note.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ELOOP) return std::unexpected(fmt::format("{} is a symbolic link; nothing was written", note.string()));
    return std::unexpected(IoError::last_os_error().text());
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error().text());
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", note.string()));
  if (st.st_nlink != 1)
    return std::unexpected(fmt::format("{} has another name elsewhere; nothing was written", note.string()));
  return fd;
}

}  // namespace

// ---- Texts ----------------------------------------------------------------------------

std::string dictation_duration_text(double duration_secs) {
  const auto whole = duration_secs > 0 ? static_cast<std::uint64_t>(duration_secs) : 0;
  if (whole < 60) return fmt::format("{}s", whole);
  return fmt::format("{}m {}s", whole / 60, whole % 60);
}

std::string dictation_note_title(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  bool more = false;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n\r\f\v", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\n\r\f\v", start), text.size());
    if (words.size() == 8) {
      more = true;
      break;
    }
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  std::string title;
  for (const auto word : words) {
    if (!title.empty()) title += ' ';
    title += word;
  }
  return more ? title + "..." : title;
}

std::string daily_note_entry(const base::timefmt::DateTime& at, std::string_view text) {
  std::string item;
  for (const char c : text) {
    item += c;
    if (c == '\n') item += "  ";
  }
  return fmt::format("\n### ~{:02}:{:02} - Dictation\n- {}\n", at.hour, at.minute, item);
}

// ---- Polish and the two finishing roads -----------------------------------------------

void polish_result(DictationResult& result, const config::Config& config) {
  if (!result.command_provenance.empty()) return;
  // The core knows no target application: the destination is the neutral one.
  const auto pass = dictation_polish::polish_gates(result.target_kind, config, config::PolishDestination::Other);
  if (!pass) return;
  const auto start = std::chrono::steady_clock::now();
  result.text = dictation_polish::polish_for_budget(result.text, config, pass->mode, pass->terms,
                                                    dictation_polish::dictation_budget);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  base::logging::log_step("dictation_polish", "dictation", static_cast<std::uint64_t>(elapsed),
                          {{"provider_configured", config.dictation.polish.provider != "none"}});
}

std::optional<DictationResult> write_result_outputs_unless_cancelled(DictationResult result,
                                                                     const config::Config& config,
                                                                     const std::atomic<bool>* cancel) {
  if (cancelled(cancel)) return std::nullopt;
  const std::string raw = result.raw_text;
  const std::string text = result.text;
  const commands::CommandSegment segment{raw, text};
  apply_commands(result, std::span(&segment, 1), config);
  polish_result(result, config);
  if (cancelled(cancel)) return std::nullopt;
  write_outputs(result, config);
  return result;
}

std::optional<DictationResult> finish_session_unless_cancelled(const std::vector<DictationResult>& results,
                                                               const config::Config& config,
                                                               const std::atomic<bool>* cancel,
                                                               bool caller_polishes) {
  if (cancelled(cancel) || results.empty()) return std::nullopt;
  if (std::all_of(results.begin(), results.end(), [](const auto& r) { return blank(r.text); })) return std::nullopt;

  const DictationResult& first = results.front();
  DictationResult joined;
  for (const auto& r : results) {
    const std::string_view raw = base::text::trim_white_space(r.raw_text);
    if (raw.empty()) continue;
    if (!joined.raw_text.empty()) joined.raw_text += ' ';
    joined.raw_text += raw;
  }
  const bool same_engine =
      std::all_of(results.begin(), results.end(), [&](const auto& r) { return r.engine == first.engine; });
  const bool same_model =
      std::all_of(results.begin(), results.end(), [&](const auto& r) { return r.model == first.model; });
  joined.engine = same_engine ? first.engine : "mixed";
  if (same_engine && same_model) joined.model = first.model;
  joined.target_kind = first.target_kind;
  joined.destination = config.dictation.destination;
  for (const auto& r : results) joined.duration_secs += r.duration_secs;

  std::vector<commands::CommandSegment> segments;
  segments.reserve(results.size());
  for (const auto& r : results) segments.push_back({r.raw_text, r.text});
  apply_commands(joined, segments, config);
  // Each utterance was cleaned without the disfluency step while accumulating; a
  // snippet's text is the user's own and is left exactly as stored.
  const bool snippet = std::any_of(joined.command_provenance.begin(), joined.command_provenance.end(),
                                   [](const auto& c) { return c.kind == "snippet"; });
  if (!snippet)
    joined.text = dictation::dictation_cleanup::remove_disfluencies_by_line(joined.text,
                                                                           cleanup_options(config, joined.target_kind));
  if (!caller_polishes) polish_result(joined, config);
  if (cancelled(cancel)) return std::nullopt;
  write_outputs(joined, config);
  return joined;
}

// ---- The outputs ------------------------------------------------------------------------

std::expected<void, ClipboardError> copy_to_clipboard(std::string_view text) {
  const auto session = platform::x11::display_session();
  const bool on_wayland = session == platform::x11::DisplaySession::wayland;
  if (session == platform::x11::DisplaySession::none)
    return std::unexpected(ClipboardError{"no display holds a clipboard (neither WAYLAND_DISPLAY nor DISPLAY is set)"});
  const std::string tool = on_wayland ? "wl-copy" : "xclip";
  bc::BoundedCommand command(tool);
  if (!on_wayland) command.arg("-selection").arg("clipboard").arg("-in");
  command.env("LANG", "C.UTF-8").env("LC_ALL", "C.UTF-8");
  // The tool forks a server that keeps the clipboard after the tool exits: it must
  // survive the run, and hold none of our pipes.
  command.own_session = true;
  auto run = std::move(command).run(std::make_unique<bc::StringSource>(std::string(text)), bc::StdoutPolicy::Capture{0},
                                    {0, clipboard_budget}, false);
  if (!run) {
    if (bc::is_child_spawn_failure(run.error()))
      return std::unexpected(ClipboardError{fmt::format("failed to spawn {}: {}", tool, run.error().text())});
    return std::unexpected(ClipboardError{fmt::format("failed to write to {}: {}", tool, run.error().text())});
  }
  if (run->timed_out) {
    return std::unexpected(
        ClipboardError{fmt::format("{} did not finish within {} seconds", tool, clipboard_budget.count())});
  }
  if (run->exit_code() != 0) {
    if (const auto sig = run->signal())
      return std::unexpected(ClipboardError{fmt::format("{} was ended by signal {}", tool, *sig)});
    return std::unexpected(ClipboardError{fmt::format("{} exited with status {}", tool, run->exit_code().value_or(-1))});
  }
  spdlog::debug("text written to clipboard (len {})", text.size());
  return {};
}

std::optional<fs::path> write_dictation_note(std::string_view text, const config::Config& config, double duration_secs,
                                             base::timefmt::Clock::time_point now) {
  note::markdown::Frontmatter fm;
  fm.title = dictation_note_title(text);
  fm.type = note::markdown::ContentType::Dictation;
  fm.date = base::timefmt::to_local(now);
  fm.duration = dictation_duration_text(duration_secs);
  fm.source = "dictation";
  if (config.identity.name && !config.identity.name->empty()) fm.recorded_by = config.identity.name;
  const note::markdown::RenderInput input{fm, text, std::nullopt, std::nullopt, std::nullopt, false};
  auto written = note::markdown::write_meeting_artifact(input, config);
  if (!written) {
    spdlog::error("failed to write dictation file: {}", written.error().text());
    return std::nullopt;
  }
  spdlog::info("dictation file written (path {})", written->path.string());
  return written->path;
}

bool append_to_daily_note(std::string_view text, const config::Config& config, base::timefmt::Clock::time_point now) {
  const config::DailyNotesConfig& daily = config.daily_notes;
  if (!daily.enabled) return false;
  // Owner-only from the start: the entries are the user's own words.
  if (auto made = base::util::make_dirs(daily.path, 0700); !made) {
    spdlog::error("failed to create the daily-notes folder {}: {}", daily.path.string(), made.error().text());
    return false;
  }
  const base::timefmt::DateTime at = base::timefmt::to_local(now);
  const fs::path note = daily.path / (ymd(at) + ".md");
  if (auto made = create_daily_note(note, fmt::format("# {}\n", ymd(at))); !made) {
    spdlog::error("failed to create daily note: {}", made.error());
    return false;
  }
  // Appending only, never creating: the note exists now.
  auto fd = open_for_append(note);
  if (!fd) {
    spdlog::error("failed to open daily note for append: {}", fd.error());
    return false;
  }
  // One write per entry: O_APPEND places it whole after whatever another writer added;
  // flushed before it counts as written.
  auto appended = base::util::write_all(fd->get(), daily_note_entry(at, text));
  if (appended && ::fsync(fd->get()) != 0) appended = std::unexpected(IoError::last_os_error());
  if (auto closed = fd->close(); appended && !closed) appended = std::unexpected(closed.error());
  if (!appended) {
    spdlog::error("failed to append to daily note: {}", appended.error().text());
    return false;
  }
  return true;
}

}  // namespace orvane::dictation_session
