// Ctrl-C, the termination signal and a hang-up for the command-line program. SIGINT,
// SIGTERM and SIGHUP are blocked in the main thread before any other thread starts, so
// every thread inherits the block and one dedicated thread takes them with sigwait: a
// handler never runs inside whatever code the signal happened to interrupt. A signal
// the process started with ignored (`nohup`, `trap '' HUP`, a background job's Ctrl-C)
// is left ignored and is never taken, whatever command runs. Until a command installs a
// stop handler, each taken signal ends the process as it would by default; once one is,
// each asks that command to stop as its Ctrl-C does.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "orvane/base/io_error.hpp"

namespace orvane::base::interrupt {

// Blocks SIGINT, SIGTERM and SIGHUP, those not ignored at the call, in the calling
// thread and starts the one thread that takes them. Call once, from the main thread,
// before any other thread exists.
std::expected<void, IoError> start();

// A recording's stop: the first Ctrl-C, SIGTERM or SIGHUP writes "\n<message>\n" to
// standard error and sets the flag, so a logout, a shutdown or a closed terminal ends
// the recording as `pellum stop` does. A Ctrl-C that arrives while the flag is already
// set writes "\nForce quit.\n" and ends the process at once with status 1, skipping
// every destructor and exit handler; a SIGTERM or SIGHUP then changes nothing (a closed
// terminal hangs up more than once).
std::expected<void, IoError> install_stop_handler(std::shared_ptr<std::atomic<bool>> stop, std::string message);

// The folder watcher's Ctrl-C, SIGTERM and SIGHUP. The first writes
// "\nStopping watcher...\n" and sets the flag: the watcher finishes the file in
// hand, then returns and releases its own lock, so no note is written twice and no audio
// is left behind for a second note. A Ctrl-C that arrives while the flag is set writes
// "\nForce quit.\n", removes `lock` only while it still names this process (another
// watcher may own it by then), and ends the process at once with status 1; a SIGTERM
// or SIGHUP then changes nothing.
std::expected<void, IoError> install_watch_stop_handler(std::shared_ptr<std::atomic<bool>> stop,
                                                        std::filesystem::path lock);

// Removes `path` when the process ends by Ctrl-C, SIGTERM or SIGHUP, if the file still
// begins with this process's id (alone or on a first line of its own): a file that holds
// a secret for as long as its owner runs (the dashboard's address and token) is gone
// with it. One such file per process; a later call replaces it. The process still ends
// by the signal.
std::expected<void, IoError> remove_at_signal_end(const std::filesystem::path& path);

// In a forked child before exec: masks and ignored signals survive exec, so the program
// started gets an empty mask and the default action of every signal back.
void reset_for_exec();

}  // namespace orvane::base::interrupt
