// Declarations of the `automations` sub-commands: signed meeting.ready webhooks. Several
// options carry no help text; the URL rule and the choice between --last-meeting and
// --meeting are the handler's.
#include "orvane/cli_tree/declarations.hpp"

namespace orvane::cli_tree {

namespace {

constexpr Arg json_only[] = {flag("json", "json", {})};

constexpr Arg add_args[] = {
    option("name", "name", "NAME", Kind::Text, "A name you recognize (e.g. \"Veyo\")").with(Rule::Required),
    option("url", "url", "URL", Kind::Text, "Where to POST (https, or http only for localhost)").with(Rule::Required),
    option("secret_env", "secret-env", "SECRET_ENV", Kind::Text,
           "Sign with the secret in this environment variable instead of one Pellum creates"),
    flag("json", "json", {}),
};

constexpr Arg id_only[] = {positional("id", 1, "ID", Kind::Text, {}).with(Rule::Required)};

constexpr Arg enable_args[] = {
    positional("id", 1, "ID", Kind::Text, {}).with(Rule::Required),
    flag("off", "off", "Turn it off instead"),
};

constexpr Arg conditions_args[] = {
    flag("include_non_meetings", "include-non-meetings", "Send dictations, memos and notes too"),
    option("min_duration_secs", "min-duration-secs", "MIN_DURATION_SECS", Kind::U64,
           "Only meetings at least this long (seconds; 0 = any)"),
    Arg{.id = "calendar_only", .long_name = "calendar-only", .value_name = "CALENDAR_ONLY", .kind = Kind::Bool,
        .possible = bool_values, .help = "Only meetings linked to a calendar event (true/false)"},
    option("match_any", "match-any", "MATCH_ANY", Kind::Text,
           "Only meetings whose people or tags contain one of these (comma-separated; \"\" clears)"),
    Arg{.id = "send_restricted", .long_name = "send-restricted", .value_name = "SEND_RESTRICTED", .kind = Kind::Bool,
        .possible = bool_values, .help = "Also send meetings marked restricted or private (true/false)"},
};

constexpr Arg test_args[] = {
    flag("last_meeting", "last-meeting", "Use the newest finished meeting"),
    option("meeting", "meeting", "MEETING", Kind::Path, "Use this meeting instead: its filename slug, file name or path")
        .with(Rule::Meeting),
    option("webhook", "webhook", "WEBHOOK", Kind::Text, "Only this webhook id"),
    flag("json", "json", {}),
};

constexpr Arg payload_args[] = {
    flag("last_meeting", "last-meeting", {}),
    option("meeting", "meeting", "MEETING", Kind::Path, {}).with(Rule::Meeting),
    flag("sample", "sample", "Print a sample with made-up content"),
};

constexpr Command commands[] = {
    {.name = "list", .about = "List webhooks, their last delivery and the conditions", .args = json_only},
    {.name = "add", .about = "Add a webhook; Pellum creates its signing secret", .args = add_args},
    {.name = "remove", .about = "Remove a webhook and its secret", .args = id_only},
    {.name = "enable", .about = "Turn a webhook on or off", .args = enable_args},
    {.name = "secret", .about = "Print a webhook's signing secret (to paste into the receiver)", .args = id_only},
    {.name = "conditions", .about = "Set the conditions shared by every webhook", .args = conditions_args},
    {.name = "test", .about = "Send a test of a real meeting to the webhooks now", .args = test_args},
    {.name = "payload", .about = "Print the meeting.ready payload for a meeting without sending it",
     .args = payload_args},
};

}  // namespace

std::span<const Command> automations_subcommands() { return commands; }

}  // namespace orvane::cli_tree
