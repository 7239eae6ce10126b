// The Automations page's commands: the webhooks and their delivery conditions as the
// page shows them, their changes as load, change and save of the settings file, the
// signing secret on request, and a test delivery of the newest finished meeting. The
// payload, signing, delivery, log and secret files are the automations service's.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_dispatch/task_runtime.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/events/delivery.hpp"

namespace orvane::desktop_library::automations {

// One webhook as the page lists it: never its secret nor where the secret comes from.
struct WebhookView {
  std::string id;
  std::string name;
  std::string url;
  bool enabled = true;
  std::optional<events::automations::Delivery> last;  // null before the first delivery

  static const json::Record<WebhookView>& json_record();
};

struct AutomationsState {
  bool only_meetings = true;
  std::uint64_t min_duration_secs = 0;
  bool calendar_only = false;
  std::vector<std::string> match_any;
  bool send_restricted = false;
  std::vector<WebhookView> webhooks;  // in settings order

  static const json::Record<AutomationsState>& json_record();
};

// The conditions as the page saves them: every member required.
struct ConditionsInput {
  bool only_meetings = true;
  std::uint64_t min_duration_secs = 0;
  bool calendar_only = false;
  std::vector<std::string> match_any;
  bool send_restricted = false;

  static const json::Record<ConditionsInput>& json_record();
};

struct AutomationTestResult {
  bool ok = false;
  std::optional<std::uint16_t> status;
  std::optional<std::string> error;
  std::string meeting_title;
  // Why a real delivery of this meeting would not go out.
  std::optional<std::string> skip_reason;
  AutomationsState state;

  static const json::Record<AutomationTestResult>& json_record();
};

struct AutomationsServices {
  std::shared_ptr<const desktop_state::Settings> settings;
  // The runtime whose blocking pool sends the test (without one, the task's own worker
  // sends it).
  std::function<desktop_dispatch::TaskRuntime*()> runtime;
};

// `dir` is the automations directory, where each webhook's last delivery is read.
AutomationsState automations_state(const config::Config& config, const std::filesystem::path& dir);

// The commands' bodies. The changes load the settings strictly: a file that does not
// load is refused as "automations.save_failed" and left as it is, never saved over
// with the defaults.
std::expected<AutomationsState, UserError> state(const AutomationsServices& services);
std::expected<AutomationsState, UserError> add(const AutomationsServices& services, std::string_view name,
                                               std::string_view url);
std::expected<AutomationsState, UserError> update(const AutomationsServices& services, const std::string& id,
                                                  std::string_view name, std::string_view url);
std::expected<AutomationsState, UserError> set_enabled(const AutomationsServices& services, const std::string& id,
                                                       bool enabled);
std::expected<AutomationsState, UserError> remove(const AutomationsServices& services, const std::string& id);
std::expected<std::string, UserError> secret(const AutomationsServices& services, const std::string& id);
std::expected<AutomationsState, UserError> save_conditions(const AutomationsServices& services,
                                                           const ConditionsInput& conditions);
// The test's blocking body. The newest meeting is picked as the service picks one
// automatically: a restricted or private note only when such notes may be sent.
std::expected<AutomationTestResult, UserError> run_test(const AutomationsServices& services, const std::string& id);
// The test command: `run_test` on the blocking pool.
std::expected<AutomationTestResult, UserError> test(const AutomationsServices& services, const std::string& id);

}  // namespace orvane::desktop_library::automations

namespace orvane::desktop_library {

// Every cmd_automations_* command but the sample payload (bound with the calendar's rows).
void bind_automations_rows(desktop_dispatch::Rows& rows, const automations::AutomationsServices& services);

}  // namespace orvane::desktop_library
