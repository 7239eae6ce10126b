// The palette's actions on the meeting its window shows: its text copied, a debrief
// draft made from it, a speaker confirmed and the meeting renamed. The path comes from
// the page, so each action takes it only as a note of the meetings folder.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/calendar/space_operations.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_library/documents.hpp"
#include "orvane/desktop_library/meeting_artifacts.hpp"
#include "orvane/desktop_main/assistant_workspace.hpp"
#include "orvane/desktop_main/setting_values.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/jobs/new_note.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/handed_ids.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/rewrite.hpp"
#include "palette_actions.hpp"

namespace orvane::desktop_shortcuts::palette_dispatch {

namespace {

namespace md = note::markdown;

std::expected<fs::path, PaletteError> current_meeting(const PaletteUiContext& context) {
  if (!context.current_meeting) return std::unexpected(PaletteError::NoCurrentMeeting{});
  return fs::path(*context.current_meeting);
}

std::unexpected<PaletteError> read_failure(const fs::path& meeting, std::string why) {
  return std::unexpected<PaletteError>(PaletteError::MeetingNotRead{meeting, std::move(why)});
}

void say(std::string_view line) { std::fputs(fmt::format("{}\n", line).c_str(), stderr); }

}  // namespace

std::expected<MeetingText, PaletteError> read_current_meeting(const fs::path& meeting, const fs::path& meetings) {
  if (auto valid = jobs::new_note::validate_meeting_path(meeting, meetings); !valid)
    return std::unexpected(PaletteError::MeetingPath{std::move(valid.error())});
  std::error_code ec;
  const fs::path resolved = fs::canonical(meeting, ec);
  if (ec) return read_failure(meeting, ec.message());
  // The resolved path is opened without following a link, so a link swapped in after
  // the check above is refused rather than read.
  base::util::UniqueFd fd(::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return read_failure(meeting, std::error_code(errno, std::system_category()).message());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return read_failure(meeting, "not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > md::note_size_ceiling)
    return read_failure(meeting, fmt::format("larger than {} bytes", md::note_size_ceiling));
  auto text = base::util::read_fd(fd.get(), md::note_size_ceiling);
  if (!text) return read_failure(meeting, text.error().text());
  return MeetingText{resolved, std::move(*text)};
}

std::expected<SpeakerConfirmationText, PaletteError> parse_speaker_confirmation(std::string_view text) {
  const auto help = [] { return std::unexpected(PaletteError(PaletteError::SpeakerFormat{})); };
  const std::string_view trimmed = base::text::trim(text);
  if (trimmed.empty()) return help();
  auto at = trimmed.find('=');
  if (at == std::string_view::npos) at = trimmed.find(':');
  if (at == std::string_view::npos) return help();
  const std::string_view label = base::text::trim(trimmed.substr(0, at));
  const std::string_view name = base::text::trim(trimmed.substr(at + 1));
  if (label.empty() || name.empty()) return help();
  return SpeakerConfirmationText{std::string(label), std::string(name)};
}

Outcome copy_meeting_markdown(const PaletteServices& s, const PaletteUiContext& context) {
  auto meeting = current_meeting(context);
  if (!meeting) return std::unexpected(std::move(meeting.error()));
  auto note = read_current_meeting(*meeting, load_config(s).output_dir);
  if (!note) return std::unexpected(std::move(note.error()));
  Done copied;
  if (s.copy_text) {
    copied = s.copy_text(note->text);
  } else if (auto board = desktop_main::commands::pbcopy(note->text); !board) {
    copied = std::unexpected(PaletteError::Refused{board.error().text()});
  }
  if (!copied) return std::unexpected(std::move(copied.error()));
  return PaletteOutcome{};
}

Outcome create_debrief_draft(const PaletteServices& s, const PaletteUiContext& context) {
  auto meeting = current_meeting(context);
  if (!meeting) return std::unexpected(std::move(meeting.error()));
  const config::Config config = load_config(s);
  const std::string path = meeting->string();
  auto artifact = s.create_artifact ? s.create_artifact(path, "debrief-memo", config)
                                    : desktop_library::commands::create_artifact_from_meeting(
                                          path, "debrief-memo", config, desktop_library::commands::local_date_today());
  if (!artifact) return std::unexpected(std::move(artifact.error()));
  if (s.emit) s.emit("palette:artifact-created", json::write(*artifact).dump());
  PaletteOutcome outcome{"artifact-created"};
  outcome.fields["path"] = artifact->path;
  outcome.fields["title"] = artifact->title;
  outcome.fields["templateKind"] = artifact->template_kind;
  return outcome;
}

Outcome confirm_current_speaker(const PaletteServices& s, const PaletteUiContext& context,
                                const std::optional<std::string>& confirmation) {
  auto meeting = current_meeting(context);
  if (!meeting) return std::unexpected(std::move(meeting.error()));
  auto parsed = parse_speaker_confirmation(confirmation.value_or(""));
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto note = read_current_meeting(*meeting, load_config(s).output_dir);
  if (!note) return std::unexpected(std::move(note.error()));
  const md::SplitNote split = md::split_frontmatter(note->text);
  if (base::text::trim(split.frontmatter).empty()) return std::unexpected(PaletteError::NoFrontmatter{});
  auto fm = md::read_frontmatter(split.frontmatter);
  if (!fm) return std::unexpected(PaletteError::BadFrontmatter{std::move(fm.error())});
  const auto& speakers = fm->speaker_map;
  const auto entry = std::ranges::find(speakers, parsed->speaker_label, &md::SpeakerAttribution::speaker_label);
  if (entry == speakers.end()) {
    PaletteError::SpeakerNotInMap missing{parsed->speaker_label, {}};
    for (const auto& speaker : speakers) missing.available.push_back(speaker.speaker_label);
    return std::unexpected(std::move(missing));
  }
  // Keyed by the resolved path, the one the meeting view looks confirmations up by.
  Done written;
  if (s.write_speaker_confirmation) {
    written = s.write_speaker_confirmation(note->path, parsed->speaker_label, parsed->name, entry->name);
  } else if (auto stored = graph::overlays::write_speaker_confirmation(note->path, parsed->speaker_label, parsed->name,
                                                                       entry->name, std::string("palette confirm"));
             !stored) {
    written = std::unexpected(PaletteError::Refused{stored.error().text()});
  }
  if (!written) return step_failed("could not write speaker overlay", written.error());
  PaletteOutcome outcome{"speaker-confirmed"};
  outcome.fields["path"] = meeting->string();
  outcome.fields["speakerLabel"] = parsed->speaker_label;
  outcome.fields["name"] = parsed->name;
  if (s.emit) s.emit("speakers:changed", outcome.fields.dump());
  return outcome;
}

Outcome rename_current_meeting(const PaletteServices& s, const PaletteUiContext& context,
                               const std::optional<std::string>& new_title) {
  auto meeting = current_meeting(context);
  if (!meeting) return std::unexpected(std::move(meeting.error()));
  if (!new_title) return std::unexpected(PaletteError::NoTitle{});
  const config::Config config = load_config(s);
  // Only a note of the library is renamed: the path is the page's.
  if (auto valid = jobs::new_note::validate_meeting_path(*meeting, config.output_dir); !valid)
    return std::unexpected(PaletteError::MeetingPath{std::move(valid.error())});
  std::expected<fs::path, PaletteError> renamed;
  if (s.rename_meeting) {
    renamed = s.rename_meeting(*meeting, *new_title);
  } else if (auto moved = md::rename_meeting(*meeting, *new_title)) {
    renamed = std::move(*moved);
  } else {
    renamed = std::unexpected(PaletteError::Refused{moved.error().text()});
  }
  if (!renamed) return step_failed("rename failed", renamed.error());

  Done kept;
  if (s.move_meeting_to_space) {
    kept = s.move_meeting_to_space(config.output_dir, *meeting, *renamed);
  } else if (auto moved = calendar::meeting_spaces::move_meeting(config.output_dir, *meeting, *renamed); !moved) {
    kept = std::unexpected(PaletteError::Refused{moved.error().message});
  }
  if (!kept) say(fmt::format("[spaces] could not keep the space of a renamed meeting: {}", kept.error().text()));
  // The ids handed out for it name it at its new place, so a copy beside it is the newcomer.
  if (auto followed = md::follow_moved_note(config.output_dir, *meeting, *renamed); !followed)
    say(fmt::format("[meeting ids] the ids handed out for a renamed meeting could not follow it: {}",
                    followed.error().text()));

  const fs::path workspace = s.workspace_dir ? s.workspace_dir() : desktop_main::assistant::workspace_dir();
  std::error_code ec;
  if (fs::is_directory(workspace, ec)) {
    const config::Config fresh = load_config(s);
    Done written;
    if (s.write_meeting_context) {
      written = s.write_meeting_context(workspace, *renamed, fresh);
    } else if (auto breadcrumb = desktop_main::assistant::write_meeting_context(workspace, *renamed, fresh);
               !breadcrumb) {
      written = std::unexpected(PaletteError::Refused{breadcrumb.error().text()});
    }
    if (!written) say(fmt::format("[palette] rename succeeded but breadcrumb refresh failed: {}", written.error().text()));
  }
  PaletteOutcome outcome{"meeting-renamed"};
  outcome.fields["oldPath"] = meeting->string();
  outcome.fields["newPath"] = renamed->string();
  return outcome;
}

}  // namespace orvane::desktop_shortcuts::palette_dispatch
