// The usage ledger's file: appended under the file's own lock, one write per line, and
// read back whole (it never grows past 4 MiB) for the report.
#include "orvane/summarize/usage_ledger.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>
#include <map>
#include <tuple>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/text/lines.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/summarize/provider_hosts.hpp"

namespace orvane::summarize::summary_usage {
namespace {

constexpr std::string_view scope_text =
    "Locally logged Pellum summary, title, speaker and dictation polishing requests only; not provider-wide "
    "billing. Up to 4 MiB; recording stops when full. Local hardware costs excluded.";
constexpr std::string_view notice_text =
    "Totals cover successfully recorded Pellum requests only. Storage failures, concurrent writes or invalid log "
    "entries can omit requests. This is not a complete provider invoice.";
constexpr std::string_view full_text = "Tracking is full: new requests are not being recorded. ";

std::string provider_of(std::string_view url) {
  using summarize::ApiProvider;
  using summarize::api_base;
  if (url.starts_with(api_base(ApiProvider::OpenRouter))) return "openrouter";
  if (url.starts_with(api_base(ApiProvider::OpenAi))) return "openai";
  if (url.starts_with(api_base(ApiProvider::Anthropic))) return "anthropic";
  if (url.starts_with(api_base(ApiProvider::Mistral))) return "mistral";
  if (url.ends_with("/api/generate") || url.ends_with("/api/chat")) return "ollama";
  return "openai-compatible";
}

std::optional<std::uint64_t> count_at(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> tokens(const nlohmann::json& answer, std::string_view usage_a, std::string_view usage_b,
                                    std::string_view top) {
  const nlohmann::json* usage = nullptr;
  if (answer.is_object()) {
    const auto found = answer.find("usage");
    if (found != answer.end()) usage = &*found;
  }
  if (usage) {
    if (auto n = count_at(*usage, usage_a)) return n;
    if (auto n = count_at(*usage, usage_b)) return n;
  }
  return count_at(answer, top);
}

std::optional<double> reported_cost(const nlohmann::json& answer) {
  if (!answer.is_object() || !answer.contains("usage") || !answer["usage"].is_object()) return std::nullopt;
  const nlohmann::json& usage = answer["usage"];
  const auto cost = usage.find("cost");
  if (cost == usage.end() || !cost->is_number()) return std::nullopt;
  const double value = cost->get<double>();
  if (!std::isfinite(value) || value < 0) return std::nullopt;
  return value == 0 ? 0.0 : value;  // a negative zero counts as zero
}

void record(std::string_view url, const nlohmann::json& request, const nlohmann::json& answer,
            std::string_view operation, std::string_view failure_message) {
  UsageRecord entry = usage_from_response(url, request, answer);
  entry.operation = operation;
  if (auto written = append_record(log_path(), entry); !written) {
    spdlog::debug("{} (error: {})", failure_message, written.error().text());
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

void add_tokens(std::optional<std::uint64_t>& sum, const std::optional<std::uint64_t>& value) {
  if (value) sum = saturating_add(sum.value_or(0), *value);
}

UsageReport empty_report() {
  UsageReport out;
  out.scope = scope_text;
  out.tracking_notice = notice_text;
  return out;
}

IoError invalid(std::string message) { return IoError(IoErrorKind::InvalidData, std::move(message)); }

template <class T>
nlohmann::ordered_json nullable(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::filesystem::path log_path() { return config::Config::config_path().parent_path() / "summary-usage.jsonl"; }

std::string sanitize_model(std::string_view model) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t at = 0; at < model.size() && chars < 160; ++chars) {
    const unsigned char c = static_cast<unsigned char>(model[at]);
    std::size_t width = 1;
    if (c >= 0xF0) width = 4;
    else if (c >= 0xE0) width = 3;
    else if (c >= 0xC0) width = 2;
    if (width == 1 && (std::isalnum(c) || std::string_view("-_.:/").find(static_cast<char>(c)) != std::string_view::npos))
      out.push_back(static_cast<char>(c));
    at += width;
  }
  return out;
}

UsageRecord usage_from_response(std::string_view url, const nlohmann::json& request, const nlohmann::json& answer) {
  UsageRecord entry;
  entry.operation = "summary";
  entry.timestamp = base::timefmt::format_rfc3339(base::timefmt::to_utc(base::timefmt::Clock::now()));
  entry.provider = provider_of(url);
  std::string model = "unknown";
  if (request.is_object() && request.contains("model") && request["model"].is_string())
    model = request["model"].get<std::string>();
  entry.model = sanitize_model(model);
  entry.input_tokens = tokens(answer, "prompt_tokens", "input_tokens", "prompt_eval_count");
  entry.output_tokens = tokens(answer, "completion_tokens", "output_tokens", "eval_count");
  if (entry.provider == "openrouter") entry.cost_usd = reported_cost(answer);
  entry.cost_source = entry.provider == "ollama" ? "local" : entry.cost_usd ? "reported" : "unavailable";
  return entry;
}

void record_summary_usage(std::string_view url, const nlohmann::json& request, const nlohmann::json& answer) {
  record(url, request, answer, "summary", "Could not record local summary usage metadata");
}

void record_dictation_usage(std::string_view url, const nlohmann::json& request, const nlohmann::json& answer) {
  record(url, request, answer, "dictation", "Could not record dictation usage metadata");
}

std::expected<void, IoError> append_record(const std::filesystem::path& path, const UsageRecord& entry) {
  if (path.has_parent_path()) {
    if (auto made = base::util::make_dirs(path.parent_path(), 0700); !made) return made;
  }
  base::util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(IoError::last_os_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(invalid("Usage log must be a regular file"));
  if (!base::util::try_lock(fd.get(), base::util::LockKind::exclusive).value_or(false)) return std::unexpected(IoError::last_os_error());
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (static_cast<std::uint64_t>(st.st_size) >= append_limit) return {};

  const std::string line = to_json(entry).dump() + "\n";
  const ssize_t written = ::write(fd.get(), line.data(), line.size());
  if (written == static_cast<ssize_t>(line.size())) return {};
  // A torn line would glue to the next record: cut the file back while still locked.
  const int saved = written < 0 ? errno : EIO;
  if (written > 0 && ::ftruncate(fd.get(), st.st_size) != 0) return std::unexpected(IoError::last_os_error());
  if (written < 0) return std::unexpected(IoError::from_errno(saved));
  return std::unexpected(IoError(IoErrorKind::WriteZero, "usage record was written only in part"));
}

std::expected<UsageReport, IoError> report() { return report_at(log_path()); }

std::expected<UsageReport, IoError> report_at(const std::filesystem::path& path) {
  base::util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return empty_report();
    return std::unexpected(IoError::last_os_error());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(invalid("Usage log must be a regular file"));
  if (!base::util::try_lock(fd.get(), base::util::LockKind::shared).value_or(false)) return std::unexpected(IoError::last_os_error());
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError::last_os_error());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > report_limit) return std::unexpected(invalid("Usage log exceeds size limit"));

  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= report_limit) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(IoError::last_os_error());
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > report_limit) return std::unexpected(invalid("Usage log exceeds size limit"));

  UsageReport out = empty_report();
  std::vector<UsageRecord> records;
  for (std::string_view line : base::text::lines(bytes)) {
    if (auto entry = parse_usage_line(line)) records.push_back(std::move(*entry));
  }
  std::map<std::tuple<std::string, std::string, std::string>, UsageGroup> groups;
  double total = 0;
  bool any_cost = false;
  for (const UsageRecord& entry : records) {
    UsageGroup& group = groups[{entry.operation, entry.provider, entry.model}];
    group.operation = entry.operation;
    group.provider = entry.provider;
    group.model = entry.model;
    ++group.requests;
    add_tokens(group.input_tokens, entry.input_tokens);
    add_tokens(group.output_tokens, entry.output_tokens);
    if (entry.cost_source == "local") {
      ++group.local_requests;
      ++out.local_requests;
    } else if (entry.cost_source == "reported" && entry.cost_usd) {
      group.reported_cost_usd = group.reported_cost_usd.value_or(0) + *entry.cost_usd;
      total += *entry.cost_usd;
      any_cost = true;
    } else {
      ++group.unknown_cost_requests;
      ++out.unknown_cost_requests;
    }
  }
  if (any_cost && !std::isfinite(total)) return std::unexpected(invalid("Usage total exceeds supported range"));
  if (any_cost) out.reported_cost_usd = total;
  out.requests = records.size();
  for (auto& [key, group] : groups) out.groups.push_back(std::move(group));
  for (std::size_t i = 0; i < records.size() && i < 30; ++i) out.latest.push_back(records[records.size() - 1 - i]);
  out.tracking_full = size >= append_limit;
  if (out.tracking_full) out.tracking_notice = std::string(full_text) + std::string(notice_text);
  return out;
}

nlohmann::ordered_json to_json(const UsageRecord& entry) {
  return nlohmann::ordered_json{{"operation", entry.operation},
                                {"timestamp", entry.timestamp},
                                {"provider", entry.provider},
                                {"model", entry.model},
                                {"input_tokens", nullable(entry.input_tokens)},
                                {"output_tokens", nullable(entry.output_tokens)},
                                {"cost_usd", nullable(entry.cost_usd)},
                                {"cost_source", entry.cost_source}};
}

nlohmann::ordered_json to_json(const UsageReport& r) {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const UsageGroup& g : r.groups) {
    groups.push_back({{"operation", g.operation},
                      {"provider", g.provider},
                      {"model", g.model},
                      {"requests", g.requests},
                      {"input_tokens", nullable(g.input_tokens)},
                      {"output_tokens", nullable(g.output_tokens)},
                      {"reported_cost_usd", nullable(g.reported_cost_usd)},
                      {"unknown_cost_requests", g.unknown_cost_requests},
                      {"local_requests", g.local_requests}});
  }
  nlohmann::ordered_json latest = nlohmann::ordered_json::array();
  for (const UsageRecord& entry : r.latest) latest.push_back(to_json(entry));
  return nlohmann::ordered_json{{"scope", r.scope},
                                {"tracking_full", r.tracking_full},
                                {"tracking_notice", r.tracking_notice},
                                {"requests", r.requests},
                                {"reported_cost_usd", nullable(r.reported_cost_usd)},
                                {"unknown_cost_requests", r.unknown_cost_requests},
                                {"local_requests", r.local_requests},
                                {"groups", std::move(groups)},
                                {"latest", std::move(latest)}};
}

}  // namespace orvane::summarize::summary_usage
