#include "orvane/cloud_notes/ledger.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "orvane/fmt_extern.hpp"

#include "orvane/json/nlohmann.hpp"
#include "util/durable.hpp"
#include "util/files.hpp"

namespace orvane::cloud_notes {

namespace fs = std::filesystem;

const json::Record<LastRun>& LastRun::json_record() {
  static const json::Record<LastRun> r{"LastRun",
                                       {
                                           json::required("at", &LastRun::at),
                                           json::required("wrote", &LastRun::wrote),
                                           json::optional_defaulted("code", &LastRun::code),
                                           json::optional_defaulted("retry_at", &LastRun::retry_at),
                                       }};
  return r;
}

const json::Record<Ledger>& Ledger::json_record() {
  static const json::Record<Ledger> r{"Ledger",
                                      {
                                          json::defaulted("month", &Ledger::month),
                                          json::defaulted("written", &Ledger::written),
                                          json::defaulted("fell_back", &Ledger::fell_back),
                                          json::optional_defaulted("last", &Ledger::last),
                                      }};
  return r;
}

namespace {

std::string month_of(timefmt::Clock::time_point t) {
  const auto utc = timefmt::to_utc(t);
  return fmt::format("{:04}-{:02}", utc.year, utc.month);
}

std::string utc_text(timefmt::Clock::time_point t) { return timefmt::format_rfc3339(timefmt::to_utc(t)); }

}  // namespace

void Ledger::record(timefmt::Clock::time_point now, const CallOutcome& outcome) {
  if (auto current = month_of(now); current != month) {
    *this = Ledger{};
    month = std::move(current);
  }
  // Saturating: a count that reached the top stays there rather than starting over.
  std::uint32_t& count = outcome.wrote ? written : fell_back;
  if (count != UINT32_MAX) ++count;
  LastRun run{utc_text(now), outcome.wrote, outcome.code, std::nullopt};
  if (outcome.retry_after_secs) {
    const auto wait = std::min(*outcome.retry_after_secs, retry_cap_secs);
    run.retry_at = utc_text(now + std::chrono::seconds(wait));
  }
  last = std::move(run);
}

LedgerView Ledger::view(timefmt::Clock::time_point now) const {
  LedgerView out;
  if (month == month_of(now)) {
    out.written = written;
    out.fell_back = fell_back;
  }
  out.last = last;
  if (last && last->retry_at) {
    auto at = timefmt::parse_rfc3339(*last->retry_at);
    if (at && timefmt::to_time_point(*at) > now) out.retry_at = last->retry_at;
  }
  return out;
}

json::Read<Ledger> read_ledger(std::string_view bytes) { return json::read<Ledger>(bytes); }

Ledger load_ledger(const fs::path& dir) {
  auto bytes = util::read_file(dir / ledger_file);
  if (!bytes) return {};
  auto ledger = read_ledger(*bytes);
  if (!ledger) return {};
  return std::move(*ledger);
}

std::expected<void, IoError> record_call(const fs::path& dir, timefmt::Clock::time_point now,
                                         const CallOutcome& outcome) {
  static std::mutex ledger_lock;
  const std::lock_guard hold(ledger_lock);
  const fs::path path = dir / ledger_file;
  Ledger ledger;
  auto bytes = util::read_file(path);
  if (!bytes && bytes.error().kind() != IoErrorKind::NotFound) return std::unexpected(bytes.error());
  if (bytes) {
    auto read = read_ledger(*bytes);
    if (read) {
      ledger = std::move(*read);
    } else {
      auto kept = util::move_aside(path);
      if (!kept) return std::unexpected(kept.error());
      spdlog::warn("AI notes ledger {} could not be read ({}); kept as {} and started afresh", path.string(),
                   read.error().text(), kept->string());
    }
  }
  ledger.record(now, outcome);
  return util::write_atomic(path, json::dump(json::write(ledger), true));
}

}  // namespace orvane::cloud_notes
