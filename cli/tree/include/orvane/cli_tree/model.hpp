// The declaration model of the command tree: commands, their arguments and the rules
// between them, as constant tables. The matcher, the help and error texts and the
// self-checks all read these tables; nothing here parses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::cli_tree {

// How a value is read, and therefore the type of the record field it fills.
enum class Kind : std::uint8_t {
  Flag,   // no value; present means true
  Text,   // UTF-8 text, empty allowed
  Path,   // any non-empty bytes
  OneOf,  // exactly one of `possible`, kept as text
  Bool,   // exactly "true" or "false"
  U64,
  Usize,
  I64,
  I32,
  U16,
  F32,
};

enum Rule : unsigned {
  Required = 1u << 0,
  Repeatable = 1u << 1,
  Hidden = 1u << 2,
  Global = 1u << 3,
  Remaining = 1u << 4,  // a positional list that takes every remaining value
  AnyCase = 1u << 5,    // a possible value matches in any ASCII case and is taken as declared
  Meeting = 1u << 6,    // names a note by the one meeting rule (slug, file name or path)
  // A path the command writes to: a file, or a folder it writes files of its own naming
  // into. The program refuses one that would land on what the user made before the
  // command runs (see `Cli::outputs`).
  Output = 1u << 7,
  OutputFolder = 1u << 8,
};

using Names = std::span<const std::string_view>;

// A text value's own rule, for a value whose handler would otherwise read a mistake as
// "nothing matches": why `word` is refused, or nothing when it is accepted. The reason
// names the accepted forms.
using ValueCheck = std::optional<std::string_view> (*)(std::string_view word);

struct Arg {
  std::string_view id;
  std::string_view long_name{};  // without the dashes; empty for a positional
  char short_name = 0;
  int position = 0;  // 1-based for a positional, 0 for an option or flag
  std::string_view value_name{};
  Kind kind = Kind::Flag;
  std::optional<std::string_view> default_value{};
  Names possible{};
  unsigned rules = 0;
  Names conflicts{};
  Names needs{};  // "requires": the ids that must be given with this one
  std::string_view help{};
  std::string_view long_help{};
  ValueCheck check = nullptr;  // only for Text

  constexpr bool positional() const { return position > 0; }
  constexpr bool takes_value() const { return kind != Kind::Flag; }
  constexpr bool has(Rule rule) const { return (rules & rule) != 0; }

  constexpr Arg with_short(char letter) const { Arg a = *this; a.short_name = letter; return a; }
  constexpr Arg with_default(std::string_view value) const { Arg a = *this; a.default_value = value; return a; }
  constexpr Arg with(Rule rule) const { Arg a = *this; a.rules |= rule; return a; }
  constexpr Arg conflicting(Names ids) const { Arg a = *this; a.conflicts = ids; return a; }
  constexpr Arg needing(Names ids) const { Arg a = *this; a.needs = ids; return a; }
  constexpr Arg with_long_help(std::string_view text) const { Arg a = *this; a.long_help = text; return a; }
  constexpr Arg checked_by(ValueCheck rule) const { Arg a = *this; a.check = rule; return a; }
};

constexpr Arg flag(std::string_view id, std::string_view long_name, std::string_view help) {
  return Arg{.id = id, .long_name = long_name, .kind = Kind::Flag, .help = help};
}

constexpr Arg option(std::string_view id, std::string_view long_name, std::string_view value_name, Kind kind,
                     std::string_view help) {
  return Arg{.id = id, .long_name = long_name, .value_name = value_name, .kind = kind, .help = help};
}

constexpr Arg one_of(std::string_view id, std::string_view long_name, std::string_view value_name, Names values,
                     std::string_view help) {
  return Arg{.id = id, .long_name = long_name, .value_name = value_name, .kind = Kind::OneOf, .possible = values,
             .help = help};
}

constexpr Arg positional(std::string_view id, int position, std::string_view value_name, Kind kind,
                         std::string_view help) {
  return Arg{.id = id, .position = position, .value_name = value_name, .kind = kind, .help = help};
}

enum class Subcommands : std::uint8_t { None, Required, Optional };

struct Command {
  std::string_view name;
  std::string_view about{};
  std::string_view long_about{};
  std::span<const Arg> args{};
  std::span<const Command> subcommands{};
  Subcommands subcommand_rule = Subcommands::None;
  bool hidden = false;
  std::string_view alias{};  // a visible alias, listed beside the name
  // A mode the program enters before parsing (`pellum mcp`): listed and helped like a
  // command, but it has no record and takes no arguments, not even the global ones.
  bool mode = false;
  // Reads every note of the library: each file of it that it leaves out as no note it
  // can read is named, with the fault and how to repair or remove it.
  bool reads_library = false;

  constexpr bool has_subcommands() const { return subcommand_rule != Subcommands::None; }
};

inline constexpr std::string_view bool_values[] = {"true", "false"};

}  // namespace orvane::cli_tree
