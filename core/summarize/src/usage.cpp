#include "orvane/summarize/usage.hpp"

namespace orvane::summarize::summary_usage {

const json::Record<UsageRecord>& UsageRecord::json_record() {
  using U = UsageRecord;
  static const json::Record<U> r{"UsageRecord",
                                 {
                                     json::defaulted("operation", &U::operation),
                                     json::required("timestamp", &U::timestamp),
                                     json::required("provider", &U::provider),
                                     json::required("model", &U::model),
                                     json::optional("input_tokens", &U::input_tokens),
                                     json::optional("output_tokens", &U::output_tokens),
                                     json::optional("cost_usd", &U::cost_usd),
                                     json::required("cost_source", &U::cost_source),
                                 },
                                 json::Unknown::refuse};
  return r;
}

json::Read<UsageRecord> parse_usage_line(std::string_view line) { return json::read<UsageRecord>(line); }

}  // namespace orvane::summarize::summary_usage
