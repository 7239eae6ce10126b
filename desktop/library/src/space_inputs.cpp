// The space change on the record kit, and the row that applies it.
#include "orvane/desktop_library/space_inputs.hpp"

#include "orvane/desktop_dispatch/command.hpp"

namespace orvane::json {

const Record<calendar::meeting_spaces::SpaceUpdate>& RecordOf<calendar::meeting_spaces::SpaceUpdate>::get() {
  using U = calendar::meeting_spaces::SpaceUpdate;
  static const Record<U> r{"SpaceUpdate",
                           {optional("name", &U::name), optional("description", &U::description),
                            optional("color", &U::color), optional("keywords", &U::keywords),
                            optional("people", &U::people)}};
  return r;
}

}  // namespace orvane::json

namespace orvane::desktop_library::space_commands {

void bind_space_update_row(desktop_dispatch::Rows& rows, SpaceCommandServices services) {
  namespace dd = desktop_dispatch;
  namespace ms = calendar::meeting_spaces;
  rows.bind("cmd_spaces_update",
            dd::command(dd::key<std::string>("id"), dd::key<ms::SpaceUpdate>("update"),
                        [services](const std::string& id,
                                   const ms::SpaceUpdate& update) -> std::expected<ms::Space, std::string> {
                          auto space = ms::update_space(services.meetings_dir(), id, update);
                          if (!space) return std::unexpected(std::move(space.error().message));
                          return std::move(*space);
                        }));
}

}  // namespace orvane::desktop_library::space_commands
