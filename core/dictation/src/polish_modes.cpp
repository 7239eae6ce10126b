#include "orvane/dictation/polish_modes.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "orvane/base/text/ascii.hpp"
#include "polish_words.hpp"

namespace orvane::dictation::dictation_polish {

namespace {

using polish_words::contains;
using std::string_view_literals::operator""sv;

// A destination's fragments (matched anywhere in either input) and whole names.
struct DestinationTable {
  PolishDestination destination;
  std::vector<std::string_view> fragments;
  std::vector<std::string_view> names;
};

const std::array<DestinationTable, 3>& destination_tables() {
  static const std::array<DestinationTable, 3> tables = {{
      {PolishDestination::Email,
       {"com.apple.mail", "com.microsoft.outlook", "com.superhuman", "com.readdle.smartemail", "it.bloop.airmail",
        "com.mimestream", "io.canarymail", "com.hey.app"},
       {"mail", "spark", "outlook", "airmail", "superhuman", "mimestream", "canary mail", "microsoft outlook"}},
      {PolishDestination::CodeEditor,
       {"com.microsoft.vscode", "com.vscodium", "com.apple.dt.xcode", "dev.zed.zed", "com.sublimetext",
        "com.jetbrains.", "com.google.android.studio", "com.panic.nova", "com.barebones.bbedit",
        "com.macromates.textmate"},
       {"zed", "code", "nova", "xcode", "bbedit", "pycharm", "vscodium", "textmate", "webstorm", "sublime text",
        "intellij idea", "android studio", "visual studio code"}},
      {PolishDestination::Notes,
       {"com.apple.notes", "md.obsidian", "net.shinyfrog.bear", "notion.id", "com.lukilabs.lukiapp", "com.logseq",
        "com.evernote", "com.culturedcode.things", "com.apple.reminders", "com.todoist", "com.agiletortoise.drafts"},
       {"bear", "notes", "craft", "notion", "logseq", "things", "drafts", "todoist", "obsidian", "evernote",
        "things 3", "reminders"}},
  }};
  return tables;
}

}  // namespace

std::string_view mode_name(PolishMode mode) {
  switch (mode) {
    case PolishMode::Literal: return "literal"sv;
    case PolishMode::Clean: return "clean"sv;
    case PolishMode::Formal: return "formal"sv;
    case PolishMode::List: return "list"sv;
    case PolishMode::Code: return "code"sv;
  }
  return "clean"sv;
}

PolishDestination infer_destination(std::optional<std::string_view> app_name,
                                    std::optional<std::string_view> bundle_id) {
  const std::string name = base::text::ascii_lower(app_name.value_or(""));
  const std::string bundle = base::text::ascii_lower(bundle_id.value_or(""));
  for (const DestinationTable& table : destination_tables()) {
    for (const std::string_view fragment : table.fragments) {
      if (bundle.find(fragment) != std::string::npos || name.find(fragment) != std::string::npos) {
        return table.destination;
      }
    }
    if (contains(table.names, name)) return table.destination;
  }
  return PolishDestination::Other;
}

std::optional<PolishMode> mode_for_target(TextMode text_mode, std::string_view writing_style,
                                          PolishDestination destination, const config::PolishModeDefaults& modes) {
  if (writing_style == "literal") return std::nullopt;
  switch (text_mode) {
    case TextMode::agent_prompt:
    case TextMode::chat: return PolishMode::Clean;
    case TextMode::email_document:
    case TextMode::unknown:
      // A document never takes the terminal's setting: only terminals' text mode does.
      return modes.mode_for(destination == PolishDestination::Terminal ? PolishDestination::Other : destination);
    case TextMode::terminal_code: return modes.mode_for(PolishDestination::Terminal);
  }
  return std::nullopt;
}

}  // namespace orvane::dictation::dictation_polish
