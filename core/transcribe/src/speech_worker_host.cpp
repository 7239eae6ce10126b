#include "speech_worker_host.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/base/programs.hpp"
#include "orvane/storage/process.hpp"
#include "orvane/transcribe/speech_worker_wire.hpp"


namespace orvane::transcribe::apple_speech_worker {

namespace fs = std::filesystem;
namespace transport = platform::speech_transport;
namespace wire = speech_worker_wire;
using xpc_transport::Dictionary;
using xpc_transport::ErrorObject;
using xpc_transport::Object;

namespace {

std::mutex program_lock;
std::optional<std::optional<fs::path>> program_override;

// One started worker. A reader thread hands each reply to the oldest waiting request
// on the callback queue; when the stream ends it waits for the worker's exit, reaps it,
// fails what still waits and reports the end.
class WorkerConnection final : public xpc_transport::Connection {
 public:
  WorkerConnection(transport::WorkerChannel channel, xpc_transport::CallbackQueue& queue)
      : channel_(std::move(channel)), queue_(queue) {}

  ~WorkerConnection() override {
    {
      std::lock_guard guard(lock_);
      if (!finished_) channel_.kill();  // a worker nobody waits for any more
    }
    if (reader_.joinable()) reader_.join();
  }

  // The peer was checked when the worker started.
  std::optional<int> set_peer_code_signing_requirement(const char*) override { return 0; }

  void set_event_handler(std::function<void(const Object&)> handler) override { handler_ = std::move(handler); }

  void resume() override {
    if (!reader_.joinable()) reader_ = std::thread([this] { read_replies(); });
  }

  void send_with_reply(const Dictionary& request, std::function<void(Object)> reply) override {
    {
      std::lock_guard guard(lock_);
      if (finished_) {
        queue_.post([reply] { reply(ErrorObject::ConnectionInterrupted); });
        return;
      }
      pending_.push_back(std::move(reply));
    }
    // A failed send shows as the end of the stream, which fails the waiting reply.
    std::string bytes = wire::encode(request);
    (void)transport::send_message(channel_.fd(), bytes);
    wire::wipe(bytes);
  }

 private:
  void read_replies() {
    for (;;) {
      auto payload = transport::receive_message(channel_.fd());
      if (!payload) break;
      auto reply = wire::decode(*payload);
      wire::wipe(*payload);
      std::function<void(Object)> waiting;
      {
        std::lock_guard guard(lock_);
        // Garbage or a reply nobody asked for: this worker is not speaking the protocol.
        if (!reply || pending_.empty()) {
          channel_.kill();
          break;
        }
        waiting = std::move(pending_.front());
        pending_.pop_front();
      }
      queue_.post([waiting, r = std::move(*reply)]() mutable { waiting(std::move(r)); });
    }
    channel_.wait_exited();
    std::deque<std::function<void(Object)>> failed;
    {
      std::lock_guard guard(lock_);
      (void)channel_.reap();
      finished_ = true;
      failed.swap(pending_);
    }
    for (auto& waiting : failed) queue_.post([waiting] { waiting(ErrorObject::ConnectionInterrupted); });
    if (handler_) queue_.post([handler = handler_] { handler(ErrorObject::ConnectionInvalid); });
  }

  transport::WorkerChannel channel_;
  xpc_transport::CallbackQueue& queue_;
  std::function<void(const Object&)> handler_;
  std::mutex lock_;
  std::deque<std::function<void(Object)>> pending_;
  bool finished_ = false;
  std::thread reader_;
};

}  // namespace

transport::WorkerTransport& worker_transport() {
  static const auto transport = transport::speech_worker_transport(storage::process::start_worker);
  return *transport;
}

SpeechWorkerHost::SpeechWorkerHost(fs::path program, transport::WorkerTransport& transport)
    : program_(std::move(program)), transport_(transport) {}

std::expected<std::unique_ptr<xpc_transport::Connection>, xpc_transport::XpcError> SpeechWorkerHost::connect(
    std::string_view, xpc_transport::CallbackQueue& queue) {
  auto channel = transport_.start(program_);
  if (!channel) return xpc_transport::xpc_error(channel.error().text());
  return std::make_unique<WorkerConnection>(std::move(*channel), queue);
}

std::optional<std::string> SpeechWorkerHost::executable_path() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return path.native();
}

std::optional<xpc_transport::CodeHash> SpeechWorkerHost::code_directory_hash() { return xpc_transport::CodeHash{}; }

std::int32_t SpeechWorkerHost::validate_bundle(std::int32_t (*)(const char*, const char*, const std::uint8_t*,
                                                                std::size_t),
                                               const char* bundle_path, const char*, const xpc_transport::CodeHash&) {
  if (bundle_path == nullptr || bundle_path[0] != '/' || bundle_path != program_.native()) return EACCES;
  struct stat st {};
  if (::stat(bundle_path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) return EACCES;
  if (st.st_uid != 0 && st.st_uid != ::getuid()) return EACCES;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EACCES;
  return 0;
}

std::optional<fs::path> worker_program() {
  {
    std::lock_guard guard(program_lock);
    if (program_override) return *program_override;
  }
  return base::programs::find(worker_program_name);
}

namespace seam {

ScopedWorkerProgram::ScopedWorkerProgram(std::optional<fs::path> program) {
  std::lock_guard guard(program_lock);
  previous_ = std::exchange(program_override, std::move(program));
}

ScopedWorkerProgram::~ScopedWorkerProgram() {
  std::lock_guard guard(program_lock);
  program_override = std::move(previous_);
}

}  // namespace seam

}  // namespace orvane::transcribe::apple_speech_worker
