// The call prompt and the room offers as the running program reaches them, for call
// detection's loop: its `offer_call_prompt`, `retire_call_prompt` and
// `withdraw_call_prompt` call the prompt over `program_prompt_host`, and its
// `room_offer_pass` (with the pass's settings), `room_tracked` and `forget_room` the one
// `program_room_offers`.
#pragma once

#include <memory>

#include "orvane/desktop_call_prompts/room_offer.hpp"
#include "services.hpp"
#include "started_app.hpp"

namespace orvane::desktop_app {

desktop_call_prompts::call_detect::PromptHost program_prompt_host(const ShellAccess& shell, const StartedApp& app);

// Offers from the front browser tab are none on this platform (its address cannot be
// read: the front tab answers so); a withdrawal, the reminder's room and the calendar
// lookup work as elsewhere.
desktop_call_prompts::call_detect::RoomOfferServices program_room_offer_services(const ShellAccess& shell,
                                                                                 const StartedApp& app);
std::shared_ptr<desktop_call_prompts::call_detect::RoomOffers> program_room_offers(const ShellAccess& shell,
                                                                                   const StartedApp& app);

}  // namespace orvane::desktop_app
