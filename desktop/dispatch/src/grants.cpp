// Reading the window grants, and the checks made on every call and event.
#include "orvane/desktop_dispatch/grants.hpp"

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>

#include "orvane/base/diag.hpp"
#include "orvane/base/json/record.hpp"

namespace orvane::desktop_dispatch {

namespace {

struct GrantEntry {
  std::vector<std::string> pages;
  std::vector<std::string> commands;
  std::vector<std::string> events;

  static const json::Record<GrantEntry>& json_record() {
    static const json::Record<GrantEntry> r{"WindowGrant",
                                            {
                                                json::required("pages", &GrantEntry::pages),
                                                json::defaulted("commands", &GrantEntry::commands),
                                                json::defaulted("events", &GrantEntry::events),
                                            },
                                            json::Unknown::refuse};
    return r;
  }
};

template <class Range>
bool contains(const Range& values, std::string_view v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

}  // namespace

std::expected<Grants, DispatchError> Grants::parse(std::string_view text) {
  auto entries = json::read<std::map<std::string, GrantEntry>>(text);
  if (!entries) return dispatch_error(entries.error().text());
  Grants out;
  for (auto& [label, entry] : *entries) {
    std::bitset<command_count> allowed;
    for (const std::string& name : entry.commands) {
      const auto index = command_index(name);
      if (!index) return dispatch_error(fmt::format("window {} grants {}, which is not a command", label, name));
      allowed.set(*index);
    }
    if (entry.pages.empty()) return dispatch_error(fmt::format("window {} has no page", label));
    out.windows_.push_back({label, std::move(entry.pages), std::move(entry.commands), std::move(entry.events)});
    out.allowed_.push_back(allowed);
  }
  return out;
}

const Grants& Grants::built_in() {
  static const Grants grants = [] {
    auto parsed = parse(built_in_text());
    if (parsed) return std::move(*parsed);
    base::diag::logger("orvane_desktop::dispatch")
        ->error("window grants unreadable, every call refused: {}", parsed.error().text());
    return Grants{};
  }();
  return grants;
}

const WindowGrant* Grants::window(std::string_view label) const {
  const auto it = std::lower_bound(windows_.begin(), windows_.end(), label,
                                   [](const WindowGrant& w, std::string_view l) { return w.label < l; });
  if (it == windows_.end() || it->label != label) return nullptr;
  return &*it;
}

bool Grants::allows(std::string_view label, std::size_t index) const {
  const WindowGrant* w = window(label);
  if (w == nullptr || index >= command_count) return false;
  return allowed_[static_cast<std::size_t>(w - windows_.data())].test(index);
}

bool Grants::may_emit(std::string_view label, std::string_view event) const {
  const WindowGrant* w = window(label);
  return w != nullptr && contains(w->events, event);
}

bool Grants::shows(std::string_view label, std::string_view page) const {
  const WindowGrant* w = window(label);
  return w != nullptr && contains(w->pages, page);
}

}  // namespace orvane::desktop_dispatch
