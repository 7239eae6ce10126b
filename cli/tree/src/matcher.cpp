// The matcher walks the words once, left to right. The first help request or error in
// word order ends the walk; missing arguments and sub-commands are judged at the end,
// when every word has had its chance. A word is an option when it starts with "-" and
// is more than "-"; after a lone "--" every word is a positional value.
#include "orvane/cli_tree/matcher.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/utf8.hpp"
#include "orvane/cli_tree/display.hpp"
#include "orvane/cli_tree/help.hpp"
#include "orvane/cli_tree/similar.hpp"
#include "orvane/cli_tree/values.hpp"

#ifndef PELLUM_VERSION
#error "PELLUM_VERSION must come from the build"
#endif
#ifndef PELLUM_REPOSITORY
#error "PELLUM_REPOSITORY must come from the build"
#endif

namespace orvane::cli_tree {

std::string short_version() { return fmt::format("pellum {}\n", PELLUM_VERSION); }
std::string long_version() { return fmt::format("pellum {}\n{}\n", PELLUM_VERSION, PELLUM_REPOSITORY); }
std::string_view version_number() { return PELLUM_VERSION; }

namespace {

constexpr std::string_view invalid_utf8 = "invalid UTF-8 was detected in one or more arguments";

struct Scope {
  const Command* command;
  Matches* matches;
  std::size_t words = 0;  // words given while this command was the current one
  int next_position = 1;
};

bool option_like(std::string_view word) { return word.size() > 1 && word.front() == '-'; }

std::string single_quoted(std::string_view word) { return fmt::format("'{}'", word); }

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + single_quoted(name);
  return out;
}

// "a similar <kind> exists: 'x'" or "some similar <kind>s exist: 'x', 'y'".
std::vector<std::string> similar_tip(std::string_view kind, const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (names.size() == 1) return {fmt::format("a similar {} exists: {}", kind, single_quoted(names.front()))};
  return {fmt::format("some similar {}s exist: {}", kind, quoted_list(names))};
}

class Matcher {
 public:
  Matcher(const Command& root, std::span<const std::string> args, const Places* places)
      : words_(args.empty() ? args : args.subspan(1)),
        path_{program_name(args.empty() ? std::string_view() : std::string_view(args.front())), {&root}, places} {
    root_.command = &root;
    scopes_.push_back({&root, &root_});
  }

  std::expected<Matches, Exit> run() {
    while (at_ < words_.size()) {
      const std::string& word = words_[at_++];
      ++scopes_.back().words;
      std::optional<Exit> stop;
      if (!only_positionals_ && word == "--")
        only_positionals_ = true;
      else if (!only_positionals_ && option_like(word))
        stop = base::text::valid_utf8(word) ? (word[1] == '-' ? long_option(word) : short_cluster(word))
                                      : error(std::string(invalid_utf8));
      else
        stop = plain_word(word);
      if (stop) return std::unexpected(std::move(*stop));
    }
    for (std::size_t depth = 0; depth < scopes_.size(); ++depth)
      if (auto stop = finish(depth)) return std::unexpected(std::move(*stop));
    return std::move(root_);
  }

 private:
  Scope& scope() { return scopes_.back(); }
  const Command& command() { return *scope().command; }

  Exit error(std::string message, std::vector<std::string> details = {}, std::vector<std::string> tips = {}) {
    return usage_error(path_, message, details, tips);
  }

  Exit help(bool long_form) { return Exit{Stream::Out, 0, help_text(path_, long_form)}; }

  // An argument of the current command, or a global one of a command above it; with
  // the scope that keeps its values.
  std::pair<const Arg*, Scope*> find(auto&& matches_arg) {
    for (const Arg& arg : command().args)
      if (!arg.positional() && matches_arg(arg)) return {&arg, &scope()};
    for (std::size_t depth = scopes_.size() - 1; depth-- > 0;)
      for (const Arg& arg : scopes_[depth].command->args)
        if (arg.has(Rule::Global) && matches_arg(arg)) return {&arg, &scopes_[depth]};
    return {nullptr, nullptr};
  }

  std::pair<const Arg*, Scope*> find_long(std::string_view name) {
    return find([&](const Arg& arg) { return arg.long_name == name; });
  }
  std::pair<const Arg*, Scope*> find_short(char letter) {
    return find([&](const Arg& arg) { return arg.short_name == letter; });
  }
  bool at_root() { return scopes_.size() == 1; }

  Exit unexpected(std::string_view shown, std::string_view whole_word, std::vector<std::string> tips = {}) {
    const std::string escaped = escape_controls(shown);
    if (tips.empty() && option_like(whole_word)) {
      const std::string word = escape_controls(whole_word);
      tips.push_back(fmt::format("to pass '{}' as a value, use '-- {}'", word, word));
    }
    return error(fmt::format("unexpected argument '{}' found", escaped), {}, std::move(tips));
  }

  std::vector<std::string> similar_longs(std::string_view name) {
    std::vector<std::string_view> candidates;
    for (const Arg& arg : command().args)
      if (!arg.positional() && !arg.has(Rule::Hidden)) candidates.push_back(arg.long_name);
    for (std::size_t depth = 0; depth + 1 < scopes_.size(); ++depth)
      for (const Arg& arg : scopes_[depth].command->args)
        if (arg.has(Rule::Global)) candidates.push_back(arg.long_name);
    candidates.push_back("help");
    if (at_root()) candidates.push_back("version");
    std::vector<std::string> names = similar_names(name, candidates);
    for (std::string& n : names) n = "--" + n;
    return names;
  }

  std::optional<Exit> long_option(std::string_view word) {
    const std::string_view body = word.substr(2);
    const auto eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    std::optional<std::string> inline_value;
    if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
    const std::string shown = fmt::format("--{}", name);
    if (name == "help" || (name == "version" && at_root())) {
      if (inline_value) return unexpected_value(*inline_value, shown);
      if (name == "help") return help(true);
      return Exit{Stream::Out, 0, long_version()};
    }
    const auto [arg, owner] = find_long(name);
    if (!arg) return unexpected(shown, shown, similar_tip("argument", similar_longs(name)));
    return take(*arg, *owner, std::move(inline_value));
  }

  std::optional<Exit> short_cluster(std::string_view word) {
    for (std::size_t i = 1; i < word.size();) {
      const base::text::Scalar scalar = base::text::decode(word, i);
      const std::string_view letter = word.substr(i, scalar.size);
      const std::string shown = fmt::format("-{}", letter);
      i += scalar.size;
      const bool ascii = letter.size() == 1;
      if (ascii && (letter[0] == 'h' || (letter[0] == 'V' && at_root()))) {
        if (i < word.size() && word[i] == '=') return unexpected_value(word.substr(i + 1), shown);
        if (letter[0] == 'h') return help(false);
        return Exit{Stream::Out, 0, short_version()};
      }
      const auto [arg, owner] = ascii ? find_short(letter[0]) : std::pair<const Arg*, Scope*>{nullptr, nullptr};
      if (!arg) return unexpected(shown, word);
      if (!arg->takes_value()) {
        if (i < word.size() && word[i] == '=') return unexpected_value(word.substr(i + 1), arg_display(*arg));
        if (auto stop = take(*arg, *owner, std::nullopt)) return stop;
        continue;
      }
      std::optional<std::string> value;
      if (i < word.size()) value = std::string(word.substr(word[i] == '=' ? i + 1 : i));
      return take(*arg, *owner, std::move(value));
    }
    return std::nullopt;
  }

  Exit unexpected_value(std::string_view value, std::string_view shown) {
    return error(fmt::format("unexpected value '{}' for '{}' found; no more were expected", escape_controls(value),
                             shown));
  }

  // The word after an option that takes a value, if it is one: a following option
  // means the value is missing, unless that option is unknown, which is reported as
  // the unexpected argument it is ("-1" after --port).
  std::expected<std::string, Exit> next_value(const Arg& arg) {
    const Exit missing = error(fmt::format("a value is required for '{}' but none was supplied", arg_display(arg)));
    if (at_ >= words_.size()) return std::unexpected(missing);
    const std::string& word = words_[at_];
    if (!option_like(word)) {
      ++at_;
      ++scope().words;
      return word;
    }
    if (word == "--" || known_option(word)) return std::unexpected(missing);
    ++at_;
    ++scope().words;
    if (!base::text::valid_utf8(word)) return std::unexpected(error(std::string(invalid_utf8)));
    auto stop = word[1] == '-' ? long_option(word) : short_cluster(word);
    return std::unexpected(stop ? std::move(*stop) : missing);
  }

  bool known_option(std::string_view word) {
    if (word.starts_with("--")) {
      // std::find rather than find(): g++ 12 warns falsely about the memchr behind it.
      std::string_view name = word.substr(2);
      name = std::string_view(name.begin(), std::find(name.begin(), name.end(), '='));
      return name == "help" || (name == "version" && at_root()) || find_long(name).first;
    }
    const char letter = word[1];
    return letter == 'h' || (letter == 'V' && at_root()) || find_short(letter).first;
  }

  // Records one use of an option or flag, with its value if it takes one.
  std::optional<Exit> take(const Arg& arg, Scope& owner, std::optional<std::string> value) {
    if (!arg.takes_value() && value) return unexpected_value(*value, arg_display(arg));
    if (arg.takes_value() && !value) {
      auto next = next_value(arg);
      if (!next) return std::move(next.error());
      value = std::move(*next);
    }
    if (owner.matches->find(arg.id) && !arg.has(Rule::Repeatable))
      return error(fmt::format("the argument '{}' cannot be used multiple times", arg_display(arg)));
    if (arg.takes_value())
      if (auto refused = refuse(arg, *value)) return refused;
    if (arg.has(Rule::AnyCase))
      if (auto declared = possible_value(arg, *value)) value = std::string(*declared);
    if (auto conflict = conflict_with(arg, owner)) return conflict;
    owner.matches->values[arg.id].push_back(arg.takes_value() ? std::move(*value) : std::string("true"));
    return std::nullopt;
  }

  std::optional<Exit> refuse(const Arg& arg, std::string_view value) {
    const auto problem = check_value(arg, value);
    if (!problem) return std::nullopt;
    const std::string head = fmt::format("invalid value '{}' for '{}'", escape_controls(value), arg_display(arg));
    switch (problem->refusal) {
      case Refusal::Empty:
        return error(fmt::format("a value is required for '{}' but none was supplied", arg_display(arg)));
      case Refusal::InvalidUtf8:
        return error(std::string(invalid_utf8));
      case Refusal::Reason:
        return error(fmt::format("{}: {}", head, problem->reason));
      case Refusal::PossibleValues: {
        std::vector<std::string> values(arg.possible.begin(), arg.possible.end());
        std::string list;
        for (const std::string& v : values) list += (list.empty() ? "" : ", ") + v;
        return error(head, {fmt::format("[possible values: {}]", list)},
                     similar_tip("value", similar_names(value, arg.possible)));
      }
    }
    return std::nullopt;
  }

  std::optional<Exit> conflict_with(const Arg& arg, const Scope& owner) {
    for (const Arg& other : owner.command->args) {
      if (&other == &arg || !owner.matches->find(other.id)) continue;
      const bool declared = std::ranges::find(arg.conflicts, other.id) != arg.conflicts.end() ||
                            std::ranges::find(other.conflicts, arg.id) != other.conflicts.end();
      if (declared)
        return error(fmt::format("the argument '{}' cannot be used with '{}'", arg_display(arg), arg_display(other)));
    }
    return std::nullopt;
  }

  std::optional<Exit> plain_word(const std::string& word) {
    if (!only_positionals_ && command().has_subcommands()) return subcommand(word);
    const Arg* slot = next_positional();
    if (!slot) return unexpected(word, word);
    if (!slot->has(Rule::Remaining) && !slot->has(Rule::Repeatable)) ++scope().next_position;
    if (auto refused = refuse(*slot, word)) return refused;
    scope().matches->values[slot->id].push_back(word);
    return std::nullopt;
  }

  const Arg* next_positional() {
    for (const Arg& arg : command().args)
      if (arg.position == scope().next_position) return &arg;
    return nullptr;
  }

  static const Command* find_subcommand(const Command& parent, std::string_view name) {
    for (const Command& sub : parent.subcommands)
      if (sub.name == name || (!sub.alias.empty() && sub.alias == name)) return &sub;
    return nullptr;
  }

  Exit unrecognized(std::string_view word, const Command& parent) {
    if (!base::text::valid_utf8(word)) return error(std::string(invalid_utf8));
    std::vector<std::string_view> names;
    for (const Command& sub : parent.subcommands) {
      if (sub.hidden) continue;
      names.push_back(sub.name);
      if (!sub.alias.empty()) names.push_back(sub.alias);
    }
    names.push_back(help_command().name);
    return error(fmt::format("unrecognized subcommand '{}'", escape_controls(word)), {},
                 similar_tip("subcommand", similar_names(word, names)));
  }

  std::optional<Exit> subcommand(const std::string& word) {
    if (word == help_command().name) return help_subcommand();
    const Command* sub = find_subcommand(command(), word);
    if (!sub) return unrecognized(word, command());
    auto next = std::make_unique<Matches>();
    next->command = sub;
    Matches* raw = next.get();
    scope().matches->sub = std::move(next);
    scopes_.push_back({sub, raw});
    path_ = path_.child(*sub);
    return std::nullopt;
  }

  // `help` followed by command names prints the long help of the command they name.
  Exit help_subcommand() {
    CommandPath target = path_;
    const CommandPath at_help = path_.child(help_command());
    bool names_only = false;
    bool named = false;
    for (; at_ < words_.size(); ++at_) {
      const std::string& word = words_[at_];
      if (!names_only && word == "--") {
        names_only = true;
        continue;
      }
      if (!names_only && option_like(word)) {
        if (word == "-v" || word == "--verbose") continue;
        // Asking `help` for help is a request, not a mistake: the help of `help` itself,
        // or of the command named so far.
        if (word == "-h" || word == "--help")
          return Exit{Stream::Out, 0, help_text(named ? target : at_help, word == "--help")};
        path_ = at_help;
        return unexpected(word, word);
      }
      const Command* sub = word == help_command().name && target.command().has_subcommands()
                               ? &help_command()
                               : find_subcommand(target.command(), word);
      if (!sub) {
        path_ = target;
        return unrecognized(word, target.command());
      }
      target = target.child(*sub);
      named = true;
    }
    return Exit{Stream::Out, 0, help_text(target, true)};
  }

  std::optional<Exit> finish(std::size_t depth) {
    const Scope& s = scopes_[depth];
    const CommandPath at = path_.parent_upto(depth + 1);
    if (s.command->subcommand_rule == Subcommands::Required && !s.matches->sub) {
      if (s.words == 0) return Exit{Stream::Err, usage_status, help_text(at, false)};
      std::vector<std::string> names;
      for (const Command& sub : s.command->subcommands)
        if (!sub.hidden) names.emplace_back(sub.name);
      names.emplace_back(help_command().name);
      std::string list;
      for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
      std::string chain = at.program;
      for (std::size_t i = 1; i < at.chain.size(); ++i) chain += fmt::format(" {}", at.chain[i]->name);
      return usage_error(at, fmt::format("'{}' requires a subcommand but one was not provided", chain),
                         std::vector<std::string>{fmt::format("[subcommands: {}]", list)});
    }
    if (auto missing = missing_arguments(s); !missing.empty())
      return usage_error(at, "the following required arguments were not provided:", missing);
    fill_defaults(s);
    return std::nullopt;
  }

  // Required arguments, then the companions a given argument requires, in usage order.
  std::vector<std::string> missing_arguments(const Scope& s) {
    std::vector<const Arg*> missing;
    auto absent = [&](const Arg& arg) { return !s.matches->find(arg.id); };
    auto add = [&](const Arg& arg) {
      if (std::ranges::find(missing, &arg) == missing.end()) missing.push_back(&arg);
    };
    for (const Arg& arg : s.command->args)
      if (arg.has(Rule::Required) && absent(arg)) add(arg);
    for (const Arg& arg : s.command->args) {
      if (absent(arg)) continue;
      for (std::string_view id : arg.needs)
        for (const Arg& other : s.command->args)
          if (other.id == id && absent(other)) add(other);
    }
    std::ranges::stable_sort(missing, {}, [](const Arg* a) { return a->position; });
    std::vector<std::string> shown;
    for (const Arg* arg : missing) shown.push_back(arg_display(*arg));
    return shown;
  }

  static void fill_defaults(const Scope& s) {
    for (const Arg& arg : s.command->args) {
      if (s.matches->find(arg.id)) continue;
      if (arg.kind == Kind::Flag)
        s.matches->values[arg.id].push_back("false");
      else if (arg.default_value)
        s.matches->values[arg.id].emplace_back(*arg.default_value);
    }
  }

  std::span<const std::string> words_;
  CommandPath path_;  // of the current command
  std::size_t at_ = 0;
  bool only_positionals_ = false;
  Matches root_;
  std::vector<Scope> scopes_;
};

}  // namespace

std::expected<Matches, Exit> match(const Command& root, std::span<const std::string> args, const Places* places) {
  return Matcher(root, args, places).run();
}

}  // namespace orvane::cli_tree
