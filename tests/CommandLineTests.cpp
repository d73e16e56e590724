// Every program's command line, run for real: --version, --help and usage mistakes answer
// alike, with the status and the words the other desktop programs use.
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/TestSupport.h"

namespace quelt {
namespace {

using testing::TempDir;

// A status of -1 stands for no normal exit; it cannot be mistaken for a real exit status, which is
// 0 to 255.
struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `binary` with the arguments (single-quoted for the shell), no display and nothing
// on standard input.
Ran run(const std::string& binary, const std::vector<std::string>& args) {
  // Holds the two output files; both are read into the result before the directory goes out of
  // scope.
  TempDir dir;
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY '" + binary + "'";
  for (const auto& a : args) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so it closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  // Separate files keep the two streams apart, so a test can require that one of them is empty.
  command += " < /dev/null > " + dir / "out" + " 2> " + dir / "err";
  const int rc = std::system(command.c_str());
  // system() returns a wait status, not an exit status, so it has to be unpacked before it is
  // compared with 0 or 2.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, testing::readFile(dir / "out"),
          testing::readFile(dir / "err")};
}

struct Program {
  const char* name;  // as it names itself
  const char* binary;
};
// The version and help test runs each entry three times: with --version, --help and -h.
const Program programs[] = {
    {"quelt", QUELT_QUELT_BINARY},
    {"quelt-share", QUELT_SHARE_BINARY},
    {"quelt-companion", QUELT_COMPANION_BINARY},
    {"browser-bridge", QUELT_BRIDGE_BINARY},
};

TEST(CommandLine, VersionAndHelpAnswerOnStandardOutput) {
  for (const Program& p : programs) {
    const std::string name = p.name;
    Ran version = run(p.binary, {"--version"});
    EXPECT_EQ(version.status, 0) << name;
    // Compared whole, so an extra line or a missing newline fails too.
    EXPECT_EQ(version.out, name + " " + QUELT_VERSION + "\n");
    EXPECT_EQ(version.err, "") << name;

    for (const char* option : {"--help", "-h"}) {
      Ran help = run(p.binary, {option});
      EXPECT_EQ(help.status, 0) << name << " " << option;
      // rfind with position 0 can match only at the start, which makes this a prefix check. The
      // "…" is one character, not three dots.
      EXPECT_EQ(help.out.rfind("Usage:\n  " + name + " [OPTION…]", 0), 0u) << help.out;
      // The newline and two spaces require the option to begin a line of the list; the space after
      // it keeps a longer option name from matching.
      EXPECT_NE(help.out.find("\n  --version "), std::string::npos) << help.out;
      EXPECT_EQ(help.err, "") << name << " " << option;
    }
  }
}

TEST(CommandLine, MistakesNameThemselvesAndPointAtHelp) {
  struct Row {
    const char* binary;
    std::vector<std::string> args;
    // Includes the command where there is one: "quelt code", not "quelt". It opens the message and
    // is repeated in the hint.
    const char* program;  // as the mistake names it
    const char* mistake;
  } rows[] = {
      {QUELT_QUELT_BINARY, {"--bogus"}, "quelt", "Unknown option --bogus"},
      {QUELT_QUELT_BINARY, {"code", "--title"}, "quelt code", "Missing argument for --title"},
      {QUELT_QUELT_BINARY, {"eval", "--version"}, "quelt eval", "Unknown option --version"},
      {QUELT_SHARE_BINARY, {"--bogus"}, "quelt-share", "Unknown option --bogus"},
      {QUELT_SHARE_BINARY, {"--all", "--to"}, "quelt-share", "Missing argument for --to"},
      {QUELT_COMPANION_BINARY, {"--bogus"}, "quelt-companion", "Unknown option --bogus"},
      {QUELT_COMPANION_BINARY, {"--inbox"}, "quelt-companion", "Missing argument for --inbox"},
      {QUELT_BRIDGE_BINARY, {"--bogus"}, "browser-bridge", "Unknown option --bogus"},
      {QUELT_BRIDGE_BINARY,
       {"--install", "--extension-id"},
       "browser-bridge",
       "Missing argument for --extension-id"},
      {QUELT_BRIDGE_BINARY, {"--install", "extra"}, "browser-bridge", "unexpected argument extra"},
      {QUELT_BRIDGE_BINARY,
       {"--install", "--uninstall"},
       "browser-bridge",
       "give one of --install and --uninstall"},
      {QUELT_BRIDGE_BINARY,
       {"--uninstall", "--extension-id=a"},
       "browser-bridge",
       "--extension-id goes with --install"},
      {QUELT_BRIDGE_BINARY, {"--install=yes"}, "browser-bridge", "Unknown option --install=yes"},
  };
  for (const Row& r : rows) {
    const std::string program = r.program;
    // `quelt` alone points at its commands, everything else at its options.
    const std::string what = program == "quelt" ? "commands" : "options";
    Ran ran = run(r.binary, r.args);
    EXPECT_EQ(ran.status, 2) << ::testing::PrintToString(r.args);
    EXPECT_EQ(ran.out, "") << ::testing::PrintToString(r.args);
    // The whole text is compared. The second row expects: quelt code: Missing argument for
    // --title, then on a new line: Run "quelt code --help" to see the options.
    EXPECT_EQ(ran.err, program + ": " + r.mistake + "\nRun \"" + program + " --help\" to see the " +
                           what + ".\n");
  }
}

}  // namespace
}  // namespace quelt
