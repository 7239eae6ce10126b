// The set-up's bounded children.
#include "child_runs.hpp"

#include "orvane/storage/bounded_child.hpp"

namespace orvane::desktop_setup::cli_setup {

namespace bc = storage::bounded_child;

ChildRun run_bounded(const std::string& program, const std::vector<std::string>& arguments,
                     std::chrono::milliseconds budget) {
  bc::BoundedCommand command(program);
  command.args(arguments);
  auto ran = std::move(command).run(nullptr, bc::StdoutPolicy::Capture{1 << 20},
                                    {.stderr_tail_bytes = 4096, .wall_clock = budget}, false);
  ChildRun run;
  if (!ran) return run;
  run.started = true;
  run.timed_out = ran->timed_out;
  run.exit_code = ran->exit_code().value_or(-1);
  run.out = std::move(ran->stdout_bytes);
  return run;
}

}  // namespace orvane::desktop_setup::cli_setup
