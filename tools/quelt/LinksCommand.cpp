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
#include "tools/quelt/Command.h"

namespace quelt::tool {
namespace {

// The whole file, or standard input for "-"; nullopt when it cannot be read.
std::optional<std::string> readInput(const std::string& path) {
  if (path == "-") return readStandardInput();
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return data;
}

int runLinks(const std::vector<std::string>& args) {
  if (args.size() > 1) {
    std::cerr << "usage: quelt links [TEXT | -]\n";
    return 2;
  }
  const std::string text = args.empty() || args[0] == "-" ? readStandardInput() : args[0];
  const auto links = Linkify::links(text);
  for (const auto& link : links) {
    std::cout << link.range.start << '\t' << link.range.end << '\t' << link.url.absoluteString()
              << '\n';
  }
  return links.empty() ? 1 : 0;
}

const Command linksCommand(
    "links",
    "the web links of TEXT (or standard input), one a line: UTF-16 start, end and URL, "
    "tab-separated; status 1 when there is none",
    runLinks);

int runPreview(const std::vector<std::string>& args) {
  std::optional<std::string> file;
  std::optional<std::string> url;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--url" && i + 1 < args.size()) {
      url = args[++i];
    } else if (!file && (args[i] == "-" || args[i].rfind("--", 0) != 0)) {
      file = args[i];
    } else {
      file.reset();
      break;
    }
  }
  if (!file || !url) {
    std::cerr << "usage: quelt preview FILE --url URL\n";
    return 2;
  }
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
  if (meta.title) out["title"] = *meta.title;
  if (meta.description) out["description"] = *meta.description;
  if (meta.image) out["image"] = meta.image->absoluteString();
  out["icons"] = nlohmann::json::array();
  for (const auto& icon : meta.icons) out["icons"].push_back(icon.absoluteString());
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  return 0;
}

const Command previewCommand(
    "preview",
    "the preview of a saved page as JSON (title, description, image, icons); FILE may be "
    "- for standard input, URL is the address the page was loaded from",
    runPreview);

int runReflow(const std::vector<std::string>& args) {
  if (args.size() > 1) {
    std::cerr << "usage: quelt reflow [FILE | -]\n";
    return 2;
  }
  const std::string path = args.empty() ? "-" : args[0];
  const auto text = readInput(path);
  if (!text) {
    std::cerr << "quelt reflow: cannot read " << path << "\n";
    return 1;
  }
  std::cout << LicenceText::reflow(*text);
  return 0;
}

const Command reflowCommand(
    "reflow",
    "a hard-wrapped licence text (FILE or standard input) with each paragraph on one line",
    runReflow);

}  // namespace
}  // namespace quelt::tool
