// The usage report's reply: the ledger read and summed by the summaries' own report,
// written by its own writer, its failure reduced to the one text the page shows.
#include "orvane/desktop_library/summary_usage.hpp"

#include "orvane/summarize/usage_ledger.hpp"

namespace orvane::desktop_library::summary_providers {

namespace dd = desktop_dispatch;

dd::Answer summary_usage_reply(const std::filesystem::path& ledger) {
  auto report = summarize::summary_usage::report_at(ledger);
  if (!report) return dd::answer_error(usage_unreadable);
  return dd::answer_record(summarize::summary_usage::to_json(*report));
}

void bind_summary_usage_row(dd::Rows& rows) {
  // The ledger's place follows the settings file, which may move while the program runs.
  rows.bind("cmd_summary_usage", dd::command([] { return summary_usage_reply(summarize::summary_usage::log_path()); }));
}

}  // namespace orvane::desktop_library::summary_providers
