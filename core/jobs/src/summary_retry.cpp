#include "orvane/jobs/summary_retry.hpp"

#include <spdlog/spdlog.h>
#include "orvane/base/data_files.hpp"
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/state_file.hpp"

namespace orvane::summary_retry {

namespace fs = std::filesystem;

namespace {

// A queue holds one entry per failed note; a file this large is not ours.
constexpr std::size_t queue_budget = 16u << 20;

// A queue that does not parse is set aside and the queue starts empty; one that cannot
// be read at all is the caller's error.
util::StateFile<Queue> queue_file() {
  return {queue_path(), {.budget = queue_budget, .folder = util::MakeFolder::owner_only}};
}

}  // namespace

const json::Record<RetryEntry>& RetryEntry::json_record() {
  static const json::Record<RetryEntry> r{"RetryEntry",
                                          {
                                              json::required("path", &RetryEntry::path),
                                              json::required("code", &RetryEntry::code),
                                              json::required("attempts", &RetryEntry::attempts),
                                              json::required("next_at", &RetryEntry::next_at),
                                              json::required("state", &RetryEntry::state),
                                              json::required("updated_at", &RetryEntry::updated_at),
                                          }};
  return r;
}

const json::Record<Queue>& Queue::json_record() {
  static const json::Record<Queue> r{"Queue", {json::required("entries", &Queue::entries)}};
  return r;
}

json::Read<Queue> parse_queue(std::string_view bytes) { return json::read<Queue>(bytes); }

std::string queue_text(const Queue& queue) { return json::dump(json::write(queue), true); }

fs::path queue_path() { return config::data_dir() / data_files::summary_retries; }

std::expected<Queue, IoError> load_queue() {
  auto loaded = queue_file().load();
  if (!loaded) {
    const auto& e = loaded.error();
    if (!e.aside) return std::unexpected(e.failure.error);
    spdlog::warn("summary retry queue unreadable and could not be set aside path={} error={} move_error={}",
                 queue_path().string(), e.failure.error.text(), e.aside->text());
    return std::unexpected(*e.aside);
  }
  if (loaded->kept)
    spdlog::warn("summary retry queue unreadable; set aside, starting empty path={} kept={} error={}",
                 queue_path().string(), loaded->kept->string(), loaded->failure->error.text());
  return std::move(loaded->value);
}

std::expected<void, IoError> save_queue(const Queue& queue) { return queue_file().save(queue); }

}  // namespace orvane::summary_retry
