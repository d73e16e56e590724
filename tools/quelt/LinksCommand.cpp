// `quelt links`, `quelt preview` and `quelt reflow`: the link finder, the page parser
// and the licence reflow on texts and files from the command line.
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QueltShared/links/LicenceText.h"
#include "QueltShared/links/Linkify.h"
#include "QueltShared/links/PageMeta.h"
#include "platform/CommandLine.h"
#include "tools/quelt/Command.h"

namespace quelt::tool {
namespace {

// Three commands that take text from an argument, a file or standard input and print what the
// links library makes of it. Each run function parses its words, settles its input, makes one
// library call and returns the exit status. Usage mistakes give 2 and an unreadable file gives 1,
// while `links` uses 1 to say it found nothing. The summaries serve twice, in the command list and
// in each command's own help.
constexpr const char* linksSummary =
    "the web links of TEXT (or standard input), one a line: UTF-16 start, end and URL, "
    "tab-separated; status 1 when there is none";
constexpr const char* previewSummary =
    "the preview of a saved page as JSON (title, description, image, icons); FILE may be "
    "- for standard input, URL is the address the page was loaded from";
constexpr const char* reflowSummary =
    "a hard-wrapped licence text (FILE or standard input) with each paragraph on one line";

// The whole file, or standard input for "-"; nullopt when it cannot be read.
std::optional<std::string> readInput(const std::string& path) {
  if (path == "-") return readStandardInput();
  // Binary mode keeps the bytes as they are in the file, without newline translation.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

// A command's one word: the text or file it works on, "-" (standard input) when none.
// False after saying why when there are more.
bool oneWord(const char* name, const std::vector<std::string>& words, std::string& word) {
  if (words.size() > 1) {
    std::cerr << platform::commandLine::usageMessage(
        std::string("quelt ") + name, "one at most, not " + std::to_string(words.size()));
    return false;
  }
  // No word and an explicit "-" become the same case, so callers test for "-" alone.
  word = words.empty() ? "-" : words.front();
  return true;
}

// Option callback: data is the pointer given to parseArguments and must point to a
// std::optional<std::string>, as runPreview's url does. The value is copied, and a repeated option
// replaces the earlier one.
gboolean takeValue(const gchar*, const gchar* value, gpointer data, GError**) {
  *static_cast<std::optional<std::string>*>(data) = value;
  return TRUE;
}

int runLinks(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::string given;
  // The order matters, since oneWord looks at the words that parseArguments fills in. Both print
  // their own message, so only the status is left to return.
  if (!parseArguments("links", args, {}, nullptr, "[TEXT | -]", linksSummary, words) ||
      !oneWord("links", words, given)) {
    return 2;
  }
  // The word is the text itself, not a path: `quelt links notes.txt` searches the string
  // "notes.txt".
  const std::string text = given == "-" ? readStandardInput() : given;
  const auto links = Linkify::links(text);
  for (const auto& link : links) {
    std::cout << link.range.start << '\t' << link.range.end << '\t' << link.url.absoluteString()
              << '\n';
  }
  // Lets a script test for links by status alone, without reading the output.
  return links.empty() ? 1 : 0;
}

const Command linksCommand("links", linksSummary, runLinks);

int runPreview(const std::vector<std::string>& args) {
  // Optional, so that a missing --url differs from an empty one, which goes on to the URL parser.
  std::optional<std::string> url;
  std::vector<std::string> words;
  if (!parseArguments("preview", args,
                      {platform::commandLine::valued(
                          "url", takeValue, "The address the page was loaded from", "URL")},
                      &url, "FILE", previewSummary, words)) {
    return 2;
  }
  // One message covers both mistakes, and the missing URL wins: without --url and without a file,
  // only "--url URL is needed" is printed.
  if (words.size() != 1 || !url) {
    std::cerr << platform::commandLine::usageMessage(
        "quelt preview", std::string(url ? "one FILE" : "--url URL") + " is needed");
    return 2;
  }
  const std::optional<std::string> file = words.front();
  // Checked before the page is read, so a bad address fails without waiting on standard input.
  const auto pageURL = platform::Url::parse(*url);
  if (!pageURL) {
    std::cerr << "quelt preview: not a URL: " << *url << "\n";
    return 2;
  }
  const auto html = readInput(*file);
  if (!html) {
    std::cerr << "quelt preview: cannot read " << *file << "\n";
    return 1;
  }
  const PageMeta meta = PageMeta::parse(*html, *pageURL);
  nlohmann::json out = nlohmann::json::object();
  // Absent fields are left out instead of written as null; "icons" is always there, if only as an
  // empty list.
  if (meta.title) out["title"] = *meta.title;
  if (meta.description) out["description"] = *meta.description;
  if (meta.image) out["image"] = meta.image->absoluteString();
  out["icons"] = nlohmann::json::array();
  for (const auto& icon : meta.icons) out["icons"].push_back(icon.absoluteString());
  // Compact output on one line, with non-ASCII text kept as UTF-8. The replace handler puts U+FFFD
  // where the page held invalid UTF-8; the default handler would throw.
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  return 0;
}

const Command previewCommand("preview", previewSummary, runPreview);

int runReflow(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::string path;
  if (!parseArguments("reflow", args, {}, nullptr, "[FILE | -]", reflowSummary, words) ||
      !oneWord("reflow", words, path)) {
    return 2;
  }
  const auto text = readInput(path);
  if (!text) {
    std::cerr << "quelt reflow: cannot read " << path << "\n";
    return 1;
  }
  // Printed exactly as returned, with no newline added.
  std::cout << LicenceText::reflow(*text);
  return 0;
}

const Command reflowCommand("reflow", reflowSummary, runReflow);

}  // namespace
}  // namespace quelt::tool
