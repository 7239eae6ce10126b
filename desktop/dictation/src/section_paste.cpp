// The latest note's section to the clipboard, then into the window that was in front:
// asked to the front by its id, and the keystroke sent only while it is still there.
#include "orvane/desktop_dictation/section_paste.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <thread>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/native_insertion.hpp"
#include "orvane/desktop_library/note_sections.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/search/modes.hpp"

namespace orvane::desktop_dictation::commands {

namespace fs = std::filesystem;
namespace ax = platform::accessibility;

namespace {

// The latest output while it names a saved note that is still there.
std::optional<fs::path> latest_output_note(desktop_state::AppState& state) {
  return state.latest_output->with([](const std::optional<desktop_state::LatestOutput>& output) {
    std::optional<fs::path> path;
    std::error_code ec;
    if (output && (output->kind == "saved" || output->kind == "transcript-saved") &&
        !base::text::trimmed_valid_utf8(output->path).empty() && fs::exists(output->path, ec))
      path = output->path;
    return path;
  });
}

// The library's notes, newest first, restricted ones included.
std::expected<std::vector<fs::path>, text_insertion::InsertionError> library_notes(const SectionPasteServices& s) {
  const config::Config config = (s.settings ? s.settings : desktop_state::Settings::program())->load();
  search::SearchFilters filters;
  filters.include_restricted = true;
  auto hits = search::search_with_mode("", config, filters, search::SearchMode::Auto);
  if (!hits) return std::unexpected(text_insertion::InsertionError::LibraryUnsearchable{hits.error()});
  std::vector<fs::path> paths;
  paths.reserve(hits->size());
  for (const auto& hit : *hits) paths.push_back(hit.path);
  return paths;
}

// The first section of that name counts, even an empty one.
std::optional<std::string> section_of(const std::string& text, std::string_view heading) {
  for (desktop_library::commands::NoteSection& found :
       desktop_library::commands::localized_headings(note::markdown::split_frontmatter(text).body))
    if (base::text::equals_ignore_ascii_case(found.heading, heading)) return std::move(found.body);
  return std::nullopt;
}

// The section's text from the latest output's note, else from the newest note of the
// library that has it: a memo kept without AI notes is passed over for the meeting
// before it. A note that does not read is passed over too, and named when no other
// note had the section.
std::expected<std::string, text_insertion::InsertionError> latest_section(desktop_state::AppState& state,
                                                                          std::string_view payload,
                                                                          const SectionPasteServices& s) {
  using text_insertion::InsertionError;
  const std::optional<fs::path> latest = latest_output_note(state);
  std::optional<std::vector<fs::path>> library;
  if (!latest) {
    auto notes = library_notes(s);
    if (!notes) return std::unexpected(std::move(notes.error()));
    if (notes->empty()) return std::unexpected(InsertionError::NoMeetings{});
    library = std::move(*notes);
  }
  std::string_view heading;
  if (payload == "summary")
    heading = "Summary";
  else if (payload == "transcript")
    heading = "Transcript";
  else
    return std::unexpected(InsertionError::UnsupportedSection{std::string(payload)});

  std::optional<InsertionError> unreadable;
  std::size_t looked = 0;
  const auto take = [&](const fs::path& note) -> std::optional<std::string> {
    ++looked;
    auto text = base::util::read_file(note);
    if (!text) {
      if (!unreadable) unreadable = InsertionError::NoteUnreadable{note, text.error()};
      return std::nullopt;
    }
    auto section = section_of(*text, heading);
    if (!section || section->empty()) return std::nullopt;
    return section;
  };
  if (latest)
    if (auto section = take(*latest)) return std::move(*section);
  if (!library) {
    auto notes = library_notes(s);
    if (!notes) return std::unexpected(std::move(notes.error()));
    library = std::move(*notes);
  }
  for (const fs::path& note : *library) {
    if (looked >= s.notes_looked_at)
      return std::unexpected(InsertionError::SectionMissing{std::string(heading), looked, true});
    if (latest && note == *latest) continue;
    if (auto section = take(note)) return std::move(*section);
  }
  if (unreadable) return std::unexpected(std::move(*unreadable));
  return std::unexpected(InsertionError::SectionMissing{std::string(heading), looked, false});
}

std::string paste_failure(int code) {
  switch (code) {
    case ax::invalid_element: return "the window is no longer in front";
    case ax::not_implemented: return "keystrokes cannot be sent in this session";
    default: return "a key was still held down, or the keystroke could not be sent";
  }
}

}  // namespace

std::optional<PasteTarget> frontmost_target(platform::desktop_context::WindowProbe& probe) {
  const auto app = probe.frontmost_app();
  if (!app || !app->name || app->window == 0) return std::nullopt;
  // Our own windows carry the toolkit's class name, so the process tells it is us.
  if (app->pid == static_cast<std::int32_t>(::getpid())) return std::nullopt;
  std::string name = base::text::trimmed_valid_utf8(*app->name);
  if (name.empty() || name == "Pellum") return std::nullopt;
  // Terminals take Ctrl+Shift+V: Ctrl+V is theirs.
  const auto keys = text_insertion::paste_keys_for(desktop_state::text_insertion::TargetContext{
      .app_name = app->name, .bundle_id = app->bundle_id, .window = app->window});
  return PasteTarget{std::move(name), app->window, keys};
}

std::expected<std::string, text_insertion::InsertionError> paste_meeting_section(
    desktop_state::AppState& state, std::string_view payload, const std::optional<PasteTarget>& target,
    const SectionPasteServices& s) {
  using text_insertion::InsertionError;
  auto section = latest_section(state, payload, s);
  if (!section) return std::unexpected(std::move(section.error()));

  platform::clipboard::Board* board = s.board;
  if (board == nullptr) {
    auto system = platform::clipboard::system_board();
    if (!system) return std::unexpected(InsertionError::Clipboard{system.error()});
    board = *system;
  }
  if (auto written = board->write(*section); written.refusal)
    return std::unexpected(InsertionError::ClipboardRefused{*written.refusal});
  if (!target || base::text::trimmed_valid_utf8(target->name).empty())
    return fmt::format("Copied the latest {} to the clipboard. Switch to your app and paste.", payload);

  auto& probe = s.probe != nullptr ? *s.probe : platform::desktop_context::system_window_probe();
  auto& keys = s.keys != nullptr ? *s.keys : ax::system_accessibility();
  const auto sleep = [&s](std::chrono::milliseconds d) {
    if (s.sleep)
      s.sleep(d);
    else
      std::this_thread::sleep_for(d);
  };
  if (!probe.activate(target->window))
    return std::unexpected(InsertionError::NoActivation{});
  const auto in_front = [&] {
    const auto front = probe.frontmost_app();
    return front && front->window == target->window;
  };
  for (auto waited = std::chrono::milliseconds(0); !in_front() && waited < s.activation_wait; waited += s.settle)
    sleep(s.settle);
  // The window may take its focus a moment after it is shown.
  sleep(s.settle);
  if (const int code = keys.post_paste(target->window, target->keys); code != 0)
    return std::unexpected(InsertionError::PasteFailed{paste_failure(code)});
  return fmt::format("Copied the latest {} and pasted it into {}.", payload, target->name);
}

}  // namespace orvane::desktop_dictation::commands
