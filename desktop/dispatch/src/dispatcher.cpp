// Dispatch of one call: match, grants, body, mode, answer.
#include "orvane/desktop_dispatch/dispatcher.hpp"

#include <fmt/core.h>
#include <spdlog/spdlog.h>

#include "orvane/base/diag.hpp"

namespace orvane::desktop_dispatch {

namespace {

Answer run_body(const Body& body, const Request& request, const Managed& managed) {
  const Invoke in{request.name, request.payload, request.label, managed};
  try {
    return body(in);
  } catch (const std::exception& e) {
    return failure_text(fmt::format("Command {} failed: {}", request.name, e.what()));
  }
}

}  // namespace

bool Dispatcher::dispatch(Request& request) {
  const auto index = command_index(request.name);
  if (!index) return false;
  Request taken = std::move(request);

  if (!grants_.allows(taken.label, *index)) {
    // The name is a table name and the label the receiving window's own: both ours.
    base::diag::logger("orvane_desktop::dispatch")->warn("window {} may not invoke {}", taken.label, taken.name);
    taken.responder.send(failure_text(fmt::format("Command {} is not allowed in this window", taken.name)));
    return true;
  }
  const Body* body = rows_.body(*index);
  if (body == nullptr) {
    taken.responder.send(failure_text(fmt::format("Command {} is not bound in this program", taken.name)));
    return true;
  }
  if (command_table()[*index].mode == Mode::sync) {
    taken.responder.send(run_body(*body, taken, managed_));
    return true;
  }
  // A task reads its arguments there too, so its argument errors also come from the task.
  runtime_.spawn([body, &managed = managed_, &runtime = runtime_, request = std::move(taken)]() mutable {
    Answer answer = run_body(*body, request, managed);
    runtime.post([responder = std::move(request.responder), answer = std::move(answer)]() mutable {
      responder.send(std::move(answer));
    });
  });
  return true;
}

void Dispatcher::invoke(Request request) {
  if (dispatch(request)) return;
  request.responder.send(failure_text(fmt::format("Command {} not found", request.name)));
}

}  // namespace orvane::desktop_dispatch
