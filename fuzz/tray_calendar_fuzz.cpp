// The tray's calendar section over outside events (anyone can send an invite): the
// first byte picks the clock style and the moment, the rest is read as the event list
// the development fixture and the sources give. Asserted: every text is UTF-8 and a
// shortened title is at most its limit and an ellipsis, the start of the trimmed
// title; the section is a status or group headers each followed by 1 to 12 meetings
// and a separator at the end of anything; each title row names a meeting's position;
// entry ids are unique when identities are; the fingerprint is a function of its list
// and changes with a title; the tray label shortens its title to 12 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_home.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/desktop_calendar/tray_calendar.hpp"

namespace {

using namespace orvane;
using desktop_calendar::main::Clock;
namespace text = base::text;

void require(bool holds) {
  if (!holds) std::abort();
}

void check_truncated(std::string_view input, std::size_t max) {
  const std::string out = desktop_calendar::main::truncate_label(input, max);
  require(text::valid_utf8(out));
  const std::string trimmed(text::trim_white_space(text::to_valid_utf8(input)));
  if (text::count_chars(trimmed) <= max) {
    require(out == trimmed);
    return;
  }
  constexpr std::string_view ellipsis = "…";
  require(out.size() >= ellipsis.size() && out.ends_with(ellipsis));
  const std::string_view kept(out.data(), out.size() - ellipsis.size());
  require(text::count_chars(kept) <= max);
  require(std::string_view(trimmed).starts_with(kept));
}

void check_section(const desktop_calendar::main::Section& section, const std::vector<calendar::CalendarEvent>& events) {
  const auto& entries = section.entries;
  std::set<std::string> ids;
  std::set<std::string> identities;
  for (const auto& e : events) identities.insert(calendar::event_identity(e));
  std::size_t meetings = 0;
  std::size_t run = 0;  // meetings since the last header
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    require(text::valid_utf8(entry.text) && text::valid_utf8(entry.id));
    ids.insert(entry.id);
    if (entry.id.starts_with("calendar-group-")) {
      require(i == 0 || run > 0 || entries[i - 1].id == "calendar-open-settings");
      run = 0;
    } else if (entry.id.starts_with("calendar-event-")) {
      require(entry.submenu.size() == 4 && ++run <= 12);
      ++meetings;
    } else if (entry.id == "calendar-separator") {
      require(i + 1 == entries.size());
    } else {
      require(entry.id == "calendar-open-settings" && i == 0);
    }
  }
  require(entries.empty() || entries.back().id == "calendar-separator");
  require(section.titles.size() == meetings);
  for (const auto& row : section.titles) {
    const std::size_t at = row.position - desktop_calendar::main::section_position;
    require(at < entries.size() && entries[at].id.starts_with("calendar-event-"));
    require(text::valid_utf8(row.title) && (!row.second_line || text::valid_utf8(*row.second_line)));
  }
  if (identities.size() == events.size()) require(ids.size() == entries.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)fuzz::Home::get();
  if (size == 0) return 0;
  const auto cycle = data[0] & 1 ? desktop_state::commands::HourCycle::h12 : desktop_state::commands::HourCycle::h23;
  // 2026-03-04 around 09:00 UTC, moved by up to two days either way.
  const Clock::time_point now =
      Clock::from_time_t(1772614800) + std::chrono::minutes((static_cast<int>(data[0]) - 128) * 23);
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  check_truncated(rest, 12);
  check_truncated(rest, 40);
  check_truncated(rest, 0);

  auto events = json::read<std::vector<calendar::CalendarEvent>>(rest);
  if (!events || events->size() > 200) return 0;
  for (const auto& e : *events) check_truncated(e.title, 40);
  const std::optional<std::string> status =
      data[0] & 2 ? std::optional<std::string>("Connect a Calendar…") : std::nullopt;
  check_section(desktop_calendar::main::build_section(*events, now, status, cycle), *events);

  const std::string print = desktop_calendar::main::fingerprint(*events, data[0] & 4);
  require(print == desktop_calendar::main::fingerprint(*events, data[0] & 4));
  if (!events->empty()) {
    auto changed = *events;
    changed.front().title += "x";
    require(desktop_calendar::main::fingerprint(changed, data[0] & 4) != print);
  }
  if (const auto label = desktop_calendar::main::tray_label(*events, now, cycle, data[0] & 4)) {
    require(text::valid_utf8(label->label));
    const std::string shortened = desktop_calendar::main::truncate_label(label->title, 12);
    require(label->label.starts_with(shortened + " · "));
  }
  return 0;
}
