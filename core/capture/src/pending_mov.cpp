#include "orvane/capture/pending_mov.hpp"

#include "orvane/base/json/data_path.hpp"

namespace orvane::capture::mov_handoff {

const json::Record<PendingMov>& PendingMov::json_record() {
  static const json::Record<PendingMov> r{
      "PendingMov",
      {
          json::required("job_id", &PendingMov::job_id),
          json::required<json::DataPathCodec>("source", &PendingMov::source),
          json::optional_defaulted("helper_pid", &PendingMov::helper_pid),
          json::defaulted("discarded", &PendingMov::discarded),
      }};
  return r;
}

json::Read<PendingMov> parse_pending_mov(std::string_view text) { return json::read<PendingMov>(text); }

}  // namespace orvane::capture::mov_handoff
