// Declarations of the `voice` sub-commands. `delete-all` declares no confirmation
// option; asking is the handler's business.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr Arg enroll_args[] = {
    option("seconds", "seconds", "SECONDS", Kind::U64, "Number of seconds to record").with_default("25"),
};

constexpr Arg remove_args[] = {
    positional("slug", 1, "SLUG", Kind::Text, {}).with(Rule::Required),
};

constexpr Command commands[] = {
    {.name = "enroll", .about = "Teach Pellum your voice from a quality-gated microphone sample", .args = enroll_args},
    {.name = "status", .about = "Show whether you and other people have active voice enrollments"},
    {.name = "list", .about = "List enrolled people, sample counts, and embedding models"},
    {.name = "test", .about = "Record a short probe and compare it with active voice profiles"},
    {.name = "remove", .about = "Revoke every active sample for a person slug", .args = remove_args},
    {.name = "delete-all", .about = "Permanently delete every local voiceprint and meeting embedding sidecar"},
};

}  // namespace

std::span<const Command> voice_subcommands() { return commands; }

}  // namespace orvane::cli_tree
