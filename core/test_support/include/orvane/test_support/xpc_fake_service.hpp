// Test support: a signed worker service as the authenticated transport sees it, behind
// the platform host interface (orvane/xpc_transport/connection.hpp). By default it is an
// honest service: one process nonce on every reply, "begin" accepted, chunks kept in
// order, "finish" answered with the response length, pulls served, `terminal` on the
// last reply of a session and then its exit, reported as a connection interruption.
// `tamper` changes any one step; replies and events run on the transport's shared
// queue, as the platform runs them. Needs orvane_xpc_transport linked.
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvane/xpc_transport/connection.hpp"

namespace orvane::test_support {

class FakeXpcService : public xpc_transport::ServiceHost {
 public:
  using Dictionary = xpc_transport::Dictionary;
  using Object = xpc_transport::Object;

  // The service's answer to one request.
  struct Step {
    Object reply;
    bool answer = true;             // false: the service never answers
    bool interrupt_before = false;  // the connection reports an interruption first
    bool exit_after = false;        // the service process exits after replying
  };

  // Shared with the connection and the queued replies, which may outlive the session.
  struct State {
    std::mutex lock;
    std::string nonce = std::string(16, '\x5a');
    std::string response = R"({"kind":"x"})";
    std::size_t pull_size = 7;
    bool exit_on_terminal = true;
    std::function<void(const Dictionary& request, Step& step)> tamper;
    // A worker that computes its answer from the input it received, at "finish".
    std::function<std::string(const std::string& received)> answer;
    std::function<void(const Object&)> events;
    std::vector<Dictionary> sent;
    std::string received;
    std::optional<std::string> requirement;
    bool handler_before_resume = false;
    bool resumed = false;
    bool exited = false;
  };

  std::shared_ptr<State> state = std::make_shared<State>();
  std::optional<std::string> connect_error;
  std::optional<int> requirement_answer = 0;  // none: this platform has no requirement call
  std::int32_t seal_answer = 0;
  std::optional<std::string> executable = "/Applications/Pellum.app/Contents/MacOS/Pellum";
  std::optional<xpc_transport::CodeHash> own_hash = xpc_transport::CodeHash{1, 2, 3};
  std::optional<std::string> connected_to;

  // Waits until every reply and event queued so far has run.
  void drain() {
    if (queue_ == nullptr) return;
    std::promise<void> done;
    queue_->post([&] { done.set_value(); });
    done.get_future().wait();
  }
  std::vector<Dictionary> sent() {
    drain();
    std::lock_guard guard(state->lock);
    return state->sent;
  }
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    for (const auto& m : sent()) out.emplace_back(m.string("command").value_or(""));
    return out;
  }

  std::expected<std::unique_ptr<xpc_transport::Connection>, xpc_transport::XpcError> connect(
      std::string_view service_name, xpc_transport::CallbackQueue& queue) override {
    if (connect_error) return xpc_transport::xpc_error(*connect_error);
    connected_to = std::string(service_name);
    queue_ = &queue;
    return std::make_unique<FakeConnection>(state, queue, requirement_answer);
  }
  std::optional<std::string> executable_path() override { return executable; }
  std::optional<xpc_transport::CodeHash> code_directory_hash() override { return own_hash; }
  std::int32_t validate_bundle(std::int32_t (*)(const char*, const char*, const std::uint8_t*, std::size_t),
                               const char*, const char*, const xpc_transport::CodeHash&) override {
    return seal_answer;
  }

  // The honest service's reply to `request`.
  static Step honest(State& s, const Dictionary& request) {
    Dictionary reply;
    reply.set("service_nonce", xpc_transport::Data{s.nonce});
    reply.set("ok", true);
    const std::string command(request.string("command").value_or(""));
    bool terminal = false;
    if (command == "chunk") {
      if (auto data = request.data("data")) s.received += *data;
    } else if (command == "finish") {
      if (s.answer) s.response = s.answer(s.received);
      reply.set("length", static_cast<std::uint64_t>(s.response.size()));
      terminal = s.response.empty();
    } else if (command == "pull") {
      const std::size_t offset = request.u64("offset").value_or(0);
      const std::string piece = s.response.substr(std::min(offset, s.response.size()), s.pull_size);
      reply.set("data", xpc_transport::Data{piece});
      terminal = offset + piece.size() >= s.response.size();
    } else if (command == "abort") {
      terminal = true;
    }
    if (terminal) reply.set("terminal", true);
    return Step{std::move(reply), true, false, terminal && s.exit_on_terminal};
  }

 private:
  class FakeConnection : public xpc_transport::Connection {
   public:
    FakeConnection(std::shared_ptr<State> state, xpc_transport::CallbackQueue& queue, std::optional<int> requirement)
        : state_(std::move(state)), queue_(queue), requirement_(requirement) {}
    std::optional<int> set_peer_code_signing_requirement(const char* requirement) override {
      std::lock_guard guard(state_->lock);
      state_->requirement = requirement;
      return requirement_;
    }
    void set_event_handler(std::function<void(const Object&)> handler) override {
      std::lock_guard guard(state_->lock);
      state_->events = std::move(handler);
      state_->handler_before_resume = !state_->resumed;
    }
    void resume() override {
      std::lock_guard guard(state_->lock);
      state_->resumed = true;
    }
    void send_with_reply(const Dictionary& request, std::function<void(Object)> reply) override {
      {
        std::lock_guard guard(state_->lock);
        state_->sent.push_back(request);
      }
      queue_.post([state = state_, request, reply = std::move(reply)] {
        std::unique_lock guard(state->lock);
        Step step = honest(*state, request);
        if (state->tamper) state->tamper(request, step);
        auto events = state->events;
        if (step.exit_after) state->exited = true;
        guard.unlock();
        const Object interrupted = xpc_transport::ErrorObject::ConnectionInterrupted;
        if (step.interrupt_before && events) events(interrupted);
        if (step.answer) reply(std::move(step.reply));
        if (step.exit_after && events) events(interrupted);
      });
    }

   private:
    std::shared_ptr<State> state_;
    xpc_transport::CallbackQueue& queue_;
    std::optional<int> requirement_;
  };

  xpc_transport::CallbackQueue* queue_ = nullptr;
};

}  // namespace orvane::test_support
