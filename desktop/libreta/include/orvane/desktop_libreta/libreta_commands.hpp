// The libreta's commands: the page and the main window open, show, fold and close it,
// read what it shows, pin it, remember its size and grow it to its finished size.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>

#include "orvane/base/error.hpp"
#include "orvane/base/json/record.hpp"
#include "orvane/desktop_dispatch/rows.hpp"
#include "orvane/desktop_libreta/libreta_window.hpp"

namespace orvane::desktop_libreta::commands {

// {open, path, kind, folded}
json::Json libreta_state_answer(const desktop_state::Shell* shell);

// Keeps an open window above others as asked, then saves the choice into a settings
// file that reads (a malformed one is refused and left as it is).
std::expected<void, UserError> set_libreta_pinned(desktop_state::Shell* shell, const desktop_state::Settings& settings,
                                                  bool pinned);
// The open window's content size in whole points, saved as the finished size or the
// size a new libreta opens at.
std::expected<void, UserError> remember_libreta_size(const desktop_state::Shell& shell,
                                                     const desktop_state::Settings& settings, bool finished);
// Grows the open window to its finished size, never shorter than it is, within its
// display's work area.
std::expected<void, UserError> finish_libreta(desktop_state::Shell& shell, const desktop_state::Settings& settings);

}  // namespace orvane::desktop_libreta::commands

namespace orvane::desktop_libreta {

struct LibretaRowServices {
  // Null while no loop runs: the posted commands then do nothing.
  std::function<desktop_state::Shell*()> shell;
  std::shared_ptr<desktop_state::AppState> state;
  commands::LibretaServices libreta;
};

void bind_libreta_rows(desktop_dispatch::Rows& rows, const LibretaRowServices& services);

}  // namespace orvane::desktop_libreta
