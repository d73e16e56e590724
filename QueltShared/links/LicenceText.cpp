#include "QueltShared/links/LicenceText.h"

#include <vector>

#include "platform/Regex.h"
#include "platform/Text.h"

namespace quelt::LicenceText {
namespace {

// "=====" and "- - -" stand alone; "-- end" is a list item instead.
const text::Regex& ruleLinePattern() {
  QUELT_REGEX("ruleLinePattern", R"(^[=\-_ ]+$)", 0);
}

// "1.", "2)", "--", "- ", "* ", "• " open an item; "-1" and "*bold*" do not.
const text::Regex& listItemPattern() {
  QUELT_REGEX("listItemPattern", "^(\\d+[.)]|--|[-*\u2022]\\s)", 0);
}

// An upper-case heading: some letter, none lower-case, fewer than 41 characters.
bool isHeading(std::string_view line) {
  if (text::characterCount(line) >= 41) return false;
  bool anyLetter = false;
  std::string rest(line);
  while (auto c = text::first(rest)) {
    if (text::isLetter(*c)) {
      if (text::isLowercase(*c)) return false;
      anyLetter = true;
    }
    rest.erase(0, c->size());
  }
  return anyLetter;
}

bool isStandalone(std::string_view line) {
  return line.empty() || text::hasPrefix(line, "Copyright") || ruleLinePattern().found(line) ||
         isHeading(line);
}

}  // namespace

std::string reflow(std::string_view input) {
  const std::string repaired = text::repairedUtf8(input);
  std::vector<std::string> out;
  bool mayContinue = false;
  std::size_t i = 0;
  while (true) {
    const std::size_t lf = repaired.find('\n', i);
    std::string_view raw =
        std::string_view(repaired).substr(i, lf == std::string::npos ? std::string::npos : lf - i);
    // A CRLF text ends its lines at the pair: a carriage return left inside would make a
    // blank line non-empty and glue paragraphs together.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string line = text::trimmedHorizontal(raw);
    const bool standalone = isStandalone(line);
    if (standalone || listItemPattern().found(line) || !mayContinue || out.empty()) {
      out.push_back(std::move(line));
    } else {
      out.back() += ' ';
      out.back() += line;
    }
    mayContinue = !standalone;
    if (lf == std::string::npos) break;
    i = lf + 1;
  }
  std::string joined;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) joined += '\n';
    joined += out[k];
  }
  return joined;
}

}  // namespace quelt::LicenceText
