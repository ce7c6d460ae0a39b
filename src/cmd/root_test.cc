// Golden tests of the command line: the real binary, whole stdout and
// stderr compared separately, and the exit status. Nothing here runs the
// check or install handlers; as a guard every run is in a private network
// namespace anyway.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/subprocess.h"

namespace brinkvale::cmd {
namespace {

// Screen expected when no command is given. The escape codes are spelled out here instead of being
// built with the styling helpers, so a change in those helpers shows up as a failing row.
const std::string kWelcome =
    "\033[1mWelcome to brinkvale-installer\033[0m\n"
    "\n"
    "Prepare this machine for brinkvale with a small, direct CLI.\n"
    "\n"
    "\033[1mCommands\033[0m\n"
    "  \033[36mbrinkvale-installer install\033[0m install required brinkvale components\n"
    "  \033[36mbrinkvale-installer check\033[0m check whether this machine is ready\n"
    "\n"
    "\033[1mExamples\033[0m\n"
    "  \033[2mbrinkvale-installer install\033[0m\n"
    "  \033[2mbrinkvale-installer check\033[0m\n"
    "\n"
    "Run \033[36mbrinkvale-installer --help\033[0m for all options.\n";

// Kept apart from the full help because an unknown help topic prints this block alone, on standard
// error. It must stay defined above kRootHelp: these strings are initialized in order of
// definition, and kRootHelp copies this one while it is being built.
const std::string kRootUsage =
    "Usage:\n"
    "  brinkvale-installer [flags]\n"
    "  brinkvale-installer [command]\n"
    "\n"
    "Available Commands:\n"
    "  check       Check whether this machine is ready\n"
    "  help        Help about any command\n"
    "  install     Install required brinkvale components\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for brinkvale-installer\n"
    "  -v, --version   version for brinkvale-installer\n"
    "\n"
    "Use \"brinkvale-installer [command] --help\" for more information about a command.\n";

// The adjacent literals join into one before the + appends the usage block, so an edit to
// kRootUsage changes this text and the unknown-topic rows together.
const std::string kRootHelp =
    "brinkvale-installer prepares a machine for brinkvale.\n"
    "\n"
    "Run it without a command to see the welcome screen, or use a command directly.\n"
    "\n" +
    kRootUsage;

// Lists no version flag, in step with the FlagErrors rows where check rejects --version and -v.
const std::string kCheckHelp =
    "Check the local machine and report whether it is ready for brinkvale.\n"
    "\n"
    "Usage:\n"
    "  brinkvale-installer check [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for check\n";

// Three spellings must give exactly this text: install --help, install -h and help install.
const std::string kInstallHelp =
    "Install required tools and configuration for brinkvale.\n"
    "\n"
    "Usage:\n"
    "  brinkvale-installer install [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for install\n";

// Expected for both "help help" and "help -h": a help flag after the help command describes that
// command, not the root.
const std::string kHelpHelp =
    "Help provides help for any command in the application.\n"
    "Simply type brinkvale-installer help [path to command] for full details.\n"
    "\n"
    "Usage:\n"
    "  brinkvale-installer help [command] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for help\n";

// Must be edited together with the version the binary reports, or the --version and -v rows fail.
const std::string kVersion = "brinkvale-installer 0.1.0\n";

// Builds the expected error for a word that names no command. The caller passes the word already
// quoted and escaped, so each row states the exact escaping it expects and this helper can't hide
// a mistake in it.
std::string Unknown(const std::string& quoted_word, const std::vector<std::string>& suggested) {
  std::string text = "unknown command " + quoted_word + " for \"brinkvale-installer\"";
  // Without suggestions the heading is left out as well, and the message is a single line.
  if (!suggested.empty()) {
    text += "\n\nDid you mean this?\n";
    for (const std::string& name : suggested) text += "\t" + name + "\n";
  }
  // After a suggestion list this newline leaves a blank line at the end, since each name already
  // ended its own: for "chek" the text closes with "\tcheck\n\n".
  return text + "\n";
}

// One run and its expected result. The rows fill it by position, so field order matters: out and
// err have the same type, and swapping them would still compile.
struct Golden {
  // Words after the program name. An empty list and a list holding one empty string are different
  // cases: the first shows the welcome screen, the second is an unknown command "".
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Golden's namespace;
// without it a failing row would be shown as raw bytes. The brackets keep word boundaries and
// empty words visible, as in "brinkvale-installer [help] [no] [pe]".
void PrintTo(const Golden& golden, std::ostream* os) {
  *os << "brinkvale-installer";
  for (const std::string& arg : golden.args) *os << " [" << arg << "]";
}

// Adds nothing to the base; it gives the suites below a shared parameter type, so they all run
// through the one test body.
class CommandLineTest : public ::testing::TestWithParam<Golden> {};

TEST_P(CommandLineTest, PrintsExactlyAndExits) {
  const Golden& golden = GetParam();
  // The "--" ends unshare's own options, so a row's flags, even a leading "--", reach the
  // installer. Creating the network namespace needs privilege; where that is refused, unshare
  // itself fails and the rows mismatch.
  std::vector<std::string> argv = {"unshare", "--net", "--", BRINKVALE_INSTALLER_PATH};
  argv.insert(argv.end(), golden.args.begin(), golden.args.end());
  test::ProcessResult result = test::RunProcess(argv);
  // Expectations, not assertions, so one failing run reports the differences in output, error text
  // and status together.
  EXPECT_EQ(result.out, golden.out);
  EXPECT_EQ(result.err, golden.err);
  EXPECT_EQ(result.status, golden.status);
}

// A bare "--" leaves no command word behind, and a flag set to false counts as not given, so all
// of these end like a run without arguments.
INSTANTIATE_TEST_SUITE_P(Welcome, CommandLineTest,
                         ::testing::Values(Golden{{}, kWelcome, "", 0}, Golden{{"--"}, kWelcome, "", 0},
                                           Golden{{"--help=false"}, kWelcome, "", 0},
                                           Golden{{"-v=false"}, kWelcome, "", 0}));

// A help flag placed before a command still describes that command, and surplus words after it are
// ignored. An unknown topic goes to standard error yet exits with 0, unlike an unknown command;
// its words stand in backquotes, or in double quotes when the word itself contains a backquote.
INSTANTIATE_TEST_SUITE_P(
    HelpAndVersion, CommandLineTest,
    ::testing::Values(Golden{{"--help"}, kRootHelp, "", 0}, Golden{{"-h"}, kRootHelp, "", 0},
                      Golden{{"help"}, kRootHelp, "", 0}, Golden{{"--help=true"}, kRootHelp, "", 0},
                      Golden{{"--version"}, kVersion, "", 0}, Golden{{"-v"}, kVersion, "", 0},
                      // Help wins over version, in any order and in one group.
                      Golden{{"--version", "--help"}, kRootHelp, "", 0}, Golden{{"-vh"}, kRootHelp, "", 0},
                      Golden{{"-h", "-v"}, kRootHelp, "", 0}, Golden{{"check", "--help"}, kCheckHelp, "", 0},
                      Golden{{"check", "-h"}, kCheckHelp, "", 0}, Golden{{"-h", "check"}, kCheckHelp, "", 0},
                      Golden{{"check", "-h", "more", "words"}, kCheckHelp, "", 0},
                      Golden{{"help", "check"}, kCheckHelp, "", 0},
                      Golden{{"help", "check", "extra"}, kCheckHelp, "", 0},
                      Golden{{"install", "--help"}, kInstallHelp, "", 0},
                      Golden{{"install", "-h"}, kInstallHelp, "", 0}, Golden{{"help", "install"}, kInstallHelp, "", 0},
                      Golden{{"help", "help"}, kHelpHelp, "", 0}, Golden{{"help", "-h"}, kHelpHelp, "", 0},
                      Golden{{"help", "nope"}, "", "Unknown help topic [`nope`]\n" + kRootUsage, 0},
                      Golden{{"help", "no", "pe"}, "", "Unknown help topic [`no` `pe`]\n" + kRootUsage, 0},
                      Golden{{"help", "a`b"}, "", "Unknown help topic [\"a`b\"]\n" + kRootUsage, 0}));

// Near misses, other letter case and prefixes bring suggestions: "in" gives install, and the empty
// word, a prefix of both, gives both. "hlp" gives none, so help is not offered. A lone "-" and
// anything after "--" are command words, not flags. Some byte strings are split in two because a
// C++ hex escape swallows every hex digit that follows: "\x9b2" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(UnknownCommands, CommandLineTest,
                         ::testing::Values(Golden{{"chek"}, "", Unknown("\"chek\"", {"check"}), 1},
                                           Golden{{"checkk"}, "", Unknown("\"checkk\"", {"check"}), 1},
                                           Golden{{"chuck"}, "", Unknown("\"chuck\"", {"check"}), 1},
                                           Golden{{"CHECK"}, "", Unknown("\"CHECK\"", {"check"}), 1},
                                           Golden{{"instal", "x"}, "", Unknown("\"instal\"", {"install"}), 1},
                                           Golden{{"in"}, "", Unknown("\"in\"", {"install"}), 1},
                                           Golden{{"c"}, "", Unknown("\"c\"", {"check"}), 1},
                                           Golden{{""}, "", Unknown("\"\"", {"check", "install"}), 1},
                                           Golden{{"completion"}, "", Unknown("\"completion\"", {}), 1},
                                           Golden{{"hlp"}, "", Unknown("\"hlp\"", {}), 1},
                                           Golden{{"-"}, "", Unknown("\"-\"", {}), 1},
                                           Golden{{"--", "--help"}, "", Unknown("\"--help\"", {}), 1},
                                           Golden{{"bad\n\x01\xff"}, "", Unknown("\"bad\\n\\x01\\xff\"", {}), 1},
                                           Golden{{"\xc2\x9b"
                                                   "2J\xe2\x80\xae"},
                                                  "",
                                                  Unknown("\"\\u009b2J\\u202e\"", {}),
                                                  1},
                                           Golden{{"a\xd8\x9c"
                                                   "b"},
                                                  "",
                                                  Unknown("\"a\\u061cb\"", {}),
                                                  1},
                                           Golden{{"h\xc3\xa9\""}, "", Unknown("\"h\xc3\xa9\\\"\"", {}), 1},
                                           // The unknown command is reported before any flag.
                                           Golden{{"nope", "--bogus"}, "", Unknown("\"nope\"", {}), 1}));

// Asking for help does not hide a bad flag elsewhere on the line. In a group the message shows
// what is left from the bad letter on: "-hxyz" accepts h, then reports 'x' in -xyz. A flag before
// a command is judged by that command, so "--version install" fails. Boolean values are just true
// or false; "1" and an empty value are refused.
INSTANTIATE_TEST_SUITE_P(
    FlagErrors, CommandLineTest,
    ::testing::Values(
        Golden{{"--bogus"}, "", "unknown flag: --bogus\n", 1}, Golden{{"--bogus=1"}, "", "unknown flag: --bogus\n", 1},
        Golden{{"--help", "--bogus"}, "", "unknown flag: --bogus\n", 1},
        Golden{{"-x"}, "", "unknown shorthand flag: 'x' in -x\n", 1},
        Golden{{"-hxyz"}, "", "unknown shorthand flag: 'x' in -xyz\n", 1},
        Golden{{"-\xc3\xa9"}, "", "unknown shorthand flag: '\xc3\xa9' in -\xc3\xa9\n", 1},
        // Typed control and direction characters reach the terminal escaped.
        Golden{{"--a\x1b[2J\xe2\x80\xae"}, "", "unknown flag: --a\\x1b[2J\\u202e\n", 1},
        Golden{{"-x\x1b]0;t\x07"}, "", "unknown shorthand flag: 'x' in -x\\x1b]0;t\\a\n", 1},
        Golden{{"check", "--version"}, "", "unknown flag: --version\n", 1},
        Golden{{"check", "-v"}, "", "unknown shorthand flag: 'v' in -v\n", 1},
        Golden{{"install", "--version"}, "", "unknown flag: --version\n", 1},
        Golden{{"install", "-hv"}, "", "unknown shorthand flag: 'v' in -v\n", 1},
        Golden{{"--version", "install"}, "", "unknown flag: --version\n", 1},
        Golden{{"--help=maybe"}, "", "invalid argument \"maybe\" for \"-h, --help\" flag: expected true or false\n", 1},
        Golden{{"-h="}, "", "invalid argument \"\" for \"-h, --help\" flag: expected true or false\n", 1},
        Golden{
            {"check", "--help=1"}, "", "invalid argument \"1\" for \"-h, --help\" flag: expected true or false\n", 1},
        Golden{{"---help"}, "", "bad flag syntax: \"---help\"\n", 1},
        Golden{{"--=x"}, "", "bad flag syntax: \"--=x\"\n", 1}, Golden{{"-=x"}, "", "bad flag syntax: \"-=x\"\n", 1}));

// A byte that starts no valid UTF-8 sequence is one letter on its own: the
// report names that byte, not the bytes after it.
INSTANTIATE_TEST_SUITE_P(
    BrokenUtf8Letters, CommandLineTest,
    ::testing::Values(Golden{{"-\xc3h"}, "", "unknown shorthand flag: '\\xc3' in -\\xc3h\n", 1},
                      Golden{{"-\xc0\x80"}, "", "unknown shorthand flag: '\\xc0' in -\\xc0\\x80\n", 1},
                      Golden{
                          {"-\xf5\x80\x80\x80"}, "", "unknown shorthand flag: '\\xf5' in -\\xf5\\x80\\x80\\x80\n", 1},
                      Golden{{"-h\xe2\x82"}, "", "unknown shorthand flag: '\\xe2' in -\\xe2\\x82\n", 1}));

}  // namespace
}  // namespace brinkvale::cmd
