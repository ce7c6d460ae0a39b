/*
 * Turns the command line into one action and an exit code. Execute hands the words to Parse, which
 * first finds the command among the positional words and then reads the flags that command
 * accepts; Run then prints help or the version, or calls the command's handler. The command table
 * feeds lookup, help text and suggestions alike, so a new subcommand needs a row there and, for
 * new behaviour, a Handler with its case in Run. Errors travel back as values and are printed in
 * one place, at the end of Execute.
 */
#include "cmd/root.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/context.h"
#include "base/error.h"
#include "base/printable.h"
#include "base/process_boundary.h"
#include "base/utf8.h"
#include "cmd/check.h"
#include "cmd/install.h"
#include "cmd/quote.h"
#include "cmd/style.h"

namespace brinkvale::cmd {

// The welcome screen: the root command run without a command.
void printWelcome() {
  Writer& out = Stdout();
  out.Print("{}\n\n", bold("Welcome to brinkvale-installer"));
  out.Print("Prepare this machine for brinkvale with a small, direct CLI.\n\n");
  out.Print("{}\n", bold("Commands"));
  out.Print("  {:<34} {}\n", cyan("brinkvale-installer install"), "install required brinkvale components");
  out.Print("  {:<34} {}\n", cyan("brinkvale-installer check"), "check whether this machine is ready");
  out.Print("\n{}\n", bold("Examples"));
  out.Print("  {}\n", dim("brinkvale-installer install"));
  out.Print("  {}\n", dim("brinkvale-installer check"));
  out.Print("\nRun {} for all options.\n", cyan("brinkvale-installer --help"));
}

namespace {

constexpr std::string_view kRootName = "brinkvale-installer";
constexpr std::string_view kVersion = "0.1.0";

// Every flag is boolean; a command defines help and, on the root only, version.
struct Flag {
  char shorthand;
  std::string_view name;
};
constexpr Flag kHelpFlag{'h', "help"};
constexpr Flag kVersionFlag{'v', "version"};

enum class Handler { kWelcome, kCheck, kInstall, kHelp };
// Whether a command takes --version besides --help.
enum class VersionFlag { kAbsent, kPresent };

struct Command {
  std::string_view use;  // the name is its first word
  std::string_view short_text;
  std::string_view long_text;
  Handler handler;
  VersionFlag version_flag;

  // For "help [command]" this is "help". Without a space, find returns npos and substr keeps the
  // whole text.
  std::string_view Name() const { return use.substr(0, use.find(' ')); }
};

constexpr std::string_view kHelpLong =
    "Help provides help for any command in the application.\n"
    "Simply type brinkvale-installer help [path to command] for full details.";

const Command kRoot{kRootName, "Install and check brinkvale prerequisites",
                    "brinkvale-installer prepares a machine for brinkvale.\n\n"
                    "Run it without a command to see the welcome screen, or use a command directly.",
                    Handler::kWelcome, VersionFlag::kPresent};
// Subcommands in name order, as help lists them; `help` is never suggested.
const Command kSubcommands[] = {
    {"check", "Check whether this machine is ready",
     "Check the local machine and report whether it is ready for brinkvale.", Handler::kCheck, VersionFlag::kAbsent},
    {"help [command]", "Help about any command", kHelpLong, Handler::kHelp, VersionFlag::kAbsent},
    {"install", "Install required brinkvale components", "Install required tools and configuration for brinkvale.",
     Handler::kInstall, VersionFlag::kAbsent},
};

// Compares addresses, not contents, so a copy of kRoot would not count as the root. Commands are
// therefore passed by reference or pointer.
bool IsRoot(const Command& command) { return &command == &kRoot; }

// The match is exact and case-sensitive, and null means no such command. The root is not in the
// table, so its own name is not found either.
const Command* FindSubcommand(std::string_view name) {
  for (const Command& command : kSubcommands) {
    if (command.Name() == name) return &command;
  }
  return nullptr;
}

// Both the parser and the usage text go by this list, so a flag missing here is refused as
// unknown: "check --version" fails, while "--version" alone works.
std::vector<Flag> FlagsOf(const Command& command) {
  std::vector<Flag> flags{kHelpFlag};
  if (command.version_flag == VersionFlag::kPresent) flags.push_back(kVersionFlag);
  return flags;
}

std::string Path(const Command& command) {
  if (IsRoot(command)) return std::string(kRootName);
  return fmt::format("{} {}", kRootName, command.Name());
}

std::string FlagDescription(const Command& command, const Flag& flag) {
  return fmt::format("{} for {}", flag.name, command.Name());
}

std::string UsageBlock(const Command& command) {
  std::string out = "Usage:\n";
  if (IsRoot(command)) {
    out += fmt::format("  {} [flags]\n", command.use);
    out += fmt::format("  {} [command]\n", Path(command));
    out += "\nAvailable Commands:\n";
    for (const Command& sub : kSubcommands) {
      out += fmt::format("  {:<11} {}\n", sub.Name(), sub.short_text);
    }
  } else {
    out += fmt::format("  {} {} [flags]\n", kRootName, command.use);
  }
  std::vector<Flag> flags = FlagsOf(command);
  // Lists the flags by name, whatever order FlagsOf adds them in.
  std::ranges::sort(flags, {}, &Flag::name);
  std::vector<std::string> texts;
  size_t widest = 0;
  for (const Flag& flag : flags) {
    texts.push_back(fmt::format("-{}, --{}", flag.shorthand, flag.name));
    widest = std::max(widest, texts.back().size());
  }
  out += "\nFlags:\n";
  for (size_t i = 0; i < flags.size(); ++i) {
    // The inner braces take the column width. On the root the widest text is "-v, --version" with
    // 13 characters, so the column is 16 and "-h, --help" is followed by 6 spaces.
    out += fmt::format("  {:<{}}{}\n", texts[i], widest + 3, FlagDescription(command, flags[i]));
  }
  if (IsRoot(command)) {
    out += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n", Path(command));
  }
  return out;
}

// Falls back to the short text when there is no long one. Trailing white space is cut so that
// exactly one blank line separates the text from the usage.
std::string HelpText(const Command& command) {
  std::string_view text = command.long_text.empty() ? command.short_text : command.long_text;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return fmt::format("{}\n\n{}", text, UsageBlock(command));
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // Without the cast to unsigned char, a byte above 127 could reach tolower as a negative number,
  // which is undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Levenshtein distance in bytes, kept in a single row: after pass i, row[j] is the cost of turning
// the first i bytes of a into the first j of b. "chek" against "check" gives 1. With a empty, the
// result is the length of b.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      // row[j] still holds the previous pass's value here. It is saved before being overwritten
      // because the next column needs it as its diagonal.
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string UnknownCommand(std::string_view word) {
  std::string suggestions;
  std::string typed = Lower(word);
  for (const Command& sub : kSubcommands) {
    if (sub.handler == Handler::kHelp) continue;
    std::string name = Lower(sub.Name());
    // The distance catches typing slips, such as "instal" at 1. The prefix test catches
    // abbreviations: "ch" is 3 edits from "check" but begins it. An empty word begins every name,
    // so both commands are suggested.
    if (EditDistance(typed, name) <= 2 || name.starts_with(typed)) {
      suggestions += fmt::format("\t{}\n", sub.Name());
    }
  }
  if (!suggestions.empty()) suggestions = "\n\nDid you mean this?\n" + suggestions;
  return fmt::format("unknown command {} for {}{}", Quote(word), Quote(kRootName), suggestions);
}

// What the words on the command line ask for, once parsed.
struct Invocation {
  const Command* command = &kRoot;
  // These are views into argv, so the words must outlive the invocation. Only the help command
  // reads them.
  std::vector<std::string_view> args;  // positional words after the command
  bool help = false;
  bool version = false;
};

// A word is a flag when it starts with "-" and is more than "-" alone; "--"
// alone ends the flags, and every later word is positional.
std::vector<std::string_view> Positionals(std::span<char* const> words) {
  // Flags never take the following word as their value, so words can be sorted before the command
  // is known. For "-h check -- -x" the result is "check" and "-x". The first "--" is dropped, and
  // a later one is kept as a word.
  std::vector<std::string_view> out;
  bool flags_ended = false;
  for (std::string_view word : words) {
    if (!flags_ended && word == "--") {
      flags_ended = true;
    } else if (flags_ended || word.size() < 2 || word[0] != '-') {
      out.push_back(word);
    }
  }
  return out;
}

// Only the two exact words are accepted, so "--help=1" and "--help=" are both errors.
ErrorOr<bool> ParseBool(std::string_view value, const Flag& flag) {
  if (value == "true") return true;
  if (value == "false") return false;
  return Fail(fmt::format("invalid argument {} for \"-{}, --{}\" flag: expected true or false", Quote(value),
                          flag.shorthand, flag.name));
}

// Anything other than help sets version, so a third flag would need its own branch here. A
// repeated flag overwrites the earlier value: "--help --help=false" leaves help off.
ErrorOr<void> SetFlag(Invocation& invocation, const Flag& flag, bool value) {
  (flag.name == kHelpFlag.name ? invocation.help : invocation.version) = value;
  return {};
}

ErrorOr<void> ParseLongFlag(Invocation& invocation, std::string_view word) {
  std::string_view body = word.substr(2);
  size_t equals = body.find('=');
  // Without "=", equals is npos and the name is the whole body.
  std::string_view name = body.substr(0, equals);
  // Refuses words such as "--=true" and "---help".
  if (name.empty() || name[0] == '-') {
    return Fail(fmt::format("bad flag syntax: {}", Quote(word)));
  }
  for (const Flag& flag : FlagsOf(*invocation.command)) {
    if (flag.name != name) continue;
    bool value = true;
    if (equals != std::string_view::npos) {
      auto parsed = ParseBool(body.substr(equals + 1), flag);
      if (!parsed) return Fail(parsed.error());
      value = *parsed;
    }
    return SetFlag(invocation, flag, value);
  }
  return Fail(fmt::format("unknown flag: --{}", Printable(name)));
}

// Reads a cluster letter by letter: on the root, "-vh" sets both flags. A "=" belongs to the
// letter before it and takes the rest of the word, so "-vh=false" turns version on and help off.
// The word must have at least two characters, which Parse checks, since letters[0] is read without
// a test.
ErrorOr<void> ParseShortFlags(Invocation& invocation, std::string_view word) {
  std::string_view letters = word.substr(1);
  if (letters[0] == '=') return Fail(fmt::format("bad flag syntax: {}", Quote(word)));
  while (!letters.empty()) {
    // One character; a byte that starts no valid sequence is a letter on its own.
    std::optional<utf8::Rune> rune = utf8::Decode(letters);
    // Falling back to 1 makes the loop advance even over a byte that cannot be decoded.
    size_t length = rune ? rune->Length : 1;
    std::string_view letter = letters.substr(0, length);
    const std::vector<Flag> flags = FlagsOf(*invocation.command);
    auto flag = std::ranges::find_if(flags, [&](const Flag& f) { return letter == std::string_view(&f.shorthand, 1); });
    if (flag == flags.end()) {
      // The letters already accepted have been removed, so "-hx" is reported as 'x' in -x.
      return Fail(fmt::format("unknown shorthand flag: {} in -{}", QuoteChar(letter), Printable(letters)));
    }
    letters.remove_prefix(length);
    bool value = true;
    if (letters.starts_with('=')) {
      auto parsed = ParseBool(letters.substr(1), *flag);
      if (!parsed) return Fail(parsed.error());
      value = *parsed;
      letters = {};
    }
    if (auto set = SetFlag(invocation, *flag, value); !set) return set;
  }
  return {};
}

// Works in two passes because the command decides which flags are valid, and flags may stand
// before it: "-h check" and "check -h" mean the same. As a result, an unknown command is reported
// ahead of a bad flag.
ErrorOr<Invocation> Parse(std::span<char* const> words) {
  Invocation invocation;
  std::vector<std::string_view> positionals = Positionals(words);
  if (!positionals.empty()) {
    invocation.command = FindSubcommand(positionals.front());
    if (invocation.command == nullptr) return Fail(UnknownCommand(positionals.front()));
    invocation.args.assign(positionals.begin() + 1, positionals.end());
  }
  for (std::string_view word : words) {
    // Stops at the same "--" as Positionals, and the next test mirrors its rule for flags. The two
    // must agree, or a word could be taken twice or not at all.
    if (word == "--") break;
    if (word.size() < 2 || word[0] != '-') continue;
    auto parsed = word[1] == '-' ? ParseLongFlag(invocation, word) : ParseShortFlags(invocation, word);
    if (!parsed) return Fail(parsed.error());
  }
  return invocation;
}

// The help command: the help of the named command, or an unknown topic
// notice and the root usage on standard error (not an error).
void RunHelp(const std::vector<std::string_view>& topic) {
  if (topic.empty()) {
    Stdout().Write(HelpText(kRoot));
    return;
  }
  // Only the first word is looked up; with "help check extra" the rest is ignored. If it is
  // unknown, the notice below lists all the words.
  if (const Command* command = FindSubcommand(topic.front())) {
    Stdout().Write(HelpText(*command));
    return;
  }
  std::vector<std::string> quoted;
  for (std::string_view word : topic) quoted.push_back(BackQuote(word));
  Stderr().Print("Unknown help topic [{}]\n", fmt::join(quoted, " "));
  Stderr().Write(UsageBlock(kRoot));
}

ErrorOr<void> Run(const Invocation& invocation, const Context& ctx, const release::Settings& settings) {
  // Help is tested before the version and the handler, so "install --help" installs nothing, and
  // help wins when both flags are set.
  if (invocation.help) {
    Stdout().Write(HelpText(*invocation.command));
    return {};
  }
  if (invocation.version) {
    Stdout().Print("{} {}\n", kRoot.Name(), kVersion);
    return {};
  }
  switch (invocation.command->handler) {
    case Handler::kWelcome: printWelcome(); return {};
    case Handler::kCheck: return RunCheck(ctx);
    case Handler::kInstall: return RunInstall(ctx, settings);
    case Handler::kHelp: RunHelp(invocation.args); return {};
  }
  // Each case above returns, so only a value outside the enumerators would get here.
  return {};
}

}  // namespace

// Returns 0 on success and 1 when parsing or the command fails, with the message on standard
// error. Commands return their errors unprinted, so this is where they become visible.
int Execute(int argc, char** argv, const release::Settings& settings) {
  PrepareProcessBoundary();
  // Skips the program name. With argc 0 the minimum keeps the start equal to the end, giving an
  // empty span, and the welcome screen is shown.
  std::span<char* const> words(argv + std::min(argc, 1), argv + argc);
  auto invocation = Parse(words);
  auto result = invocation ? Run(*invocation, Context::Background(), settings) : Fail(invocation.error());
  if (!result) {
    Stderr().Print("{}\n", result.error().message());
    return 1;
  }
  return 0;
}

}  // namespace brinkvale::cmd
