// build_app_context, the grant check and the opener's pattern.
#include "orvane/desktop_assets/app_context.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <tuple>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "orvane/base/text/pattern.hpp"
#include "orvane/desktop_assets/serve.hpp"

#ifndef PELLUM_UPDATE_ENDPOINT
#define PELLUM_UPDATE_ENDPOINT ""
#endif
#ifndef PELLUM_UPDATE_PUBKEY
#define PELLUM_UPDATE_PUBKEY ""
#endif
#ifndef PELLUM_WEBSITE
#define PELLUM_WEBSITE ""
#endif

namespace orvane::desktop_assets {

namespace {

struct Area {
  std::string_view name;
  std::vector<std::string_view> operations;
};

// The shell's default core set, then what the program adds: closing and dragging a
// window, and the login item, dialogs, shortcuts, notifications, opener and updater.
// Nothing here moves, resizes, shows, hides or restacks a window: pages ask the
// program for that through its own commands.
const std::vector<Area>& granted_areas() {
  static const std::vector<Area> areas = {
      {"app",
       {"name", "version", "identifier", "bundle-type", "shell-version", "supports-multiple-windows",
        "register-listener", "remove-listener"}},
      {"event", {"listen", "unlisten", "emit", "emit-to"}},
      {"image", {"new", "from-bytes", "from-path", "rgba", "size"}},
      {"menu",
       {"new",
        "create-default",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove-at",
        "items",
        "get",
        "popup",
        "text",
        "set-text",
        "is-enabled",
        "set-enabled",
        "is-checked",
        "set-checked",
        "set-accelerator",
        "set-icon",
        "set-as-app-menu",
        "set-as-window-menu",
        "set-as-help-menu",
        "set-as-windows-menu"}},
      {"path", {"resolve-directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is-absolute"}},
      {"resources", {"close"}},
      {"tray",
       {"new", "get-by-id", "remove-by-id", "set-icon", "set-icon-as-template", "set-icon-with-template", "set-menu",
        "set-tooltip", "set-title", "set-visible", "set-temporary-icon-directory", "set-show-menu-on-left-click"}},
      {"webview", {"list", "position", "size", "toggle-devtools"}},
      {"window",
       {"list",
        "scale-factor",
        "inner-position",
        "outer-position",
        "inner-size",
        "outer-size",
        "is-fullscreen",
        "is-minimized",
        "is-maximized",
        "is-focused",
        "is-decorated",
        "is-resizable",
        "is-maximizable",
        "is-minimizable",
        "is-closable",
        "is-visible",
        "is-enabled",
        "is-always-on-top",
        "title",
        "theme",
        "current-monitor",
        "primary-monitor",
        "monitor-from-point",
        "available-monitors",
        "cursor-position",
        "activity-name",
        "scene-identifier",
        "toggle-maximize",
        "close",
        "start-dragging"}},
      {"login-item", {"enable", "disable", "is-enabled"}},
      {"dialog", {"message", "open", "save"}},
      {"global-shortcut", {"register", "unregister"}},
      {"notification",
       {"notify", "show", "batch", "cancel", "is-permission-granted", "request-permission", "check-permissions",
        "permission-state", "get-pending", "get-active", "remove-active", "register-action-types", "register-listener",
        "create-channel", "delete-channel", "list-channels"}},
      {"opener", {"open"}},
      {"updater", {"check", "download", "install", "download-and-install"}},
  };
  return areas;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  auto number = [&](std::uint64_t& out) {
    std::size_t n = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
    if (n == 0 || n > 19 || (n > 1 && text[0] == '0')) return false;
    out = std::strtoull(std::string(text.substr(0, n)).c_str(), nullptr, 10);
    text.remove_prefix(n);
    return true;
  };
  auto dot = [&] {
    if (!text.starts_with('.')) return false;
    text.remove_prefix(1);
    return true;
  };
  auto identifiers = [](std::string_view s) {
    if (s.empty() || s.starts_with('.') || s.ends_with('.') || s.find("..") != std::string_view::npos) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; });
  };
  if (!number(v.major) || !dot() || !number(v.minor) || !dot() || !number(v.patch)) return std::nullopt;
  const std::size_t plus = text.find('+');
  std::string_view build = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
  text = text.substr(0, plus);
  if (plus != std::string_view::npos && !identifiers(build)) return std::nullopt;
  if (!text.empty()) {
    if (!text.starts_with('-') || !identifiers(text.substr(1))) return std::nullopt;
    v.pre = std::string(text.substr(1));
    // A numeric pre-release identifier has no leading zero: "rc.01" would otherwise
    // order as "rc.1" while being a different text.
    for (std::string_view rest = v.pre; !rest.empty();) {
      const std::size_t end = std::min(rest.find('.'), rest.size());
      const std::string_view id = rest.substr(0, end);
      if (id.size() > 1 && id[0] == '0' &&
          std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      rest.remove_prefix(std::min(end + 1, rest.size()));
    }
  }
  v.build = std::string(build);
  return v;
}

namespace {

std::vector<std::string_view> dotted(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t dot = text.find('.');
    out.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::strong_ordering identifier_order(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  if (na) {
    // As numbers of any length: without leading zeros the longer is the larger.
    while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() <=> b.size();
  }
  return a.compare(b) <=> 0;
}

std::strong_ordering identifiers_order(std::string_view a, std::string_view b) {
  const auto x = dotted(a), y = dotted(b);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i)
    if (const auto o = identifier_order(x[i], y[i]); o != 0) return o;
  return x.size() <=> y.size();
}

}  // namespace

std::strong_ordering semver_order(const SemVer& a, const SemVer& b) {
  if (const auto o = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); o != 0) return o;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (const auto o = identifiers_order(a.pre, b.pre); o != 0) return o;
  return identifiers_order(a.build, b.build);
}

std::string plugin_settings_json(const Settings& settings) {
  nlohmann::ordered_json out;
  out["shell"]["open"] = settings.shell.open;
  out["updater"]["endpoints"] = settings.updater.endpoints;
  out["updater"]["pubkey"] = settings.updater.pubkey;
  return out.dump();
}

bool is_granted(const CapabilityGrants& grants, std::string_view operation, std::string_view window_label) {
  return std::any_of(grants.grants.begin(), grants.grants.end(), [&](const Grant& g) {
    return g.operation == operation && (g.window_pattern == "*" || g.window_pattern == window_label);
  });
}

bool open_target_allowed(std::string_view target) {
  // The pattern itself, Unicode-aware as the shell's own matcher is: \w takes letters
  // of every script, and text that is not UTF-8 matches nothing.
  static const base::text::Pattern pattern(open_pattern);
  return pattern.matches(target);
}

AppContext build_app_context(const AssetTable& assets, Flavour flavour) {
  AppContext ctx;
  Settings& s = ctx.settings;
  s.identifier = flavour == Flavour::development ? "com.pellum.desktop.dev" : "com.pellum.desktop";
  s.version = PELLUM_VERSION;
  s.product_name = "Pellum";
  s.bundle_icons = {"icons/pellum.icns", "icons/icon.ico", "icons/app-icon.png"};
  s.external_programs = {"bin/micprobe",
                         "bin/sysrec",
                         "bin/calsnap",
                         "bin/pellum",
                         "bin/orvane-graph-worker",
                         "bin/orvane-apple-speech-worker"};
  s.minimum_system_version = "14.0";
  s.shell.open = true;
  if (std::string_view endpoint = PELLUM_UPDATE_ENDPOINT; !endpoint.empty()) s.updater.endpoints.emplace_back(endpoint);
  s.updater.pubkey = PELLUM_UPDATE_PUBKEY;
  s.website = PELLUM_WEBSITE;

  auto version = parse_semver(s.version);
  if (!version) {
    // Fixed at build time: a version that does not parse is a broken build.
    fmt::print(stderr, "the program's version {} is not a semantic version\n", s.version);
    std::abort();
  }
  ctx.grants.capability = "application";
  for (const Area& area : granted_areas())
    for (std::string_view op : area.operations) ctx.grants.grants.push_back({fmt::format("{}:{}", area.name, op), "*"});

  ctx.package = {
      s.product_name, *version, {}, "Orvane \u2014 a menu-bar recorder for meetings, calls and memos", "orvane-app"};
  ctx.default_icon.width = assets.icon_width();
  ctx.default_icon.height = assets.icon_height();
  auto pixels = assets.icon_pixels();
  if (!pixels) {
    // Verified when the program was built: an icon that does not decompress is a broken build.
    fmt::print(stderr, "the embedded window icon does not decompress\n");
    std::abort();
  }
  ctx.default_icon.rgba = std::move(*pixels);
  ctx.assets = &assets;
  ctx.script_digests.assign(assets.script_digests().begin(), assets.script_digests().end());
  // The policy is served, not "none": pages show other people's text (invites,
  // transcripts, model answers), so only the embedded scripts may run.
  s.content_security_policy = content_security_policy(assets.script_digests());
  ctx.global_scripts = {"core",         "login-item", "dialog",  "global-shortcut",
                        "notification", "opener",     "updater", "window-state"};
  return ctx;
}

}  // namespace orvane::desktop_assets
