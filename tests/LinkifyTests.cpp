// The link finder against tables of texts, against a straightforward reading of its
// patterns with the regular-expression engine, and over the saved texts with links.
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uregex.h>
#include <nlohmann/json.hpp>

#include "QueltShared/links/LinkNotice.h"
#include "QueltShared/links/Linkify.h"
#include "platform/Regex.h"
#include "platform/Text.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using Found = std::vector<std::pair<std::string, std::string>>;  // link text, URL

// Link ranges count UTF-16 units, so the text is converted before it is cut. Using the range on
// the UTF-8 bytes would cut in the wrong place after the first non-ASCII character.
std::string slice(std::string_view text, text::Range r) {
  const std::u16string u = text::toUtf16(text);
  return text::toUtf8(std::u16string_view(u).substr(r.start, r.length()));
}

// Pairs the text as it stands in the input with the parsed URL, so one comparison covers both the
// range and the encoding.
Found found(std::string_view text) {
  Found out;
  for (const auto& link : Linkify::links(text)) {
    out.emplace_back(slice(text, link.range), link.url.absoluteString());
  }
  return out;
}

TEST(LinkifyTest, FindsAndTrimsLinks) {
  struct Case {
    const char* text;
    Found links;
    const char* why;
  } cases[] = {
      {"see https://example.com.", {{"https://example.com", "https://example.com"}}, "full stop"},
      {"go to https://example.com/a?! now",
       {{"https://example.com/a", "https://example.com/a"}},
       "several marks"},
      {"a https://example.com/x;:, b",
       {{"https://example.com/x", "https://example.com/x"}},
       "semicolon, colon, comma"},
      {"(see https://example.com/a)",
       {{"https://example.com/a", "https://example.com/a"}},
       "wrapping parentheses"},
      {"https://en.wikipedia.org/wiki/Foo_(bar)",
       {{"https://en.wikipedia.org/wiki/Foo_(bar)", "https://en.wikipedia.org/wiki/Foo_(bar)"}},
       "balanced pair in the path stays"},
      {"(https://en.wikipedia.org/wiki/Foo_(bar)).",
       {{"https://en.wikipedia.org/wiki/Foo_(bar)", "https://en.wikipedia.org/wiki/Foo_(bar)"}},
       "only the unbalanced one goes"},
      {"[https://example.com/x]",
       {{"https://example.com/x", "https://example.com/x"}},
       "square bracket"},
      {"{https://example.com/x}",
       {{"https://example.com/x", "https://example.com/x"}},
       "curly bracket"},
      {"https://example.com/(a)]",
       {{"https://example.com/(a)", "https://example.com/(a)"}},
       "a closing bracket of another kind"},
      {"https://example.com/a))).",
       {{"https://example.com/a", "https://example.com/a"}},
       "a run of closers"},
      {"\"https://example.com/q\"",
       {{"https://example.com/q", "https://example.com/q"}},
       "double quotes"},
      {"'https://example.com/q'",
       {{"https://example.com/q", "https://example.com/q"}},
       "single quotes"},
      {"`https://example.com/q`",
       {{"https://example.com/q", "https://example.com/q"}},
       "backticks"},
      {"<https://example.com/q>",
       {{"https://example.com/q", "https://example.com/q"}},
       "angle brackets"},
      {"HTTPS://EXAMPLE.COM/A",
       {{"HTTPS://EXAMPLE.COM/A", "HTTPS://EXAMPLE.COM/A"}},
       "upper-case scheme"},
      {"hTtP://example.com", {{"hTtP://example.com", "hTtP://example.com"}}, "mixed case"},
      {"a https://a.example b http://b.example/c",
       {{"https://a.example", "https://a.example"}, {"http://b.example/c", "http://b.example/c"}},
       "two links in order"},
      {"https://a.example/https://b.example",
       {{"https://a.example/https://b.example", "https://a.example/https://b.example"}},
       "a link inside a link is one match"},
      {"https://example.com/\xC3\xA4",
       {{"https://example.com/\xC3\xA4", "https://example.com/%C3%A4"}},
       "the URL is the encoded form"},
      {"see \xE2\x80\x9Chttps://t.co/3fe2eQypS4\xE2\x80\x9D now",
       {{"https://t.co/3fe2eQypS4", "https://t.co/3fe2eQypS4"}},
       "typographic double quotes"},
      {"\xC2\xABhttps://example.com/a\xC2\xBB",
       {{"https://example.com/a", "https://example.com/a"}},
       "guillemets"},
      {"\xE2\x80\x98https://example.com/a\xE2\x80\x99",
       {{"https://example.com/a", "https://example.com/a"}},
       "typographic single quotes"},
      {"https://ex ample.com", {{"https://ex", "https://ex"}}, "white space ends a link"},
      {"https://example.com/a.\xCC\x81",
       {{"https://example.com/a.\xCC\x81", "https://example.com/a.%CC%81"}},
       "a full stop with a combining mark is another character"},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.text), c.links) << c.why << ": " << c.text;
}

TEST(LinkifyTest, YieldsNothingForLookAlikes) {
  const char* texts[] = {
      "no links here",
      "https://",   // bare scheme
      "http://?!",  // only trimmed marks after the scheme
      "https://.",
      "https:///path",  // no host part
      "https://?q",
      "https://#top",
      "ftp://example.com",
      "https:/example.com",
      "https ://example.com",
      "http\xC5\xBF://a/https://b.example",  // a case-folded scheme swallows the second one
  };
  for (const char* t : texts) EXPECT_TRUE(found(t).empty()) << t;
}

TEST(LinkifyTest, RangesAreUtf16CodeUnits) {
  struct Case {
    const char* text;
    text::Range range;
  } cases[] = {
      {"Read https://example.com.", {5, 24}},
      {"\xF0\x9F\x98\x80 https://example.com", {3, 22}},  // the emoji takes two units
      {"see \xE2\x80\x9Chttps://t.co/3fe2eQypS4\xE2\x80\x9D now", {5, 28}},
      {"\xC2\xABhttps://example.com/a\xC2\xBB", {1, 22}},
      {"\xFF https://a.example", {2, 19}},  // an invalid byte reads as one U+FFFD
  };
  for (const auto& c : cases) {
    const auto links = Linkify::links(c.text);
    // An assertion and not an expectation, because links[0] is read next.
    ASSERT_EQ(links.size(), 1u) << c.text;
    EXPECT_EQ(links[0].range, c.range) << c.text;
  }
}

// The text must come back unchanged, since the runs index into it. The first link starts at 3,
// after "a (", and ends at 22; ") and " takes six units, so the second starts at 28.
TEST(LinkifyTest, AttributedTextMarksEveryLink) {
  const auto plain = Linkify::attributed("nothing to see");
  EXPECT_EQ(plain.text, "nothing to see");
  EXPECT_TRUE(plain.runs.empty());

  const std::string text = "a (https://a.example/x) and https://b.example.";
  const auto marked = Linkify::attributed(text);
  EXPECT_EQ(marked.text, text);
  ASSERT_EQ(marked.runs.size(), 2u);
  EXPECT_EQ(marked.runs[0].range, (text::Range{3, 22}));
  EXPECT_EQ(marked.runs[0].link.absoluteString(), "https://a.example/x");
  EXPECT_EQ(marked.runs[1].range, (text::Range{28, 45}));
  EXPECT_EQ(marked.runs[1].link.absoluteString(), "https://b.example");
  for (const auto& run : marked.runs) EXPECT_EQ(run.underline, AttributedText::Underline::single);
}

// The patterns read literally with the engine, trimming character by character.
const text::Regex& referenceLinkPattern() {
  // A match runs to the next white space, quotation mark or angle bracket. Round, square and curly
  // brackets are let through here and settled by the trimming in referenceLinks. Ignoring case
  // also lets the long s, U+017F, stand for the s of "https".
  QUELT_REGEX("referenceLinkPattern", "https?://[^\\s<>\"'`\u201C\u201D\u2018\u2019\u00AB\u00BB]+",
              UREGEX_CASE_INSENSITIVE);
}
const text::Regex& referenceOriginPattern() {
  // Requires at least one character between the scheme and the first slash, question mark or
  // number sign.
  QUELT_REGEX("referenceOriginPattern", "^https?://[^/?#]+", UREGEX_CASE_INSENSITIVE);
}

// Splits a string into user-visible characters, so that a full stop followed by a combining mark
// is a single element. The string is taken by value because the loop eats it from the front; it
// ends when first() finds nothing left.
std::vector<std::string> characters(std::string s) {
  std::vector<std::string> out;
  while (auto c = text::first(s)) {
    out.push_back(*c);
    s.erase(0, c->size());
  }
  return out;
}

// The slow counterpart to Linkify::links that the random and corpus tests compare against. It
// matches, trims, checks for a host and parses, in that order. Keep it independent of the code
// under test: sharing the trimming would let the same mistake pass on both sides.
Found referenceLinks(std::string_view input) {
  const std::string repaired = text::repairedUtf8(input);
  const std::u16string u = text::toUtf16(repaired);
  Found out;
  for (const auto& m : referenceLinkPattern().matches(std::u16string_view(u))) {
    // Trimming goes by character and not by code unit, so that a mark carrying an accent is not
    // split.
    auto chars =
        characters(text::toUtf8(std::u16string_view(u).substr(m.range.start, m.range.length())));
    while (!chars.empty()) {
      const std::string& last = chars.back();
      // The size check keeps a full stop with a combining mark: that element is three bytes long,
      // although its first byte is a full stop.
      if (last.size() == 1 && std::string_view(".,;:!?").find(last[0]) != std::string_view::npos) {
        chars.pop_back();
        continue;
      }
      // An empty opener means the last character is neither a trimmed mark nor a closing bracket,
      // which ends the trimming.
      const std::string opener = last == ")" ? "(" : last == "]" ? "[" : last == "}" ? "{" : "";
      if (opener.empty()) break;
      const auto opens = std::count(chars.begin(), chars.end(), opener);
      const auto closes = std::count(chars.begin(), chars.end(), last);
      if (opens >= closes) break;
      chars.pop_back();
    }
    std::string span;
    for (const auto& c : chars) span += c;
    // Checked after trimming, which can take away all that followed the scheme. A rejected match
    // is dropped whole; the search does not start again inside it.
    if (!referenceOriginPattern().found(span)) continue;
    auto url = platform::Url::parse(span);
    if (!url) continue;
    out.emplace_back(span, url->absoluteString());
  }
  return out;
}

// The pieces are chosen to collide: schemes in several spellings, trimmed marks, brackets,
// quotation marks, unusual white space, combining marks and broken percent escapes. Joined at
// random, they give nestings and boundaries that a hand-written table would hardly cover.
TEST(LinkifyTest, AgreesWithThePatternsOnRandomTexts) {
  const char* pieces[] = {"http://",
                          "https://",
                          "HTTPS://",
                          "http\xC5\xBF://",
                          "h",
                          "a",
                          "b.c",
                          ".",
                          ",",
                          "!",
                          "?",
                          ":",
                          "(",
                          ")",
                          "[",
                          "]",
                          "{",
                          "}",
                          "/",
                          "#",
                          " ",
                          "\n",
                          "\"",
                          "'",
                          "`",
                          "<",
                          ">",
                          "\xE2\x80\x9C",
                          "\xE2\x80\x9D",
                          "\xC2\xAB",
                          "\xC2\xBB",
                          "\xC3\xA9",
                          "\xCC\x81",
                          "\xF0\x9F\x98\x80",
                          "\xC2\xA0",
                          "\x0B",
                          "%",
                          "%zz",
                          "@",
                          "xn--"};
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(7);
  // Both bounds of the distribution are inclusive, hence the minus one.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 24);
  for (int n = 0; n < 4000; ++n) {
    std::string text;
    // The length is drawn once, before the loop, and counts pieces and not bytes.
    for (int k = length(random); k > 0; --k) text += pieces[pick(random)];
    // Stops at the first disagreement and prints its text, instead of reporting up to 4000 of
    // them.
    ASSERT_EQ(found(text), referenceLinks(text)) << text;
  }
}

// Dereferences corpusDir(), so a test has to run QUELT_NEEDS_CORPUS() before calling this.
std::vector<std::string> corpusTexts() {
  std::ifstream in(*testing::corpusDir() + "/links/texts.jsonl");
  std::vector<std::string> texts;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) texts.push_back(nlohmann::json::parse(line).at("text").get<std::string>());
  }
  return texts;
}

TEST(LinkifyTest, CorpusTextsKeepTheInvariants) {
  QUELT_NEEDS_CORPUS();
  const auto texts = corpusTexts();
  // A missing or shortened corpus file would otherwise let the loop below pass with little or
  // nothing checked.
  ASSERT_GT(texts.size(), 700u);
  std::size_t withLinks = 0;
  for (const std::string& text : texts) {
    const auto links = Linkify::links(text);
    EXPECT_EQ(links, Linkify::links(text));
    const std::size_t length = text::utf16Length(text);
    std::size_t previousEnd = 0;
    for (const auto& link : links) {
      // Links come in text order and may touch but not overlap. Starting previousEnd at 0 lets the
      // first link begin at the very start of the text.
      EXPECT_LE(previousEnd, link.range.start) << text;
      EXPECT_LT(link.range.start, link.range.end) << text;
      EXPECT_LE(link.range.end, length) << text;
      previousEnd = link.range.end;
    }
    EXPECT_EQ(found(text), referenceLinks(text)) << text.substr(0, 200);
    withLinks += links.empty() ? 0 : 1;
  }
  // Keeps the comparison meaningful: if neither finder saw links, the two would still agree on
  // each text.
  EXPECT_GT(withLinks, 500u);
}

TEST(LinkNoticeTest, AddressDropsOnlyHttpsAndALoneSlash) {
  struct Case {
    const char* url;
    const char* address;
  } cases[] = {
      {"https://example.com/", "example.com"},
      {"HTTPS://Example.com/", "Example.com"},       // the rest keeps its case
      {"https://example.com/a/", "example.com/a/"},  // a longer path keeps its slash
      {"https://example.com", "example.com"},
      {"http://example.com/", "http://example.com/"},  // its first "/" is the separator's
      {"ftp://x/", "ftp://x/"},
      {"example.com/", "example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(LinkNotice::address(c.url), c.address) << c.url;
}

TEST(LinkNoticeTest, TitleAndSecondLine) {
  struct Case {
    const char* title;
    const char* url;
    const char* shown;
    std::optional<std::string> second;
  } cases[] = {
      {"  News of the day \n", "https://example.com/a", "News of the day", "example.com/a"},
      {" \t\n", "https://example.com/a", "example.com/a", std::nullopt},
      {"https://example.com/a", "https://example.com/a", "example.com/a", std::nullopt},
      {"EXAMPLE.com", "https://example.com/", "example.com", std::nullopt},
      {"example.com", "https://example.com/a", "example.com/a", std::nullopt},
      {"example.com - Home", "https://example.com/", "example.com - Home", "example.com"},
      {"Title", "not a url at all", "Title", "not a url at all"},
      {"B\xC3\x9C"
       "CHER.example",
       "https://b\xC3\xBC"
       "cher.example/",
       "B\xC3\x9C"
       "CHER.example",
       "b\xC3\xBC"
       "cher.example"},  // the host compared is the encoded one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LinkNotice::title(c.title, c.url), c.shown) << c.title;
    EXPECT_EQ(LinkNotice::text(c.title, c.url), c.second) << c.title;
  }
}

}  // namespace
}  // namespace quelt
