// The spaces commands over the meeting spaces store. The commands add no rules: every
// check, limit and text is the store's.
#include "orvane/desktop_library/space_commands.hpp"

#include <fmt/format.h>

#include <exception>
#include <type_traits>

#include "orvane/calendar/space_operations.hpp"
#include "orvane/calendar_notes/space_suggestions.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_state/spaces_records.hpp"

namespace orvane::desktop_library::space_commands {

namespace fs = std::filesystem;
namespace dd = desktop_dispatch;
namespace ms = calendar::meeting_spaces;

namespace {

template <class T>
using Outcome = std::expected<T, std::string>;

// Runs `operation` with the meetings folder on the blocking pool; a job that throws or
// is dropped is the worker's failure.
template <class F>
auto in_worker(const SpaceRowServices& services, F operation) {
  using T = typename std::invoke_result_t<F&, const fs::path&>::value_type;
  auto job = [operation = std::move(operation), folder = services.meetings_dir]() -> Outcome<T> {
    auto done = operation(folder());
    if (!done) return std::unexpected(std::move(done.error().message));
    if constexpr (std::is_void_v<T>)
      return {};
    else
      return std::move(*done);
  };
  dd::TaskRuntime* pool = services.runtime ? services.runtime() : nullptr;
  try {
    return pool != nullptr ? pool->blocking(std::move(job)).get() : job();
  } catch (const std::exception& e) {
    return Outcome<T>(std::unexpect, fmt::format("Spaces worker failed: {}", e.what()));
  }
}

Outcome<dd::Answer> suggestion_answer(Outcome<std::optional<ms::SpaceSuggestion>> found) {
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return dd::success("null");
  return dd::answer_record(json::write(**found));
}

}  // namespace

void bind_space_rows(dd::Rows& rows, const SpaceRowServices& services) {
  using Text = std::optional<std::string>;
  rows.bind("cmd_spaces_create",
            dd::command(dd::key<std::string>("name"), dd::optional_key<std::string>("color"),
                        dd::optional_key<std::string>("description"),
                        [services](const std::string& name, const Text& color, const Text& description) {
                          return in_worker(services, [=](const fs::path& folder) {
                            return ms::create_space(folder, name, color, description);
                          });
                        }));
  rows.bind("cmd_spaces_delete", dd::command(dd::key<std::string>("id"), [services](const std::string& id) {
              return in_worker(services, [=](const fs::path& folder) { return ms::delete_space(folder, id); });
            }));
  rows.bind("cmd_spaces_reorder",
            dd::command(dd::key<std::vector<std::string>>("ids"), [services](const std::vector<std::string>& ids) {
              return in_worker(services, [=](const fs::path& folder) { return ms::reorder_spaces(folder, ids); });
            }));
  rows.bind("cmd_spaces_assign",
            dd::command(dd::key<std::string>("path"), dd::optional_key<std::string>("spaceId"),
                        dd::key<bool>("fromSuggestion"),
                        [services](const std::string& path, const Text& space_id, bool from_suggestion) {
                          return in_worker(services, [=](const fs::path& folder) {
                            return ms::assign_meeting(folder, path, space_id, from_suggestion);
                          });
                        }));
  rows.bind("cmd_spaces_dismiss",
            dd::command(dd::key<std::string>("path"), dd::key<std::string>("spaceId"),
                        [services](const std::string& path, const std::string& space_id) {
                          return in_worker(services, [=](const fs::path& folder) {
                            return ms::dismiss_suggestion(folder, path, space_id);
                          });
                        }));
  rows.bind("cmd_spaces_suggest", dd::command(dd::key<std::string>("path"), [services](const std::string& path) {
              return suggestion_answer(in_worker(services, [=](const fs::path& folder) {
                return calendar_notes::meeting_spaces::suggest(folder, path);
              }));
            }));
}

}  // namespace orvane::desktop_library::space_commands
