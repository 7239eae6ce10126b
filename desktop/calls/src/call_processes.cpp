// Processes of call applications: labels, trees and the attribution of pids.
#include "orvane/desktop_calls/call_processes.hpp"

#include <algorithm>
#include <array>

#include "orvane/base/text/ascii.hpp"
#include "orvane/config/call_apps.hpp"
#include "orvane/config/capture_sections.hpp"

namespace orvane::desktop_calls::call_detect {

namespace apps = config::call_apps;
namespace text = base::text;

namespace {

constexpr std::array<std::string_view, 17> never_a_call_names = {
    "Pellum",         "Orvane",       "Voice Memos", "VoiceMemos",  "QuickTime Player", "Photo Booth",
    "GarageBand",     "Logic Pro",    "Audacity",    "Audio Hijack", "Wispr Flow",      "Superwhisper",
    "MacWhisper",     "VoiceInk",     "Spokenly",    "Aqua Voice",  "Whisper Transcription",
};

constexpr std::array<std::string_view, 4> system_folders = {"/usr/", "/bin/", "/sbin/", "/lib"};

bool ignored_display_name(const config::CallDetectionConfig& settings, std::string_view app) {
  return apps::ignored_by_person(settings.ignored_apps, apps::call_app_display_name(app));
}

bool web_id(std::string_view app) { return app == "google-meet" || app == "teams-web"; }

}  // namespace

std::optional<std::string> process_label(std::string_view exe_path) {
  const auto slash = exe_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  if (const auto* known = apps::known_call_app(name)) return std::string(known->name);
  for (const auto folder : system_folders)
    if (exe_path.starts_with(folder)) return std::nullopt;
  return std::string(name);
}

CallProcessTable process_table_from(const platform::ProcessTable& table, const std::filesystem::path& proc_root) {
  CallProcessTable out;
  out.proc_root = proc_root;
  out.children = table.children;
  out.entries.reserve(table.rows.size());
  out.keys.reserve(table.rows.size());
  for (const auto& row : table.rows) {
    out.entries.push_back({row.name, row.exe ? process_label(*row.exe) : std::nullopt, row.pid, row.ppid});
    auto name = text::trim(row.name);
    if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    out.keys.push_back({text::ascii_lower(name), apps::known_call_app(name)});
  }
  return out;
}

CallProcessTable process_table(const std::filesystem::path& proc_root) {
  return process_table_from(platform::read_process_table(proc_root), proc_root);
}

std::set<std::uint32_t> with_descendants(const CallProcessTable& table, std::set<std::uint32_t> roots) {
  return platform::with_descendants(table.children, std::move(roots));
}

std::set<std::uint32_t> own_process_tree(const CallProcessTable& table, std::uint32_t self_pid) {
  return with_descendants(table, {self_pid});
}

std::set<std::uint32_t> call_app_process_ids(std::string_view app, const CallProcessTable& table) {
  std::set<std::uint32_t> roots;
  if (table.keys.size() == table.entries.size()) {
    // `call_apps::process_matches_call_app`, with the entries' side worked out already.
    const auto* known = apps::known_call_app(app);
    const std::string name = text::ascii_lower(app);
    for (std::size_t i = 0; i < table.entries.size(); ++i) {
      const auto& key = table.keys[i];
      if ((known != nullptr && key.known == known) || key.folded == name ||
          (key.folded.size() > name.size() && key.folded.starts_with(name) &&
           (key.folded[name.size()] == '.' || key.folded[name.size()] == ' ')))
        roots.insert(table.entries[i].pid);
    }
  } else {
    for (const auto& entry : table.entries)
      if (apps::process_matches_call_app(app, entry.name)) roots.insert(entry.pid);
  }
  if (roots.empty()) return roots;
  return with_descendants(table, std::move(roots));
}

bool never_a_call(std::string_view app) {
  return std::any_of(never_a_call_names.begin(), never_a_call_names.end(),
                     [&](std::string_view name) { return text::equals_ignore_ascii_case(name, app); });
}

bool is_call_candidate(std::string_view app, const config::CallDetectionConfig& settings) {
  return !never_a_call(app) && !ignored_display_name(settings, app);
}

bool app_allowed(const config::CallDetectionConfig& settings, std::string_view app) {
  if (!is_call_candidate(app, settings)) return false;
  const auto* known = apps::known_call_app(app);
  if (known == nullptr) return true;
  return std::any_of(settings.apps.begin(), settings.apps.end(),
                     [&](const std::string& entry) { return apps::known_call_app(entry) == known; });
}

bool app_is_running(const RunningMatch& app, std::span<const std::string> running_names) {
  if (app.exact)
    return std::any_of(running_names.begin(), running_names.end(),
                       [&](const std::string& name) { return name == app.exact_name; });
  const std::string lower = text::ascii_lower(app.name);
  const std::string helper = lower + " helper";
  return std::any_of(running_names.begin(), running_names.end(), [&](const std::string& name) {
    return name == lower || name == helper || name.starts_with(helper + " (");
  });
}

void helper_process_name(const CallProcessTable& table, std::string_view app_lower, std::set<std::uint32_t>& pids) {
  const std::string helper = std::string(app_lower) + " helper";
  for (const auto& entry : table.entries) {
    const std::string name = text::ascii_lower(entry.name);
    if (name == app_lower || name == helper || name.starts_with(helper + " (")) pids.insert(entry.pid);
  }
}

std::vector<std::string> native_call_apps(std::span<const std::string> configured) {
  std::vector<std::string> out;
  for (const auto& app : configured)
    if (!web_id(app)) out.push_back(app);
  return out;
}

bool app_has_attributed_pid(std::string_view app, const CallProcessTable& table, const std::set<std::uint32_t>& pids) {
  const auto tree = call_app_process_ids(app, table);
  return std::any_of(tree.begin(), tree.end(), [&](std::uint32_t pid) {
    return pids.contains(pid) && !platform::in_child_pid_namespace(pid, table.proc_root);
  });
}

std::set<std::string> attribute_pids(const CallProcessTable& table, const std::set<std::uint32_t>& pids,
                                     const config::CallDetectionConfig& settings, std::uint32_t self_pid) {
  std::set<std::string> labels;
  if (pids.empty()) return labels;
  const auto own = own_process_tree(table, self_pid);
  for (const auto& entry : table.entries) {
    if (!pids.contains(entry.pid) || own.contains(entry.pid) || !entry.app_label) continue;
    if (!is_call_candidate(*entry.app_label, settings)) continue;
    if (platform::in_child_pid_namespace(entry.pid, table.proc_root)) continue;
    labels.insert(*entry.app_label);
  }
  return labels;
}

}  // namespace orvane::desktop_calls::call_detect
