#include "orvane/jobs/summary_retry.hpp"

#include <spdlog/spdlog.h>
#include "orvane/fmt_extern.hpp"

#include "orvane/config/paths.hpp"
#include "orvane/json/nlohmann.hpp"
#include "util/durable.hpp"
#include "util/files.hpp"

namespace orvane::summary_retry {

namespace fs = std::filesystem;

namespace {

// A queue holds one entry per failed note; a file this large is not ours.
constexpr std::size_t queue_budget = 16u << 20;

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

fs::path queue_path() { return config::data_dir() / "summary-retries.json"; }

std::expected<Queue, IoError> load_queue() {
  const fs::path path = queue_path();
  auto bytes = util::read_file(path, queue_budget);
  if (!bytes) {
    if (bytes.error().kind() == IoErrorKind::NotFound) return Queue{};
    return std::unexpected(std::move(bytes.error()));
  }
  auto queue = parse_queue(*bytes);
  if (queue) return std::move(*queue);
  // Treating the file as empty and saving would erase every entry in it; keep it.
  auto kept = util::move_aside(path);
  if (!kept) {
    spdlog::warn("summary retry queue unreadable and could not be set aside path={} error={} move_error={}",
                 path.string(), queue.error().text(), kept.error().text());
    return std::unexpected(std::move(kept.error()));
  }
  spdlog::warn("summary retry queue unreadable; set aside, starting empty path={} kept={} error={}", path.string(),
               kept->string(), queue.error().text());
  return Queue{};
}

std::expected<void, IoError> save_queue(const Queue& queue) {
  if (auto dir = util::make_dirs(config::data_dir(), 0700); !dir) return dir;
  return util::write_atomic(queue_path(), queue_text(queue));
}

}  // namespace orvane::summary_retry
