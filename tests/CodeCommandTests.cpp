// `quelt code` and the sign-in code functions of `quelt eval`, through the real program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using testing::TempDir;

// Drives the built program the way a shell user would and checks its exit status and standard
// output. quelt() quotes the arguments, runs the binary with input and output redirected to files,
// and hands back a Ran; eval() builds on it, sending one JSON request per line and parsing one
// JSON answer per line. Runs share no files, as each call makes its own directory, so steps that
// must act on the same board are put together in the ops of one request.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs `quelt` with the arguments (single-quoted for the shell) and the given input.
Ran quelt(const std::vector<std::string>& args, const std::string& input = "") {
  // Declared first so that the directory still exists when the return statement reads the output
  // file back.
  TempDir dir;
  testing::writeFile(dir / "in", input);
  std::string command = QUELT_QUELT_BINARY;
  for (const auto& a : args) {
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the word, adds an
    // escaped quote and opens the word again: it's becomes 'it'\''s'.
    for (char c : a) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  command += " < " + dir / "in" + " > " + dir / "out" + " 2>/dev/null";
  const int rc = std::system(command.c_str());
  // -1 marks a shell that did not exit normally; no row expects it, so such a run fails the status
  // check.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, testing::readFile(dir / "out")};
}

TEST(CodeCommand, PrintsTheCodeOrNothing) {
  struct Row {
    std::vector<std::string> args;
    std::string input;
    // 0 when a code is printed, 1 when the text yields none, 2 when the arguments are refused.
    int status;
    std::string out;
  } rows[] = {
      {{"code", "Your verification code is 482913."}, "", 0, "482913\n"},
      {{"code", "Your order 48291300 has shipped"}, "", 1, ""},
      {{"code", "--title", "Verification", "482913"}, "", 0, "482913\n"},
      {{"code", "--title=Verification", "482913"}, "", 0, "482913\n"},
      {{"code", "482913"}, "", 1, ""},  // no title, no keyword
      {{"code", "-"}, "Your code:\r\n482913\r\n", 0, "482913\n"},
      {{"code", "--title", "Verification", "-"}, "  482913\n", 0, "482913\n"},
      {{"code"}, "", 1, ""},
      {{"code", "--title"}, "", 2, ""},
      {{"code", "--bogus", "x"}, "", 2, ""},
      {{"code", "a", "b"}, "", 2, ""},
      // After "--" every word is the text, even one that looks like an option.
      {{"code", "--title", "Verification", "--", "482913"}, "", 0, "482913\n"},
      {{"code", "--", "--title"}, "", 1, ""},
      {{"code", "--", "a", "b"}, "", 2, ""},
  };
  for (const Row& r : rows) {
    const Ran run = quelt(r.args, r.input);
    EXPECT_EQ(run.status, r.status) << ::testing::PrintToString(r.args);
    EXPECT_EQ(run.out, r.out) << ::testing::PrintToString(r.args);
  }
}

TEST(CodeCommand, HelpNamesTheCommandsAndTheirOptions) {
  struct Row {
    std::vector<std::string> args;
    const char* shown;
  } rows[] = {
      {{"--help"}, "preview"},
      {{"help"}, "reflow"},
      {{"code", "--help"}, "--title=TITLE"},
      {{"preview", "-h"}, "--url=URL"},
  };
  for (const Row& r : rows) {
    const Ran run = quelt(r.args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(r.args);
    EXPECT_NE(run.out.find(r.shown), std::string::npos) << run.out;
  }
  EXPECT_EQ(quelt({}).status, 2);
  EXPECT_EQ(quelt({"nonsense"}).status, 2);
}

std::vector<json> eval(const std::vector<json>& requests) {
  std::string input;
  for (const auto& r : requests) input += r.dump() + "\n";
  const Ran run = quelt({"eval"}, input);
  // The run must end with 0 even when single answers carry an error, as some below do. EXPECT is
  // used because ASSERT cannot return from a function that has a result.
  EXPECT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  std::vector<json> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(json::parse(line));
  EXPECT_EQ(answers.size(), requests.size());
  return answers;
}

TEST(CodeEval, Finder) {
  // The empty argument list is spelled json::array() because a plain {} would become null.
  const auto a = eval({
      {{"fn", "OneTimeCode.find:title"}, {"args", {"Verification", "482913"}}},
      {{"fn", "OneTimeCode.find:in"}, {"args", {"482913"}}},
      {{"fn", "OneTimeCode.find:in"}, {"args", {"Code 482913 sent to a@b.com"}}},
      {{"fn", "OneTimeCode.find:in"}, {"args", json::array()}},
      {{"fn", "CodeAutoCopy.concealedType"}, {"args", nullptr}},
  });
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0], json({{"ok", "482913"}}));
  EXPECT_EQ(a[1], json({{"ok", nullptr}}));
  EXPECT_EQ(a[2], json({{"ok", "482913"}}));
  EXPECT_TRUE(a[3].contains("error"));
  EXPECT_EQ(a[4], json({{"ok", "org.nspasteboard.ConcealedType"}}));
}

TEST(CodeEval, AutoCopyScript) {
  const json mine = {{"public.utf8-plain-text", {{"$data", "bWluZQ=="}}}};  // "mine"
  const auto a = eval({
      {{"fn", "CodeAutoCopy"},
       {"init", {1000}},
       {"ops",
        {{"board.setItems", {mine}},
         {"shouldCopy", "482913", false, 0, 120000, "phone", "k"},
         {"shouldCopy", "482913", false, 0, 120000, "phone", "k"},
         {"copy", "482913"},
         {"board.currentString"},
         {"pending"},
         {"setNow", 1089.9},
         {"clearIfDue"},
         {"setNow", 1090},
         {"clearIfDue"},
         {"board.items"},
         {"pending"}}}},
      {{"fn", "CodeAutoCopy"},
       {"init", {0}},
       {"ops",
        {{"board.setItems", {mine}},
         {"board.setSnapshotNil", true},
         {"copy", "482913"},
         {"board.userCopies", "x"},
         {"board.changeCount"},
         {"setNow", 90},
         {"clearIfDue"},
         {"board.currentString"}}}},
      {{"fn", "CodeAutoCopy"}, {"init", {0}}, {"ops", {{"copy"}}}},
  });
  ASSERT_EQ(a.size(), 3u);
  // One entry per op. The second shouldCopy repeats the first and gets false. The copy at 1000
  // falls due 90 seconds later, so clearIfDue gives false at 1089.9 and true at 1090, after which
  // the board holds mine again and nothing is pending.
  const json expected = {
      nullptr, true,     false,
      nullptr, "482913", {{"code", "482913"}, {"changeCount", 2}, {"at", 1000}, {"before", {mine}}},
      nullptr, false,    nullptr,
      true,    {mine},   nullptr};
  EXPECT_EQ(a[0], json({{"ok", expected}}));
  // The user's copy moves the count from 2 to 3, so at 90 seconds clearIfDue gives false and "x"
  // stays.
  EXPECT_EQ(a[1], json({{"ok", {nullptr, nullptr, nullptr, nullptr, 3, nullptr, false, "x"}}}));
  EXPECT_TRUE(a[2].contains("error"));
}

}  // namespace
}  // namespace quelt
