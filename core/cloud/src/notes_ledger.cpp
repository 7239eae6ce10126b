#include "orvane/cloud/notes_ledger.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/state_file.hpp"

namespace orvane::cloud::cloud_notes {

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

std::string month_of(base::timefmt::Clock::time_point t) {
  const auto utc = base::timefmt::to_utc(t);
  return fmt::format("{:04}-{:02}", utc.year, utc.month);
}

std::string utc_text(base::timefmt::Clock::time_point t) { return base::timefmt::format_rfc3339(base::timefmt::to_utc(t)); }

// A ledger that does not parse is set aside and counting starts afresh; one that
// cannot be read at all stops the call from being recorded.
base::util::StateFile<Ledger> ledger_state(const fs::path& dir) { return {dir / ledger_file, {}}; }

}  // namespace

void Ledger::record(base::timefmt::Clock::time_point now, const CallOutcome& outcome) {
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

LedgerView Ledger::view(base::timefmt::Clock::time_point now) const {
  LedgerView out;
  if (month == month_of(now)) {
    out.written = written;
    out.fell_back = fell_back;
  }
  out.last = last;
  if (last && last->retry_at) {
    auto at = base::timefmt::parse_rfc3339(*last->retry_at);
    if (at && base::timefmt::to_time_point(*at) > now) out.retry_at = last->retry_at;
  }
  return out;
}

json::Read<Ledger> read_ledger(std::string_view bytes) { return json::read<Ledger>(bytes); }

Ledger load_ledger(const fs::path& dir) { return ledger_state(dir).read().value.value_or(Ledger{}); }

std::expected<void, IoError> record_call(const fs::path& dir, base::timefmt::Clock::time_point now,
                                         const CallOutcome& outcome) {
  const auto file = ledger_state(dir);
  auto held = file.lock();
  if (!held) return std::unexpected(std::move(held.error()));
  auto loaded = file.load(*held);
  if (!loaded) return std::unexpected(loaded.error().error());
  if (loaded->kept)
    spdlog::warn("AI notes ledger {} could not be read ({}); kept as {} and started afresh", file.path().string(),
                 loaded->failure->error.text(), loaded->kept->string());
  loaded->value.record(now, outcome);
  return file.save(loaded->value, *held);
}

}  // namespace orvane::cloud::cloud_notes
