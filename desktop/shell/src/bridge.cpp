// The page bridge's rules: policy text, the page script, messages and their checks.
#include "bridge.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

namespace orvane::desktop_shell {

namespace {

// The page script. `@KEY@` and `@LABEL@` are replaced with JSON strings. The key lives
// only in this closure: the delivery hook has a fixed name and takes the key as its
// first argument, so no name or value a page script can read spells it. The script runs
// before the page's own, so the functions it holds (postMessage, the JSON pair) are the
// originals a page script cannot replace later to see the key go by, and a message is a
// literal (no inherited setter sees its fields).
constexpr std::string_view script_template = R"js((() => {
  'use strict';
  const key = @KEY@;
  const label = @LABEL@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.pellum;
  if (!port || window.pellumShell) return;
  const post = port.postMessage.bind(port);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const send = (message) =>
    post(stringify({ __proto__: null, ...message, key })).then((reply) => {
      const answer = parse(reply);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  const toPayload = (payload) => {
    if (payload instanceof ArrayBuffer) return { bytes: Array.from(new Uint8Array(payload)) };
    if (ArrayBuffer.isView(payload)) {
      return { bytes: Array.from(new Uint8Array(payload.buffer, payload.byteOffset, payload.byteLength)) };
    }
    return { payload: payload === undefined ? null : payload };
  };
  const listeners = new Map();
  let nextId = 1;
  const listen = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function') throw new TypeError('listen(event, handler)');
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return () => { const set = listeners.get(event); if (set) set.delete(id); };
  };
  const once = (event, handler) => {
    const stop = listen(event, (e) => { stop(); handler(e); });
    return stop;
  };
  Object.defineProperty(window, '__pellumDeliver', {
    value: (from, event, payload) => {
      if (from !== key) return;
      const set = listeners.get(event);
      if (!set) return;
      for (const [id, handler] of [...set]) {
        try { handler({ event, id, payload }); } catch (e) { console.error(e); }
      }
    },
    enumerable: false, writable: false, configurable: false,
  });
  const operation = (name, args) => send({ kind: 'operation', name, payload: args === undefined ? null : args });
  const op = (name) => (args) => operation(name, args);
  const shell = {
    invoke: (name, payload) => send(Object.assign({ kind: 'invoke', name }, toPayload(payload))),
    listen,
    once,
    emit: (event, payload) => send({ kind: 'emit', name: event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      send({ kind: 'emit', name: event, target, payload: payload === undefined ? null : payload }),
    operation,
    window: Object.freeze({
      label,
      close: op('window.close'),
      startDragging: op('window.start_dragging'),
      title: op('window.title'),
      isVisible: op('window.is_visible'),
      isFocused: op('window.is_focused'),
      isMinimized: op('window.is_minimized'),
      isMaximized: op('window.is_maximized'),
      scaleFactor: op('window.scale_factor'),
      innerSize: op('window.inner_size'),
      all: op('window.list'),
    }),
    app: Object.freeze({
      name: op('app.name'),
      version: op('app.version'),
      identifier: op('app.identifier'),
    }),
    dialog: Object.freeze({
      message: op('dialog.message'),
      ask: op('dialog.message'),
      confirm: op('dialog.message'),
      open: op('dialog.open'),
      save: op('dialog.save'),
    }),
    opener: Object.freeze({
      open: (target) => operation('opener.open', { target }),
      openPath: (path) => operation('opener.open_path', { path }),
    }),
  };
  Object.defineProperty(window, 'pellumShell', {
    value: Object.freeze(shell), enumerable: true, writable: false, configurable: false,
  });
})();
)js";

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

}  // namespace

std::optional<std::string> page_key(std::string_view uri) {
  if (!uri.starts_with(page_origin)) return std::nullopt;
  std::string_view key = uri.substr(page_origin.size());
  key = key.substr(0, key.find_first_of("?#"));
  if (key.empty()) return std::nullopt;
  // A key is a plain relative path: no empty, "." or ".." segment, no backslash or
  // percent escape that could spell one.
  if (key.find_first_of("\\%") != std::string_view::npos) return std::nullopt;
  for (std::size_t start = 0;;) {
    const std::size_t end = key.find('/', start);
    const std::string_view segment = key.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::string(key);
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string random_key() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // getrandom only fails before the pool is ready or on a kernel without it; a
    // predictable key would defeat the check, so there is no fallback.
    if (n < 0) throw std::runtime_error("no random source for the page key");
    got += static_cast<std::size_t>(n);
  }
  std::string key;
  for (const unsigned char b : bytes) key += fmt::format("{:02x}", b);
  return key;
}

std::string shell_script(std::string_view key, std::string_view label) {
  std::string text(script_template);
  replace_all(text, "@KEY@", nlohmann::json(std::string(key)).dump());
  replace_all(text, "@LABEL@", nlohmann::json(std::string(label)).dump());
  return text;
}

std::expected<void, std::string> check_sender(const desktop_dispatch::Grants& grants, std::string_view label,
                                              std::string_view view_uri, std::string_view message_key,
                                              std::string_view launch_key) {
  const auto page = page_key(view_uri);
  if (!page || !grants.shows(label, *page))
    return std::unexpected(fmt::format("a message from a page window {} does not show", label));
  // Both are 32 characters when right; compared in full either way.
  if (message_key.size() != launch_key.size()) return std::unexpected("a message without the page key");
  unsigned char diff = 0;
  for (std::size_t i = 0; i < launch_key.size(); ++i)
    diff |= static_cast<unsigned char>(message_key[i] ^ launch_key[i]);
  if (diff != 0) return std::unexpected("a message without the page key");
  return {};
}

std::string reply_text(const desktop_dispatch::Answer& answer) {
  return fmt::format("{{\"ok\":{},\"value\":{}}}", answer.ok ? "true" : "false", answer.json);
}

std::string delivery_script(std::string_view key, std::string_view event, std::string_view payload_json) {
  // The payload was checked as JSON and JSON text is a script expression; the name is
  // written as a string literal.
  return fmt::format("(() => {{ const d = window.__pellumDeliver; if (d) d({}, {}, {}); }})();",
                     nlohmann::json(std::string(key)).dump(), nlohmann::json(std::string(event)).dump(), payload_json);
}

}  // namespace orvane::desktop_shell
