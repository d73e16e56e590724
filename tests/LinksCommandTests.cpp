// `quelt links`, `quelt preview`, `quelt reflow` and the eval functions of the same
// family, through the real program.
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/TestSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using testing::TempDir;

struct Outcome {
  // Stays -1 when there is no exit status to report.
  int status = -1;
  std::string out;
};

// Runs `quelt ARGS < input` and returns its exit status and standard output.
Outcome quelt(const std::string& args, const std::string& input = "") {
  // Each run has its own directory, removed on return, so runs don't see each other's files.
  TempDir dir;
  testing::writeFile(dir / "in", input);
  // The arguments go to the shell as they are, so a caller must quote spaces, parentheses and
  // other special characters. The slash binds tighter than the plus, so each path is built before
  // it is joined on.
  const std::string command = std::string(QUELT_QUELT_BINARY) + " " + args + " < " + dir / "in" +
                              " > " + dir / "out" + " 2>/dev/null";
  const int raw = std::system(command.c_str());
  // system() returns a wait status, from which WEXITSTATUS may be read only after a normal exit.
  // The output is read before the directory is removed.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, testing::readFile(dir / "out")};
}

// Exit status 0 means links were found, 1 that there were none, and 2 that the arguments were
// wrong. In the first text "see (" takes 5 units and the link 19, giving 5 to 24; eight more units
// lead to the second link at 32.
TEST(LinksCommandTest, LinksPrintsRangesAndUrls) {
  const Outcome found =
      quelt("links 'see (https://a.example/x). and \xE2\x80\x9Chttps://b.example\xE2\x80\x9D'");
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.out, "5\t24\thttps://a.example/x\n32\t49\thttps://b.example\n");

  // The dash reads the text from standard input. The emoji counts as two units, so with the space
  // the link starts at 3.
  const Outcome piped = quelt("links -", "\xF0\x9F\x98\x80 HTTPS://X.EXAMPLE/A\n");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "3\t22\tHTTPS://X.EXAMPLE/A\n");

  const Outcome none = quelt("links 'https:// nothing'");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(quelt("links a b").status, 2);
}

// The og:title wins over the title element and its entity is decoded. The relative icon is
// resolved against the --url address, with /favicon.ico after it. The http image is left out of
// the result.
TEST(LinksCommandTest, PreviewPrintsThePageAsJson) {
  TempDir dir;
  testing::writeFile(dir / "page.html",
                     "<title>Plain</title><meta property=og:title content='A &amp; B'>"
                     "<link rel=icon href=/i.png><meta property=og:image content=http://x/i.png>");
  const Outcome page = quelt("preview " + dir / "page.html" + " --url https://example.com/a");
  EXPECT_EQ(page.status, 0);
  EXPECT_EQ(json::parse(page.out),
            json({{"title", "A & B"},
                  {"icons", {"https://example.com/i.png", "https://example.com/favicon.ico"}}}));

  // For an http page no favicon address is added, yet "icons" is still present as an empty array.
  const Outcome piped =
      quelt("preview - --url http://example.com/", "<meta name=description content=D>");
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(json::parse(piped.out), json({{"description", "D"}, {"icons", json::array()}}));

  EXPECT_EQ(quelt("preview " + dir / "page.html").status, 2);                    // no URL
  EXPECT_EQ(quelt("preview " + dir / "page.html" + " --url 'a b:'").status, 2);  // bad URL
  // A file that can't be read gives 1, while a missing or bad URL is a usage error and gives 2.
  EXPECT_EQ(quelt("preview " + dir / "missing.html" + " --url https://x/").status, 1);
}

TEST(LinksCommandTest, ReflowPrintsTheReflowedText) {
  TempDir dir;
  testing::writeFile(dir / "LICENSE", "COPYING\n\nSome\n  wrapped\ntext.\n");
  const Outcome file = quelt("reflow " + dir / "LICENSE");
  EXPECT_EQ(file.status, 0);
  EXPECT_EQ(file.out, "COPYING\n\nSome wrapped text.\n");
  // Without a file name the text is read from standard input.
  const Outcome piped = quelt("reflow", "a\r\nb\r\n");
  EXPECT_EQ(piped.out, "a b\n");
  EXPECT_EQ(quelt("reflow " + dir / "missing").status, 1);
}

// All requests go through a single run of the program, one JSON object per line, and the answers
// must come back in the same order.
TEST(LinksCommandTest, EvalCoversEveryFunction) {
  struct Case {
    json request;
    json answer;
  } cases[] = {
      {{{"fn", "Linkify.links"}, {"args", {"Read https://example.com."}}},
       {{"ok", {{{"range", {5, 24}}, {"url", "https://example.com"}}}}}},
      {{{"fn", "Linkify.attributed"}, {"args", {"x https://a.example"}}},
       {{"ok",
         {{"text", "x https://a.example"},
          {"links",
           {{{"range", {2, 19}}, {"url", "https://a.example"}, {"underline", "single"}}}}}}}},
      {{{"fn", "LinkNotice.address"}, {"args", {"https://example.com/"}}}, {{"ok", "example.com"}}},
      {{{"fn", "LinkNotice.title"}, {"args", {" ", "https://example.com/a"}}},
       {{"ok", "example.com/a"}}},
      {{{"fn", "LinkNotice.text"}, {"args", {"EXAMPLE.COM", "https://example.com"}}},
       {{"ok", nullptr}}},
      {{{"fn", "LinkNotice.text"}, {"args", {"News", "https://example.com"}}},
       {{"ok", "example.com"}}},
      {{{"fn", "PageMeta.parse"},
        {"args",
         {"<base href=https://cdn.example/><meta property=og:image content=i.png>",
          "https://example.com/"}}},
       {{"ok",
         {{"image", "https://cdn.example/i.png"},
          {"icons", {"https://example.com/favicon.ico"}}}}}},
      {{{"fn", "PageMeta.text"}, {"args", {" &#x41;\n&NBSP;b "}}}, {{"ok", "A b"}}},
      {{{"fn", "LinkTitle.isPlaceholder"}, {"args", {"example.com", "https://example.com/"}}},
       {{"ok", true}}},
      {{{"fn", "LinkTitle.isSignIn"}, {"args", {"/authors", nullptr}}}, {{"ok", false}}},
      {{{"fn", "LinkTitle.isSignIn"}, {"args", {"/a", "Just a moment..."}}}, {{"ok", true}}},
      {{{"fn", "LicenceText.reflow"}, {"args", {"a\nb\n\nC"}}}, {{"ok", "a b\n\nC"}}},
  };
  std::string input;
  for (const auto& c : cases) input += c.request.dump() + "\n";
  // A request that fails, here for its empty page URL, must get an answer of its own and leave the
  // exit status at 0.
  input += R"({"fn": "PageMeta.parse", "args": ["<p>", ""]})"
           "\n";
  const Outcome run = quelt("eval", input);
  EXPECT_EQ(run.status, 0);
  std::istringstream lines(run.out);
  for (const auto& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << c.request;
    // Compared as parsed JSON, so key order and spacing in the output don't matter.
    EXPECT_EQ(json::parse(line), c.answer) << c.request;
  }
  std::string last;
  ASSERT_TRUE(std::getline(lines, last));
  // Checks just that an error is reported, leaving its wording free to change.
  EXPECT_TRUE(json::parse(last).contains("error")) << last;
}

}  // namespace
}  // namespace quelt
