#include "orvane/events/delivery.hpp"

#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/util/durable.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/base/util/state_file.hpp"

namespace orvane::events::automations {

namespace fs = std::filesystem;
using json::Write;

const json::Record<Delivery>& Delivery::json_record() {
  static const json::Record<Delivery> r{
      "Delivery",
      {
          json::required("webhook_id", &Delivery::webhook_id),
          json::required("meeting_id", &Delivery::meeting_id),
          json::required("revision", &Delivery::revision),
          json::required("meeting_title", &Delivery::meeting_title),
          json::required("at", &Delivery::at),
          json::required("test", &Delivery::test),
          json::optional("status", &Delivery::status),
          json::required("ok", &Delivery::ok),
          json::required("attempts", &Delivery::attempts),
          json::optional_defaulted("error", &Delivery::error, Write::unless_empty),
      }};
  return r;
}

json::Read<Delivery> read_delivery(std::string_view line) { return json::read<Delivery>(line); }

std::string delivery_line(const Delivery& delivery) { return json::dump(json::write(delivery)); }

namespace {

// The log's lines as text: split at each newline, the text after the last one a line
// only when it is not empty. Lines keep any carriage return; readers drop it as
// white space.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    lines.push_back(text.substr(0, newline));
    if (newline == std::string_view::npos) break;
    text.remove_prefix(newline + 1);
  }
  return lines;
}

// The log is kept as text, line by line, so the file itself never fails to parse; one
// that cannot be read is set aside, so a new log never replaces lines it could not
// carry over.
base::util::StateFile<std::string> log_file(const fs::path& dir) {
  const auto same = [](std::string_view text) -> std::expected<std::string, IoError> { return std::string(text); };
  const auto as_is = [](const std::string& text) { return text; };
  return {dir / deliveries_file, {.unreadable = base::util::OnFailure::set_aside}, same, as_is};
}

}  // namespace

std::vector<Delivery> read_deliveries(const fs::path& dir) {
  std::vector<Delivery> out;
  auto text = log_file(dir).read().value;
  if (!text) return out;
  // Each line is read on its own, so a line with bytes that are not UTF-8 costs only
  // that line instead of hiding the whole log (and re-sending every delivery in it).
  for (std::string_view line : split_lines(*text))
    if (auto d = read_delivery(line)) out.push_back(std::move(*d));
  return out;
}

std::optional<Delivery> last_delivery(const fs::path& dir, std::string_view webhook_id) {
  auto log = read_deliveries(dir);
  for (auto it = log.rbegin(); it != log.rend(); ++it)
    if (it->webhook_id == webhook_id) return std::move(*it);
  return std::nullopt;
}

bool already_delivered(const std::vector<Delivery>& log, std::string_view webhook_id, std::string_view meeting_id,
                       std::string_view revision) {
  for (const auto& d : log)
    if (d.ok && !d.test && d.webhook_id == webhook_id && d.meeting_id == meeting_id && d.revision == revision)
      return true;
  return false;
}

std::expected<void, IoError> record_delivery(const fs::path& dir, const Delivery& delivery) {
  const auto file = log_file(dir);
  auto held = file.lock();
  if (!held) return std::unexpected(std::move(held.error()));
  auto old = file.load(*held);
  if (!old) return std::unexpected(old.error().error());
  if (old->kept)
    spdlog::warn("webhook delivery log {} could not be read ({}); kept as {} and started afresh", file.path().string(),
                 old->failure->error.text(), old->kept->string());
  std::vector<std::string_view> lines = split_lines(old->value);
  const std::string added = delivery_line(delivery);
  lines.push_back(added);
  const std::size_t first = lines.size() > deliveries_kept ? lines.size() - deliveries_kept : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
  }
  return file.save(out, *held);
}

}  // namespace orvane::events::automations
