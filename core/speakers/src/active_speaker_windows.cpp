#include "active_speaker_windows.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

#include <unicode/uchar.h>

#include "orvane/base/text/ascii.hpp"
#include "orvane/base/text/pattern.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::speakers::active_speaker {

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// Firefox is the browser most Linux desktops come with.
constexpr std::array<std::string_view, 9> browsers = {
    "com.google.chrome",   "com.apple.safari",        "company.thebrowser.browser",
    "com.brave.browser",   "com.microsoft.edgemac",   "org.chromium.chromium",
    "com.vivaldi.vivaldi", "com.operasoftware.opera", "org.mozilla.firefox"};

// The web hosts searched for in browser window titles.
constexpr std::string_view meet_host = "meet.google.com";
constexpr std::array<std::string_view, 2> teams_hosts = {"teams.microsoft.com", "teams.live.com"};

// ---- Reading trees ----------------------------------------------------------------

// Present: a non-blank string of at most 4096 UTF-16 units that is valid UTF-8.
std::optional<std::string> present(std::optional<std::string> s) {
  if (!s || !base::text::valid_utf8(*s) || base::text::trim_white_space(*s).empty()) return std::nullopt;
  std::size_t units = 0;
  for (std::size_t at = 0; at < s->size();) {
    const base::text::Scalar sc = base::text::decode(*s, at);
    units += sc.value > 0xFFFF ? 2 : 1;
    at += sc.size;
  }
  if (units > 4096) return std::nullopt;
  return s;
}

AxNode read_tree(platform::Accessibility& ax, platform::AxElement element, int depth, AxWalkBudget& budget) {
  const std::size_t before = budget.nodes++;
  AxNode node;
  node.role = present(ax.string_attribute(element, "AXRole"));
  node.subrole = present(ax.string_attribute(element, "AXSubrole"));
  node.title = present(ax.string_attribute(element, "AXTitle"));
  node.description = present(ax.string_attribute(element, "AXDescription"));
  node.value = present(ax.string_attribute(element, "AXValue"));
  node.identifier = present(ax.string_attribute(element, "AXIdentifier"));
  if (auto classes = ax.string_list_attribute(element, "AXDOMClassList")) {
    for (auto& c : *classes) {
      if (auto p = present(std::move(c))) node.class_list.push_back(std::move(*p));
    }
  }
  if (depth >= 40 || before + 1 >= AxWalkBudget::max_nodes || !budget.allows()) return node;
  if (auto children = ax.element_list_attribute(element, "AXChildren")) {
    for (const platform::AxElement child : *children) {
      if (!budget.allows()) break;
      node.children.push_back(read_tree(ax, child, depth + 1, budget));
    }
  }
  return node;
}

std::mutex switched_mutex;
std::set<int> switched_pids;

// ---- Parsing ------------------------------------------------------------------------

struct SpeakingPattern {
  base::text::Pattern pattern;
  SignalKind kind;
};

// Tried in order; `\z` is the end of the whole text.
const std::array<SpeakingPattern, 4>& patterns() {
  static const std::array<SpeakingPattern, 4> compiled = {{
      {base::text::Pattern(R"((?i)^\s*talking\s*:\s*(.+)\z)"), SignalKind::Banner},
      {base::text::Pattern(R"((?i)^\s*(?:now speaking|speaking|active speaker)\s*:\s*(.+)\z)"), SignalKind::SpeakingIndicator},
      {base::text::Pattern(R"((?i)^\s*([^,]+?)\s*,(?:[^,]*,)*\s*(?:is\s+)?(?:speaking|talking)\b)"), SignalKind::SpeakingIndicator},
      {base::text::Pattern(R"((?i)^\s*(.+?)\s+is\s+(?:speaking|talking)\b)"), SignalKind::SpeakingIndicator},
  }};
  return compiled;
}

std::array<const std::optional<std::string>*, 3> texts(const AxNode& n) { return {&n.title, &n.description, &n.value}; }

template <class F>
void pre_order(const AxNode& n, F&& f) {
  f(n);
  for (const AxNode& c : n.children) pre_order(c, f);
}

bool marked(const AxNode& n, const auto& test) {
  if (n.identifier && test(base::text::ascii_lower(*n.identifier))) return true;
  return std::any_of(n.class_list.begin(), n.class_list.end(), [&](const std::string& c) { return test(base::text::ascii_lower(c)); });
}

bool is_active_tile(const AxNode& n) {
  return marked(n, [](const std::string& s) {
    return contains(s, "speaking") || contains(s, "active-speaker") || contains(s, "activespeaker") ||
           contains(s, "voice-level-stream-outline");
  });
}

bool is_caption_container(const AxNode& n) {
  for (const auto* t : texts(n)) {
    if (!*t) continue;
    const std::string l = base::text::ascii_lower(base::text::trim_white_space(**t));
    if (l == "closed captions" || l == "live captions" || l == "captions" || l == "subtitles" || l == "live transcript") {
      return true;
    }
  }
  return marked(n, [](const std::string& s) { return contains(s, "caption") && contains(s, "container"); });
}

std::optional<std::string> tile_name_source(const AxNode& n) {
  for (const auto* t : texts(n)) {
    if (*t && !speaking_name(**t)) return **t;
  }
  std::optional<std::string> found;
  pre_order(n, [&](const AxNode& m) {
    for (const auto* t : texts(m)) {
      if (!found && *t) found = **t;
    }
  });
  return found;
}

void parse_node(const AxNode& n, std::set<Observation>& out) {
  for (const auto* t : texts(n)) {
    if (!*t) continue;
    if (auto o = speaking_name(**t)) out.insert(std::move(*o));
  }
  if (is_active_tile(n)) {
    if (auto source = tile_name_source(n)) {
      if (auto name = clean_display_name(*source)) out.emplace(std::move(*name), SignalKind::ActiveTile);
    }
  }
  if (is_caption_container(n)) {
    for (auto child = n.children.rbegin(); child != n.children.rend(); ++child) {
      std::vector<std::string> found;
      pre_order(*child, [&](const AxNode& m) {
        for (const auto* t : texts(m)) {
          if (*t) found.emplace_back(base::text::trim_white_space(**t));
        }
      });
      if (found.size() < 2) continue;
      if (auto name = clean_display_name(found.front())) {
        out.emplace(std::move(*name), SignalKind::LiveCaption);
        break;
      }
    }
  }
}

constexpr std::array<std::string_view, 14> suffixes = {"(you)", "(me)", "(host)", "(co-host)", "(guest)",
                                                        "(external)", "(organizer)", "(presenter)", ", host",
                                                        ", co-host", ", muted", ", unmuted", ", video off",
                                                        ", video on"};
constexpr std::array<std::string_view, 20> not_names = {
    "speaking", "talking", "mute",    "muted",   "unmute",       "camera",  "video",   "me",     "you",      "pin",
    "participants", "more options", "captions", "live captions", "unknown", "nobody", "no one", "someone", "everyone",
    ""};

}  // namespace

std::string_view display_name(CallApp app) {
  switch (app) {
    case CallApp::Zoom: return "Zoom";
    case CallApp::Teams: return "Teams";
    case CallApp::GoogleMeet: return "Google Meet";
  }
  return "Zoom";
}

bool is_browser_bundle(std::string_view bundle_id) {
  const std::string b = base::text::ascii_lower(bundle_id);
  return std::any_of(browsers.begin(), browsers.end(), [&](std::string_view p) { return b.starts_with(p); });
}

bool needs_manual_accessibility(std::string_view bundle_id) {
  const std::string b = base::text::ascii_lower(bundle_id);
  if (b.starts_with("com.microsoft.teams")) return true;
  return is_browser_bundle(b) && b != "com.apple.safari";
}

std::optional<CallApp> detect_call_app(std::string_view bundle_id, std::optional<std::string_view> window_title) {
  const std::string b = base::text::ascii_lower(bundle_id);
  if (b == "us.zoom.xos") return CallApp::Zoom;
  if (b.starts_with("com.microsoft.teams")) return CallApp::Teams;
  if (!is_browser_bundle(b)) return std::nullopt;
  const std::string t = base::text::ascii_lower(window_title.value_or(""));
  if (contains(t, meet_host) || t.starts_with("meet ") || contains(t, "google meet")) return CallApp::GoogleMeet;
  if (contains(t, "microsoft teams") ||
      std::any_of(teams_hosts.begin(), teams_hosts.end(), [&](std::string_view h) { return contains(t, h); })) {
    return CallApp::Teams;
  }
  return std::nullopt;
}

std::optional<CallWindowSnapshot> read_call_app_windows(platform::Accessibility& ax, int pid, std::string_view bundle_id,
                                                        AxWalkBudget& budget) {
  // Reading our own process from a thread other than the main one can deadlock.
  if (pid == ::getpid() && ::syscall(SYS_gettid) != ::getpid()) return std::nullopt;
  const auto app = ax.application_element(pid);
  if (!app) return std::nullopt;
  ax.set_messaging_timeout(*app, 0.1);
  if (needs_manual_accessibility(bundle_id)) {
    const std::lock_guard lock(switched_mutex);
    if (switched_pids.insert(pid).second) ax.set_manual_accessibility(*app);
  }
  const auto windows = ax.element_list_attribute(*app, "AXWindows");
  if (!windows) return std::nullopt;
  std::optional<CallWindowSnapshot> snapshot;
  for (const platform::AxElement window : *windows) {
    if (!budget.allows()) break;
    const std::optional<std::string> title = ax.string_attribute(window, "AXTitle");
    const auto call = detect_call_app(bundle_id, title ? std::optional<std::string_view>(*title) : std::nullopt);
    if (!call) continue;
    if (!snapshot) {
      snapshot.emplace();
      snapshot->app = *call;
      snapshot->root.role = "AXApplication";
    }
    snapshot->root.children.push_back(read_tree(ax, window, 0, budget));
  }
  return snapshot;
}

std::optional<CallWindowSnapshot> snapshot_call_windows(platform::Accessibility& ax) {
  if (!ax.is_trusted()) return std::nullopt;
  AxWalkBudget budget;
  for (const platform::RunningApp& app : ax.running_applications()) {
    if (!app.bundle_id) continue;
    if (!budget.allows()) return std::nullopt;
    if (auto snapshot = read_call_app_windows(ax, app.pid, *app.bundle_id, budget)) return snapshot;
  }
  return std::nullopt;
}

std::vector<Observation> parse_active_speakers(const CallWindowSnapshot& snapshot) {
  std::set<Observation> found;
  pre_order(snapshot.root, [&](const AxNode& n) { parse_node(n, found); });
  return {found.begin(), found.end()};
}

std::optional<Observation> speaking_name(std::string_view text) {
  for (const SpeakingPattern& p : patterns()) {
    const auto found = p.pattern.find(text);
    const auto capture = found ? found->group(text, 1) : std::nullopt;
    if (!capture) continue;
    if (auto name = clean_display_name(*capture)) return Observation{std::move(*name), p.kind};
  }
  return std::nullopt;
}

std::optional<std::string> clean_display_name(std::string_view raw) {
  const auto strip_trailing = [](std::string_view s, char c) {
    while (s.ends_with(c)) s.remove_suffix(1);
    return s;
  };
  std::string name(base::text::trim_white_space(strip_trailing(base::text::trim_white_space(raw), ':')));
  for (std::string_view suffix : suffixes) {
    while (base::text::ascii_lower(name).ends_with(suffix)) {
      name = std::string(base::text::trim_white_space(std::string_view(name).substr(0, name.size() - suffix.size())));
      name = std::string(base::text::trim_white_space(strip_trailing(name, ',')));
    }
  }
  const std::vector<std::string_view> words = base::text::split_white_space(name);
  std::string joined;
  for (std::string_view w : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(w);
  }
  if (joined.empty() || base::text::count_chars(joined) > 80 || words.size() > 6) return std::nullopt;
  const std::string l = base::text::ascii_lower(joined);
  if (std::find(not_names.begin(), not_names.end() - 1, l) != not_names.end() - 1) return std::nullopt;
  if (joined.back() == '?' || joined.back() == '.' || joined.back() == '!') return std::nullopt;
  bool letter = false;
  for (std::size_t at = 0; at < joined.size();) {
    const base::text::Scalar sc = base::text::decode(joined, at);
    letter = letter || u_hasBinaryProperty(static_cast<UChar32>(sc.value), UCHAR_ALPHABETIC);
    at += sc.size;
  }
  if (!letter) return std::nullopt;
  return joined;
}

ActiveSpeakerEvent ActiveSpeakerTracker::close(const Observation& key, std::uint64_t start, std::uint64_t last_seen,
                                               std::uint64_t now) const {
  std::uint64_t end = std::clamp(now, last_seen, last_seen + hold_ms_);
  end = std::max(end, start + 1);
  return ActiveSpeakerEvent{start, end, key.first, key.second, app_};
}

std::vector<ActiveSpeakerEvent> ActiveSpeakerTracker::observe(std::uint64_t now_ms,
                                                              const std::vector<Observation>& observations) {
  const std::set<Observation> current(observations.begin(), observations.end());
  std::vector<ActiveSpeakerEvent> out;
  for (auto it = active_.begin(); it != active_.end();) {
    if (current.contains(it->first)) {
      ++it;
      continue;
    }
    out.push_back(close(it->first, it->second.first, it->second.second, now_ms));
    it = active_.erase(it);
  }
  for (const Observation& o : current) {
    auto [it, fresh] = active_.try_emplace(o, now_ms, now_ms);
    if (!fresh) it->second.second = now_ms;
  }
  return out;
}

std::vector<ActiveSpeakerEvent> ActiveSpeakerTracker::finish(std::uint64_t now_ms) {
  std::vector<ActiveSpeakerEvent> out;
  for (const auto& [key, span] : active_) out.push_back(close(key, span.first, span.second, now_ms));
  active_.clear();
  return out;
}

}  // namespace orvane::speakers::active_speaker
