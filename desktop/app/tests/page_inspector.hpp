// The pages of a running program as WebKit's own remote inspector shows them: the
// program started with WEBKIT_INSPECTOR_HTTP_SERVER set lists its pages at that address,
// and each page answers an expression evaluated in it over a WebSocket. A test reads
// what a page draws this way, the DOM as rendered, without any hook of the program's:
// the program is driven as a user drives it, and only read here.
#pragma once

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::desktop_app::testing {

// A loopback port nothing listens on now, for the inspector to take.
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// One page the inspector lists: its address ("pellum-ui://app/index.html") and the
// path of its socket ("/socket/1/3/WebPage").
struct InspectedPage {
  std::string url;
  std::string socket;
};

class PageInspector {
 public:
  explicit PageInspector(int port) : port_(port), context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    // No proxy resolver: the default one reads the desktop's proxy settings through
    // dconf, which joins the session bus on a connection that ends this process with
    // SIGTERM when that bus closes. Only loopback is asked here.
    session_ = soup_session_new_with_options("proxy-resolver", nullptr, "timeout", 30, nullptr);
    g_main_context_pop_thread_default(context_);
  }
  ~PageInspector() {
    g_object_unref(session_);
    g_main_context_unref(context_);
  }
  PageInspector(const PageInspector&) = delete;
  PageInspector& operator=(const PageInspector&) = delete;

  // What the program is to be started with.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The pages listed now; none while the program has not started its server.
  std::vector<InspectedPage> pages() const {
    std::vector<InspectedPage> found;
    const std::string listing = fetch("/");
    // The listing is WebKit's page: a target's address in its "targeturl" element, then
    // the button that opens its socket.
    const std::string url_mark = "class=\"targeturl\">", socket_mark = "/socket/";
    for (std::size_t at = listing.find(url_mark); at != std::string::npos; at = listing.find(url_mark, at)) {
      at += url_mark.size();
      const std::size_t url_end = listing.find('<', at);
      const std::size_t socket = listing.find(socket_mark, url_end);
      if (url_end == std::string::npos || socket == std::string::npos) break;
      const std::size_t socket_end = listing.find_first_of("'\"", socket);
      found.push_back({listing.substr(at, url_end - at), listing.substr(socket, socket_end - socket)});
    }
    return found;
  }

  // The last page listed whose path ends with `page` ("index.html"), whatever query
  // follows it.
  std::optional<InspectedPage> page(const std::string& page) const {
    std::optional<InspectedPage> last;
    for (const auto& listed : pages())
      if (listed.url.substr(0, listed.url.find_first_of("?#")).ends_with("/" + page)) last = listed;
    return last;
  }

  // The value of `expression` evaluated in `page` (JSON that survives the trip); none
  // when the page did not answer within `limit`, or threw.
  std::optional<nlohmann::json> evaluate(const InspectedPage& page, const std::string& expression,
                                         std::chrono::seconds limit = std::chrono::seconds(30)) const {
    Exchange exchange;
    exchange.expression = expression;
    g_main_context_push_thread_default(context_);
    const std::string uri = "ws://" + address() + page.socket;
    SoupMessage* message = soup_message_new("GET", uri.c_str());
    if (message != nullptr) {
      soup_session_websocket_connect_async(session_, message, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
                                           &PageInspector::connected, &exchange);
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (!exchange.done && std::chrono::steady_clock::now() < deadline)
        if (!g_main_context_iteration(context_, FALSE)) g_usleep(2000);
      g_object_unref(message);
    }
    if (exchange.connection != nullptr) {
      g_signal_handlers_disconnect_by_data(exchange.connection, &exchange);
      if (soup_websocket_connection_get_state(exchange.connection) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(exchange.connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
      // The close handshake is the page's to answer; a few rounds let it.
      for (int i = 0; i < 50 && soup_websocket_connection_get_state(exchange.connection) != SOUP_WEBSOCKET_STATE_CLOSED; ++i)
        if (!g_main_context_iteration(context_, FALSE)) g_usleep(2000);
      g_object_unref(exchange.connection);
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
    return exchange.value;
  }

 private:
  // One evaluation's state, shared with the callbacks.
  struct Exchange {
    std::string expression;
    SoupWebsocketConnection* connection = nullptr;
    bool done = false;
    std::optional<nlohmann::json> value;
  };

  std::string fetch(const std::string& path) const {
    g_main_context_push_thread_default(context_);
    const std::string uri = "http://" + address() + path;
    std::string body;
    if (SoupMessage* message = soup_message_new("GET", uri.c_str())) {
      if (GBytes* bytes = soup_session_send_and_read(session_, message, nullptr, nullptr)) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        if (soup_message_get_status(message) == SOUP_STATUS_OK) body.assign(data, size);
        g_bytes_unref(bytes);
      }
      g_object_unref(message);
    }
    g_main_context_pop_thread_default(context_);
    return body;
  }

  static void connected(GObject* session, GAsyncResult* result, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    exchange->connection = soup_session_websocket_connect_finish(SOUP_SESSION(session), result, nullptr);
    if (exchange->connection == nullptr) {
      exchange->done = true;
      return;
    }
    // A page's lines can pass the default limit of 128 KiB.
    soup_websocket_connection_set_max_incoming_payload_size(exchange->connection, 64u << 20);
    g_signal_connect(exchange->connection, "message", G_CALLBACK(&PageInspector::received), exchange);
    g_signal_connect(exchange->connection, "closed", G_CALLBACK(&PageInspector::closed), exchange);
  }

  static void closed(SoupWebsocketConnection*, gpointer data) { static_cast<Exchange*>(data)->done = true; }

  // The page's target introduces itself first; the expression goes to it, and its answer
  // comes back wrapped the same way.
  static void received(SoupWebsocketConnection* connection, gint type, GBytes* bytes, gpointer data) {
    auto* exchange = static_cast<Exchange*>(data);
    if (type != SOUP_WEBSOCKET_DATA_TEXT || exchange->done) return;
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const auto message = nlohmann::json::parse(std::string_view(text, size), nullptr, false);
    if (!message.is_object()) return;
    const std::string method = message.value("method", "");
    if (method == "Target.targetCreated") {
      const nlohmann::json evaluate = {
          {"id", 1},
          {"method", "Runtime.evaluate"},
          {"params", {{"expression", exchange->expression}, {"returnByValue", true}}}};
      const nlohmann::json wrapped = {
          {"id", 1},
          {"method", "Target.sendMessageToTarget"},
          {"params",
           {{"targetId", message["params"]["targetInfo"].value("targetId", "")}, {"message", evaluate.dump()}}}};
      soup_websocket_connection_send_text(connection, wrapped.dump().c_str());
    } else if (method == "Target.dispatchMessageFromTarget") {
      const auto answer = nlohmann::json::parse(message["params"].value("message", ""), nullptr, false);
      if (!answer.is_object() || answer.value("id", 0) != 1) return;
      exchange->done = true;
      const auto& result = answer.contains("result") ? answer["result"] : nlohmann::json();
      if (result.is_object() && !result.value("wasThrown", false) && result.contains("result") &&
          result["result"].contains("value"))
        exchange->value = result["result"]["value"];
    }
  }

  int port_;
  GMainContext* context_;
  SoupSession* session_ = nullptr;
};

}  // namespace orvane::desktop_app::testing
