#include "orvane/pipeline/summary_retry.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

#include <spdlog/spdlog.h>
#include "orvane/base/data_files.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/data_path.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/state_file.hpp"
#include "orvane/pipeline/summary_retry_clock.hpp"

namespace orvane::pipeline::summary_retry {

namespace fs = std::filesystem;

namespace {

// A queue holds one entry per failed note; a file this large is not ours.
constexpr std::size_t queue_budget = 16u << 20;

// A queue that does not parse is set aside and the queue starts empty; one that cannot
// be read at all is the caller's error.
base::util::StateFile<Queue> queue_file() {
  return {queue_path(), {.budget = queue_budget, .folder = base::util::MakeFolder::owner_only}};
}

}  // namespace

const json::Record<RetryEntry>& RetryEntry::json_record() {
  static const json::Record<RetryEntry> r{"RetryEntry",
                                          {
                                              json::required<json::DataPathCodec>("path", &RetryEntry::path),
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

fs::path queue_path() { return base::data_dir() / base::data_files::summary_retries; }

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

}  // namespace orvane::pipeline::summary_retry

// --- Operations -------------------------------------------------------------------------

namespace orvane::pipeline::summary_retry {

namespace {

constexpr std::int64_t delays[] = {60, 300, 900};

std::int64_t now_secs() {
  return std::chrono::duration_cast<std::chrono::seconds>(RetryClock::now().time_since_epoch()).count();
}

bool same_note(const fs::path& a, const fs::path& b) { return base::util::same_path(a, b); }

void prune(Queue& queue, std::int64_t now) {
  std::erase_if(queue.entries, [now](const RetryEntry& e) {
    return e.state != RetryState::Scheduled && now - e.updated_at >= retention_secs;
  });
}

void cap(Queue& queue) {
  if (queue.entries.size() <= max_entries) return;
  std::stable_sort(queue.entries.begin(), queue.entries.end(),
                   [](const RetryEntry& a, const RetryEntry& b) { return a.updated_at > b.updated_at; });
  queue.entries.resize(max_entries);
}

// Runs `change` on the pruned queue under the lock, caps and saves it. Nothing happens
// when the lock cannot be taken or the file cannot be read.
void modify(const std::function<void(Queue&, std::int64_t now)>& change) {
  auto file = queue_file();
  auto held = file.lock();
  if (!held) {
    spdlog::warn("summary retry queue is busy; change dropped error={}", held.error().text());
    return;
  }
  auto loaded = file.load(*held);
  if (!loaded) {
    spdlog::warn("summary retry queue unreadable; change dropped path={} error={}", queue_path().string(),
                 loaded.error().error().text());
    return;
  }
  const std::int64_t now = now_secs();
  Queue queue = std::move(loaded->value);
  prune(queue, now);
  change(queue, now);
  cap(queue);
  if (auto saved = file.save(queue, *held); !saved)
    spdlog::warn("summary retry queue could not be saved path={} error={}", queue_path().string(),
                 saved.error().text());
}

}  // namespace

bool transient(std::string_view code) {
  for (const auto& row : base::error::catalogue())
    if (row.code == code) return row.transient;
  return false;
}

void note_pipeline_failure(const fs::path& note, std::string_view code) {
  const bool retry = transient(code);
  if (!retry) {
    auto current = queue_file().read();
    if (!current.value) return;
    const auto& entries = current.value->entries;
    if (std::none_of(entries.begin(), entries.end(), [&](const RetryEntry& e) { return same_note(e.path, note); }))
      return;
  }
  modify([&](Queue& queue, std::int64_t now) {
    std::erase_if(queue.entries, [&](const RetryEntry& e) { return same_note(e.path, note); });
    if (retry) queue.entries.push_back({note, std::string(code), 0, now + delays[0], RetryState::Scheduled, now});
  });
}

std::optional<RetryEntry> record_attempt(const fs::path& note, std::optional<std::string_view> code) {
  std::optional<RetryEntry> result;
  modify([&](Queue& queue, std::int64_t now) {
    auto it = std::find_if(queue.entries.begin(), queue.entries.end(),
                           [&](const RetryEntry& e) { return same_note(e.path, note); });
    if (it == queue.entries.end()) return;
    if (it->attempts != UINT32_MAX) ++it->attempts;
    it->updated_at = now;
    if (!code) {
      it->state = RetryState::Resolved;
    } else {
      it->code = std::string(*code);
      if (it->attempts <= 2 && transient(*code))
        it->next_at = now + delays[it->attempts];
      else
        it->state = RetryState::GaveUp;
    }
    result = *it;
  });
  return result;
}

std::vector<RetryEntry> due() {
  std::vector<RetryEntry> ready;
  modify([&](Queue& queue, std::int64_t now) {
    for (const auto& e : queue.entries)
      if (e.state == RetryState::Scheduled && e.next_at <= now) ready.push_back(e);
  });
  return ready;
}

void clear(const fs::path& note) {
  modify([&](Queue& queue, std::int64_t) {
    std::erase_if(queue.entries, [&](const RetryEntry& e) { return same_note(e.path, note); });
  });
}

std::optional<RetryEntry> status(const fs::path& note) {
  auto current = queue_file().read();
  if (!current.value) return std::nullopt;
  for (const auto& e : current.value->entries)
    if (same_note(e.path, note)) return e;
  return std::nullopt;
}

}  // namespace orvane::pipeline::summary_retry
