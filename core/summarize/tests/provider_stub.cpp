#include "provider_stub.hpp"

#include <httplib.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <condition_variable>
#include <optional>
#include <thread>

namespace orvane::test_support {

struct ProviderStub::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string host;
  mutable std::mutex lock;
  std::deque<StubAnswer> script;
  std::optional<StubAnswer> always;
  std::vector<StubRequest> seen;
  std::condition_variable wake;
  bool stopping = false;

  // False when the stub stops first.
  bool pause(std::chrono::milliseconds length) {
    std::unique_lock guard(lock);
    return !wake.wait_for(guard, length, [this] { return stopping; });
  }
};

namespace {

void stream_pieces(ProviderStub::State* s, const StubAnswer& next, httplib::Response& res) {
  auto answer = std::make_shared<StubAnswer>(next);
  res.set_chunked_content_provider("application/x-ndjson", [s, answer](std::size_t, httplib::DataSink& sink) {
    for (const auto& piece : answer->pieces) {
      if (piece.pause.count() > 0 && !s->pause(piece.pause)) return false;
      if (!sink.write(piece.text.data(), piece.text.size())) return false;
    }
    while (answer->endless) {
      if (!sink.is_writable() || !s->pause(std::chrono::milliseconds(0))) return false;
      if (!sink.write(answer->endless->data(), answer->endless->size())) return false;
    }
    sink.done();
    return true;
  });
}

}  // namespace

StubAnswer StubAnswer::json_lines(const std::vector<nlohmann::json>& values, std::chrono::milliseconds pause) {
  StubAnswer answer{200, ""};
  for (const auto& value : values) answer.pieces.push_back({pause, value.dump() + "\n"});
  return answer;
}

std::string StubRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

ProviderStub::ProviderStub(std::string host) : state_(std::make_shared<State>()) {
  state_->host = host;
  State* s = state_.get();
  const auto handler = [s](const httplib::Request& req, httplib::Response& res) {
    StubAnswer next{500, R"({"error":{"message":"stub has no scripted answer"}})"};
    {
      const std::lock_guard guard(s->lock);
      StubRequest seen{req.path, {}, req.body};
      for (const auto& [key, value] : req.headers) seen.headers[key] = value;
      s->seen.push_back(std::move(seen));
      if (!s->script.empty()) {
        next = std::move(s->script.front());
        s->script.pop_front();
      } else if (s->always) {
        next = *s->always;
      }
    }
    if (next.delay.count() > 0 && !s->pause(next.delay)) return;
    res.status = next.status;
    for (const auto& [key, value] : next.headers) res.set_header(key, value);
    if (!next.pieces.empty() || next.endless) {
      stream_pieces(s, next, res);
      return;
    }
    if (!next.close_early) {
      res.set_content(next.body, "application/json");
      return;
    }
    auto body = std::make_shared<std::string>(next.body);
    res.set_content_provider(body->size(), "application/json",
                             [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0) return false;
                               sink.write(body->data(), body->size() / 2);
                               return false;
                             });
  };
  s->server.Post(".*", handler);
  s->server.Get(".*", handler);
  s->port = s->server.bind_to_any_port(s->host);
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
  while (!s->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ProviderStub::~ProviderStub() {
  {
    const std::lock_guard guard(state_->lock);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string ProviderStub::url() const { return "http://" + state_->host + ":" + std::to_string(state_->port); }

void ProviderStub::answer(StubAnswer next) {
  const std::lock_guard guard(state_->lock);
  state_->script.push_back(std::move(next));
}

void ProviderStub::answer_always(StubAnswer every) {
  const std::lock_guard guard(state_->lock);
  state_->always = std::move(every);
}

std::vector<StubRequest> ProviderStub::requests() const {
  const std::lock_guard guard(state_->lock);
  return state_->seen;
}

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace orvane::test_support
