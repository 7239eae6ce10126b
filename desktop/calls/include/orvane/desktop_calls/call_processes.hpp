// Which running processes belong to which call application: the process table as call
// detection reads it, the application label of a process, the processes of an
// application and of this program, and the rule that turns the pids holding the
// microphone (or playing) into application names. No state; the table is read once per
// pass and handed around.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "orvane/platform/process_table.hpp"

namespace orvane::config {
struct CallDetectionConfig;
namespace call_apps {
struct KnownCallApp;
}
}  // namespace orvane::config

namespace orvane::desktop_calls::call_detect {

// One process: `name` is its executable's file name, `app_label` the application it
// counts as (none for the system's own programs and for processes we cannot read).
struct ProcessEntry {
  std::string name;
  std::optional<std::string> app_label;
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;

  auto operator<=>(const ProcessEntry&) const = default;
};

// Each entry's name as the application match compares it, worked out once per table
// rather than once per application and entry.
struct ProcessNameKey {
  std::string folded;                                 // trimmed, ASCII lower case
  const config::call_apps::KnownCallApp* known = nullptr;  // the call application it names
};

struct CallProcessTable {
  std::vector<ProcessEntry> entries;  // in pid order
  platform::ChildMap children;
  std::filesystem::path proc_root = "/proc";
  std::vector<ProcessNameKey> keys;  // one per entry; a table without them is matched name by name
};

// The label of an executable: a known call application's name when the file is one of
// their programs, wherever it lives (Debian puts some in /usr/bin); else the file's
// name, unless it is one of the system's own programs (under /usr, /bin, /sbin, /lib).
std::optional<std::string> process_label(std::string_view exe_path);

CallProcessTable process_table(const std::filesystem::path& proc_root = "/proc");
CallProcessTable process_table_from(const platform::ProcessTable& table, const std::filesystem::path& proc_root);

// `roots` and every process below them.
std::set<std::uint32_t> with_descendants(const CallProcessTable& table, std::set<std::uint32_t> roots);

// This program and every process it started (the checker, the recorder helper).
std::set<std::uint32_t> own_process_tree(const CallProcessTable& table, std::uint32_t self_pid);

// The processes that match the application (`call_apps::process_matches_call_app`) and
// all their descendants; empty when none matches.
std::set<std::uint32_t> call_app_process_ids(std::string_view app, const CallProcessTable& table);

// Recorders, audio editors, dictation tools and this program itself: never a call.
bool never_a_call(std::string_view app);

// Not one of those, and not ignored by the user by its display name.
bool is_call_candidate(std::string_view app, const config::CallDetectionConfig& settings);

// `is_call_candidate`, and a known call application only when `apps` names it.
bool app_allowed(const config::CallDetectionConfig& settings, std::string_view app);

// An application (or a browser) as the running check matches it.
struct RunningMatch {
  std::string exact_name;  // compared as it is, when `exact`
  std::string name;        // compared in lower case otherwise, with its " helper" forms
  bool exact = false;
};
bool app_is_running(const RunningMatch& app, std::span<const std::string> running_names);

// Adds the pid of every process named `app_lower`, "`app_lower` helper" or
// "`app_lower` helper (…)" (names lower-cased, ASCII only).
void helper_process_name(const CallProcessTable& table, std::string_view app_lower, std::set<std::uint32_t>& pids);

// The configured applications without the two web ids, in their order.
std::vector<std::string> native_call_apps(std::span<const std::string> apps);

// Whether a process of the application (or below it) is in `pids`. A pid of a process
// in a pid namespace below ours never counts: the audio server got its number there.
bool app_has_attributed_pid(std::string_view app, const CallProcessTable& table, const std::set<std::uint32_t>& pids);

// The application labels of the processes in `pids`, sorted and without repeats: this
// program's tree, namespaced processes, processes without a label, the never-a-call
// applications and the ones the user ignores are left out.
std::set<std::string> attribute_pids(const CallProcessTable& table, const std::set<std::uint32_t>& pids,
                                     const config::CallDetectionConfig& settings, std::uint32_t self_pid);

}  // namespace orvane::desktop_calls::call_detect
