// The page parser on small pages that each show one rule, its scanners against the
// regular expressions they stand for, and the saved pages of the corpus.
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uregex.h>
#include <nlohmann/json.hpp>

#include "QueltShared/links/HtmlScan.h"
#include "QueltShared/links/PageMeta.h"
#include "platform/Regex.h"
#include "platform/Text.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using platform::Url;

// The rows fix the order of the steps. Named references are decoded before numbers, so "&amp;#65;"
// becomes "&#65;" and then "A". What an ampersand reference produces is not read as a name again,
// so "&amp;lt;" stops at "&lt;". White space is collapsed after decoding, since "&#32;&#10;" ends
// up as one space.
TEST(PageMetaTextTest, DecodesReferencesAndCollapsesWhiteSpace) {
  struct Case {
    const char* in;
    const char* out;
    const char* why;
  } cases[] = {
      {"&#x41;&#65;&#0065;", "AAA", "hexadecimal, decimal, leading zeros"},
      {"a&#xD800;b&#xDFFF;c", "abc", "surrogates are removed"},
      {"&#x110000;|&#4294967295;|&#4294967296;|&#x100000000;", "|||",
       "past the last scalar, and past 32 bits"},
      {"&#x10FFFF;&#xD7FF;&#xE000;", "\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80",
       "the edges that are scalars"},
      {"&#1a;", "", "hexadecimal letters without x"},
      {"&#X41; &#x; &#; &#x41", "&#X41; &#x; &#; &#x41", "not references"},
      {"a&NBSP;b&Amp;c&LT;d&gt;e", "a b&c<d>e", "named references in any letter case"},
      {"&QUOT;x&apos;y&#39;", "\"x'y'", "quotes"},
      {"&amp;lt;", "&lt;", "one decoding of an escaped reference"},
      {"&amp;#65;", "A", "numbers are read after the named references"},
      {" a \t\n b\xC2\xA0\xC2\xA0"
       "c\r\n",
       "a b c", "runs of white space, no-break spaces"},
      {"a\xE2\x80\xA8"
       "b&#32;&#10;c",
       "a b c", "line separators and referenced spaces"},
      {"a \xCC\x81 b", "a b", "a space with a mark on it is one white-space character"},
      {"", "", "empty"},
      {"\xFF"
       "a",
       "\xEF\xBF\xBD"
       "a",
       "invalid bytes read as U+FFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(PageMeta::text(c.in), c.out) << c.why << ": " << c.in;
}

// What a page yields, with addresses as strings so that the tables can spell them out. The order
// in the rows is title, description, image, icons, and {} in one of the first three means that the
// page has none.
struct Expected {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> image;
  std::vector<std::string> icons;
  bool operator==(const Expected&) const = default;
};

// Lets a failed comparison print the fields. An absent value shows as "(none)", which keeps it
// apart from an empty string.
std::ostream& operator<<(std::ostream& out, const Expected& e) {
  out << "title=" << e.title.value_or("(none)")
      << " description=" << e.description.value_or("(none)")
      << " image=" << e.image.value_or("(none)") << " icons=[";
  for (const auto& i : e.icons) out << i << " ";
  return out << "]";
}

// Parses the html as if loaded from the given page and flattens the result for comparison. The
// page address is dereferenced unchecked, so it must be one that parses.
Expected parsed(std::string_view html, std::string_view page) {
  const PageMeta m = PageMeta::parse(html, *Url::parse(page));
  Expected e{m.title, m.description, std::nullopt, {}};
  if (m.image) e.image = m.image->absoluteString();
  for (const auto& i : m.icons) e.icons.push_back(i.absoluteString());
  return e;
}

constexpr const char* kPage = "https://example.com/p/q";
// Appended as the last icon for a page loaded over https, which is why nearly every expected list
// ends with it, even where the html has no link.
constexpr const char* kFavicon = "https://example.com/favicon.ico";

TEST(PageMetaTest, CommentsScriptsAndStylesHideTags) {
  // The row on order shows why comments are removed first: were scripts taken first, the <script>
  // inside the comment would pair with the later </script> and swallow the meta tag between them.
  // In the rows with an unclosed element nothing is removed, so the tags after the opening still
  // count.
  struct Case {
    const char* html;
    Expected expected;
    const char* why;
  } cases[] = {
      {"<!-- <meta property=\"og:title\" content=\"Hidden\"> --><title>Shown</title>",
       {"Shown", {}, {}, {kFavicon}},
       "comment"},
      {"<script>var s = '<meta property=\"og:title\" "
       "content=\"Hidden\">';</script><title>T</title>",
       {"T", {}, {}, {kFavicon}},
       "script"},
      {"<style>/* <link rel=\"icon\" href=\"/a.png\"> */</style>",
       {{}, {}, {}, {kFavicon}},
       "style"},
      {"<SCRIPT type=\"x\">a</script  ><meta name=\"description\" content=\"D\">",
       {{}, "D", {}, {kFavicon}},
       "closing tag in another case and with spaces"},
      {"<script>a</style><meta name=description content=X></script><meta name=description "
       "content=Y>",
       {{}, "Y", {}, {kFavicon}},
       "only the same element closes"},
      {"<script><meta name=description content=X>",
       {{}, "X", {}, {kFavicon}},
       "an unclosed script hides nothing"},
      {"<!-- a --> <meta name=description content=X> <!-- b",
       {{}, "X", {}, {kFavicon}},
       "an unclosed comment hides nothing"},
      {"<scripts><meta name=description content=X></scripts>",
       {{}, "X", {}, {kFavicon}},
       "the element name must end"},
      {"<!-- <script> --><meta name=description content=X><script>x</script>",
       {{}, "X", {}, {kFavicon}},
       "comments go first"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.html, kPage), c.expected) << c.why;
}

TEST(PageMetaTest, MetaPrecedenceAndCleaning) {
  // The name of a tag decides before its place in the document: the twitter description wins over
  // the plain one that precedes it. Among tags of one name the first with usable content wins. A
  // tag without content, or with blank content, makes no entry, so og:description falls through to
  // the twitter one in the description row.
  struct Case {
    const char* html;
    Expected expected;
    const char* why;
  } cases[] = {
      {"<title>E</title><meta name=\"twitter:title\" content=\"T\"><meta property=\"og:title\" "
       "content=\"O\">",
       {"O", {}, {}, {kFavicon}},
       "og:title first"},
      {"<title>E</title><meta name=\"twitter:title\" content=\"T\">",
       {"T", {}, {}, {kFavicon}},
       "then twitter:title"},
      {"<title>\n  E &amp; F\n</title>",
       {"E & F", {}, {}, {kFavicon}},
       "then the cleaned title element"},
      {"<title>  </title>", {{}, {}, {}, {kFavicon}}, "a blank title element is none"},
      {"<meta property=\"og:title\" content=\" \"><meta property=\"og:title\" content=\"Real\">",
       {"Real", {}, {}, {kFavicon}},
       "a blank first tag does not block a later one"},
      {"<meta property=\"og:title\" content=\"One\"><meta property=\"og:title\" content=\"Two\">",
       {"One", {}, {}, {kFavicon}},
       "the first of two wins"},
      {"<meta name=description content=C><meta name=twitter:description content=B>"
       "<meta property=og:description>",
       {{}, "B", {}, {kFavicon}},
       "description order; no content is no entry"},
      {"<META Property='OG:Title' CONTENT=Bare>",
       {"Bare", {}, {}, {kFavicon}},
       "names in any case, single quotes and bare values"},
      {"<meta property=\" og:title \" name=x content=\"a &lt;b&gt;\">",
       {"a <b>", {}, {}, {kFavicon}},
       "property before name, trimmed; content decoded"},
      {"<meta name=\"og:title\" name=\"twitter:title\" content=\"N\">",
       {"N", {}, {}, {kFavicon}},
       "the first attribute of a name wins"},
      {"<meta property=og:title value=V>", {{}, {}, {}, {kFavicon}}, "no content attribute"},
      {"<title>A<b>c</b></title><title>B</title>",
       {"A<b>c</b>", {}, {}, {kFavicon}},
       "the first title element, tags and all"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.html, kPage), c.expected) << c.why;
}

TEST(PageMetaTest, ImagesAndIcons) {
  // Image and icons treat <base> differently. The image is resolved once the last base is known,
  // while each link uses the base in force where it stands, so moving a <base> below a <link>
  // changes the icon but not the image. Each base is itself resolved against the page: "/root/"
  // followed by "sub/" gives /p/sub/ and not /root/sub/.
  struct Case {
    const char* html;
    // Set for each row, because the scheme of the page decides whether a favicon is added and
    // completes addresses that begin with two slashes.
    const char* page;
    Expected expected;
    const char* why;
  } cases[] = {
      {"<base href=\"https://cdn.example/a/\"><base href=\"https://img.example/b/\">"
       "<meta property=\"og:image\" content=\"pic.png\">",
       kPage,
       {{}, {}, "https://img.example/b/pic.png", {kFavicon}},
       "the image resolves against the last base"},
      {"<meta property=\"og:image\" content=\"http://x.example/a.png\">"
       "<meta name=\"twitter:image\" content=\"https://x.example/b.png\">",
       kPage,
       {{}, {}, "https://x.example/b.png", {kFavicon}},
       "an http image gives way to the next name"},
      {"<meta property=\"og:image\" content=\"https://x.example/a.png\">"
       "<meta property=\"og:image:secure_url\" content=\"https://x.example/s.png\">",
       kPage,
       {{}, {}, "https://x.example/s.png", {kFavicon}},
       "secure_url first, whatever the order"},
      {"<meta property=\"og:image\" content=\"//cdn.example/i.png\">",
       kPage,
       {{}, {}, "https://cdn.example/i.png", {kFavicon}},
       "a network path takes the page's scheme"},
      {"<meta property=\"og:image\" content=\"data:image/png;base64,AAAA\">",
       kPage,
       {{}, {}, {}, {kFavicon}},
       "data is not https"},
      {"<link rel=icon href=a.png><base href=\"https://cdn.example/x/\"><link rel=icon href=b.png>",
       kPage,
       {{}, {}, {}, {"https://example.com/p/a.png", "https://cdn.example/x/b.png", kFavicon}},
       "links before a base resolve against the page, after it against the base"},
      {"<base href=\"/root/\"><base href=\"sub/\"><link rel=icon href=i.png>",
       kPage,
       {{}, {}, {}, {"https://example.com/p/sub/i.png", kFavicon}},
       "each base is taken against the page, not the previous base"},
      {"<base href=\" https://other.example/\"><link rel=icon href=i.png>",
       kPage,
       {{}, {}, {}, {"https://example.com/p/i.png", kFavicon}},
       "an untrimmed base that fails to parse"},
      {"<link rel=icon href=/1.png><link rel=\"apple-touch-icon\" href=/2.png>"
       "<link rel=\"shortcut icon\" href=/3.ico><link rel=APPLE-TOUCH-ICON-PRECOMPOSED href=/4.png>"
       "<link rel=icon type=\"image/SVG+xml\" href=/5><link rel=icon href=\"/6.SVG \">"
       "<link href=/7.png><link rel=stylesheet href=/8.css><link rel=icon href=\"  \">"
       "<link rel=icon href=\"http://example.com/9.png\"><link rel=\"icon\thelp\" href=/10.png>",
       kPage,
       {{},
        {},
        {},
        {"https://example.com/2.png", "https://example.com/4.png", "https://example.com/1.png",
         "https://example.com/3.ico", "https://example.com/10.png", kFavicon}},
       "touch icons first; svg, no rel, other rels, blank and http hrefs left out"},
      {"<link rel=icon href=/favicon.ico>",
       kPage,
       {{}, {}, {}, {kFavicon, kFavicon}},
       "the favicon is appended even when listed"},
      {"<link rel=icon href=\"https://example.com/i.png\">",
       "http://example.com/",
       {{}, {}, {}, {"https://example.com/i.png"}},
       "no favicon for an http page"},
      {"", "https://example.com", {{}, {}, {}, {kFavicon}}, "an empty page"},
      {"<link rel=icon href=\"/a%20b c.png\">",
       kPage,
       {{}, {}, {}, {"https://example.com/a%20b%20c.png", kFavicon}},
       "hrefs are not decoded"},
  };
  // In the long row of links, 2 and 4 move ahead as touch icons, then 1, 3 and 10 follow in
  // document order. The rel of 10 is "icon", a tab and "help", so rel is split at white space and
  // one matching word is enough.
  for (const auto& c : cases) EXPECT_EQ(parsed(c.html, c.page), c.expected) << c.why;
}

// The patterns as the engine reads them, to hold the scanners to.
const text::Regex& commentRegex() {
  // The lazy body ends at the first "-->", and the dot has to match line breaks for comments of
  // several lines. Opening and closing may not share characters, so "<!-->" is not a comment by
  // itself.
  QUELT_REGEX("comment", "<!--.*?-->", UREGEX_DOTALL);
}
const text::Regex& scriptStyleRegex() {
  // The back reference demands the same element at the close, in any letter case, so </style> does
  // not end a script. The word boundary keeps <scripts> from matching.
  QUELT_REGEX("scriptStyle", "<(script|style)\\b[^>]*>.*?</\\1\\s*>",
              UREGEX_CASE_INSENSITIVE | UREGEX_DOTALL);
}
const text::Regex& tagRegex() {
  // The attributes run to the first ">", even one inside quotes: <meta content="a>b"> yields the
  // attributes ' content="a'. The scanner has to cut at the same place.
  QUELT_REGEX("tag", "<(meta|link|base)\\b([^>]*)>", UREGEX_CASE_INSENSITIVE);
}
const text::Regex& titleRegex() {
  // The group captures only what lies between the tags, inner markup included, and the lazy match
  // ends at the first closing title.
  QUELT_REGEX("title", "<title\\b[^>]*>(.*?)</title\\s*>", UREGEX_CASE_INSENSITIVE | UREGEX_DOTALL);
}
const text::Regex& attributeRegex() {
  // The second group keeps the quotes around a quoted value. The part from "=" on is optional, so
  // a name alone matches, along with white space after it. With an unclosed quote, as in a="x,
  // that part fails and "a" and "x" come out as two attributes without values.
  QUELT_REGEX("attribute",
              "([a-zA-Z_:][-a-zA-Z0-9_:.]*)\\s*(?:=\\s*(\"[^\"]*\"|'[^']*'|[^\\s\"'=<>`]+))?", 0);
}
const text::Regex& numericRegex() {
  // Only a small x marks hexadecimal, so "&#X41;" is no match. Hexadecimal letters are accepted
  // without the x as well, so "&#1a;" matches and it is left to the decoding to drop it.
  QUELT_REGEX("numeric", "&#(x?)([0-9a-fA-F]+);", 0);
}

// UTF-16 offsets to byte offsets of one text.
struct Offsets {
  // Builds one entry for each UTF-16 unit, holding the byte where its character starts. For an
  // "a", a four-byte character and a "b" the table is 0, 1, 1, 5, 6, so unit 3, the "b", maps to
  // byte 5. The text must be valid UTF-8, because the length is taken from the lead byte alone.
  explicit Offsets(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
      const auto b = static_cast<unsigned char>(s[i]);
      const std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      bytes.push_back(i);
      // A character of four bytes takes two units in UTF-16, so it needs two entries; with one,
      // each offset after it would be short by a unit.
      if (length == 4) bytes.push_back(i);
      i += length;
    }
    // Ranges exclude their end, so a match that reaches the end of the text asks for the offset
    // one past the last unit.
    bytes.push_back(s.size());
  }
  html::Span span(text::Range r) const { return {bytes[r.start], bytes[r.end]}; }
  std::vector<std::size_t> bytes;
};

// The findings of both sides in one comparable shape. The lists for tags, attributes and numeric
// references run in parallel: index i in tags, tagNames and tagAttributes concerns the same tag,
// so entries must be added to all of them together.
struct Reference {
  std::vector<html::Span> comments, scripts, tags, tagNames, tagAttributes, attributes,
      attributeNames, attributeValues, numeric, numericDigits;
  std::optional<html::Span> title;
  std::vector<bool> numericHex;
  bool operator==(const Reference&) const = default;
};

// Fills the reference from the regular expressions. Their ranges count UTF-16 units, so each one
// passes through Offsets, built from the very text that was searched, to become the bytes the
// scanners report. Capture groups are numbered from 0 here, apart from the whole match.
Reference byEngine(const std::string& s) {
  const Offsets o(s);
  Reference r;
  for (const auto& m : commentRegex().matches(std::string_view(s)))
    r.comments.push_back(o.span(m.range));
  for (const auto& m : scriptStyleRegex().matches(std::string_view(s)))
    r.scripts.push_back(o.span(m.range));
  for (const auto& m : tagRegex().matches(std::string_view(s))) {
    r.tags.push_back(o.span(m.range));
    r.tagNames.push_back(o.span(*m.groups[0]));
    r.tagAttributes.push_back(o.span(*m.groups[1]));
  }
  const auto u = text::toUtf16(s);
  // Only the first title is compared, and only its content, as the scanner returns no more than
  // that.
  if (auto m = titleRegex().firstMatch(u)) r.title = o.span(*m->groups[0]);
  for (const auto& m : attributeRegex().matches(std::string_view(s))) {
    r.attributes.push_back(o.span(m.range));
    r.attributeNames.push_back(o.span(*m.groups[0]));
    // An attribute without a value gets the span 0 to 0 to keep the lists aligned. It cannot be
    // mistaken for a real value, which comes after a name and an equals sign and so never starts
    // at 0.
    r.attributeValues.push_back(m.groups[1] ? o.span(*m.groups[1]) : html::Span{0, 0});
  }
  for (const auto& m : numericRegex().matches(std::string_view(s))) {
    r.numeric.push_back(o.span(m.range));
    // The group for the x takes part in each match and is merely empty without one, so its length
    // and not its presence tells hexadecimal from decimal.
    r.numericHex.push_back(m.groups[0]->length() == 1);
    r.numericDigits.push_back(o.span(*m.groups[1]));
  }
  return r;
}

// Fills the same shape from the scanners, whose spans are byte offsets already. Each scanner sees
// the whole text here, without the removal of comments and scripts that a page goes through, so
// each is compared on its own.
Reference byScanner(const std::string& s) {
  Reference r;
  r.comments = html::comments(s);
  r.scripts = html::scriptsAndStyles(s);
  for (const auto& t : html::tags(s)) {
    r.tags.push_back(t.whole);
    r.tagNames.push_back(t.name);
    r.tagAttributes.push_back(t.attributes);
  }
  r.title = html::title(s);
  for (const auto& a : html::attributes(s)) {
    r.attributes.push_back(a.whole);
    r.attributeNames.push_back(a.name);
    // Must be the same placeholder as in byEngine(), or attributes without a value would look like
    // a difference.
    r.attributeValues.push_back(a.value.value_or(html::Span{0, 0}));
  }
  for (const auto& n : html::numericReferences(s)) {
    r.numeric.push_back(n.whole);
    r.numericHex.push_back(n.hex);
    r.numericDigits.push_back(n.digits);
  }
  return r;
}

// Compares list by list so that a failure names the scanner at fault and shows the text that
// caused it.
void expectSame(const Reference& a, const Reference& b, const std::string& s) {
  EXPECT_EQ(a.comments, b.comments) << "comments: " << s;
  EXPECT_EQ(a.scripts, b.scripts) << "scripts: " << s;
  EXPECT_EQ(a.tags, b.tags) << "tags: " << s;
  EXPECT_EQ(a.tagNames, b.tagNames) << "tag names: " << s;
  EXPECT_EQ(a.tagAttributes, b.tagAttributes) << "tag attributes: " << s;
  EXPECT_EQ(a.title, b.title) << "title: " << s;
  EXPECT_EQ(a.attributes, b.attributes) << "attributes: " << s;
  EXPECT_EQ(a.attributeNames, b.attributeNames) << "attribute names: " << s;
  EXPECT_EQ(a.attributeValues, b.attributeValues) << "attribute values: " << s;
  EXPECT_EQ(a.numeric, b.numeric) << "references: " << s;
  EXPECT_EQ(a.numericHex, b.numericHex) << "references: " << s;
  EXPECT_EQ(a.numericDigits, b.numericDigits) << "references: " << s;
}

TEST(HtmlScanTest, ScannersYieldThePatternsMatches) {
  // Whole fragments and not single characters, so that random strings often form tags, comments
  // and references or narrowly miss them. The letters that fold to ASCII ones test matching
  // without regard to case, and the last piece, four bytes long, tests the offsets. Some literals
  // are split after an escape because a following letter such as the "c" of "cript" would be read
  // as another hexadecimal digit.
  const char* pieces[] = {"<",
                          ">",
                          "</",
                          "<!--",
                          "-->",
                          "--",
                          "-",
                          "!",
                          "script",
                          "SCRIPT",
                          "Style",
                          "style",
                          "\xC5\xBF"
                          "cript",  // ſ folds to s
                          "\xEF\xAC\x86"
                          "yle",                // the st ligature folds to "st"
                          "scrip\xE1\xBA\x97",  // ẗ folds to t and a mark, past the name
                          "meta",
                          "META",
                          "lin\xE2\x84\xAA",
                          "link",
                          "base",
                          "ba\xC5\xBF"
                          "e",
                          "title",
                          "TITLE",
                          " ",
                          "\n",
                          "\t",
                          "\x0B",
                          "\xC2\x85",
                          "\xE3\x80\x80",
                          "=",
                          "\"",
                          "'",
                          "`",
                          "a",
                          "x",
                          "_",
                          ":",
                          ".",
                          "1",
                          "\xC3\xA9",
                          "\xCC\x81",
                          "\xE2\x80\x8B",
                          "\xE2\x80\x8D",
                          "&#",
                          "&#x",
                          "41",
                          "fF",
                          ";",
                          "/",
                          "\xF0\x9F\x98\x80"};
  // The fixed seed repeats the same strings on each run with a given standard library, so a
  // failure can be reproduced.
  std::mt19937 random(11);
  // Both bounds of the distribution are included, hence the last index and not the size.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(1, 30);
  for (int n = 0; n < 6000; ++n) {
    std::string s;
    for (int k = length(random); k > 0; --k) s += pieces[pick(random)];
    const Reference engine = byEngine(s);
    const Reference scanner = byScanner(s);
    // The cheap comparison of everything comes first, and the detailed one runs only on a
    // difference. Stopping at the first such string keeps the output to one case.
    if (!(engine == scanner)) {
      expectSame(engine, scanner, s);
      return;
    }
  }
}

struct CorpusPage {
  std::string file;
  std::string url;
  std::string html;
};

// Reads the corpus once, on first use, and shares it between the tests. The corpus folder is
// dereferenced without a check, so a test must have passed QUELT_NEEDS_CORPUS() before calling
// this.
const std::vector<CorpusPage>& corpusPages() {
  static const std::vector<CorpusPage> pages = [] {
    std::vector<CorpusPage> out;
    std::ifstream index(*testing::corpusDir() + "/html/index.jsonl");
    for (std::string line; std::getline(index, line);) {
      // An empty line is not valid JSON and would make the parser throw.
      if (line.empty()) continue;
      const auto entry = nlohmann::json::parse(line);
      const std::string file = entry.at("file");
      out.push_back(
          {file, entry.at("url"), testing::readFile(*testing::corpusDir() + "/html/" + file)});
    }
    return out;
  }();
  return pages;
}

// Follows a page through the stages in order: comments out, then scripts and styles, then tags and
// title on what is left. Each stage works on the result of the one before, so a difference ends
// the test at once; later ones would only be its consequences.
TEST(HtmlScanTest, ScannersAgreeWithThePatternsOnCorpusPages) {
  QUELT_NEEDS_CORPUS();
  std::size_t compared = 0;
  for (const auto& page : corpusPages()) {
    // The engine's backtracking stack limits what it can check on the largest pages.
    if (page.html.size() > 400000) continue;
    // Saved pages may hold invalid bytes, and Offsets relies on valid UTF-8. Scanners and engine
    // both get the repaired text, so their offsets refer to the same bytes.
    const std::string s = text::repairedUtf8(page.html);
    const Offsets o(s);
    std::vector<html::Span> comments;
    for (const auto& m : commentRegex().matches(std::string_view(s)))
      comments.push_back(o.span(m.range));
    ASSERT_EQ(html::comments(s), comments) << page.file;
    const std::string cleaned = html::replacedBySpace(s, comments);
    // Removing text shifts the positions, so each stage needs a table of its own. Using the one of
    // the previous text would map the matches to wrong bytes.
    const Offsets c(cleaned);
    std::vector<html::Span> scripts;
    for (const auto& m : scriptStyleRegex().matches(std::string_view(cleaned)))
      scripts.push_back(c.span(m.range));
    ASSERT_EQ(html::scriptsAndStyles(cleaned), scripts) << page.file;
    const std::string doc = html::replacedBySpace(cleaned, scripts);
    const Offsets d(doc);
    std::vector<html::Span> tags;
    for (const auto& m : tagRegex().matches(std::string_view(doc))) tags.push_back(d.span(m.range));
    std::vector<html::Span> scanned;
    for (const auto& t : html::tags(doc)) scanned.push_back(t.whole);
    ASSERT_EQ(scanned, tags) << page.file;
    std::optional<html::Span> title;
    if (auto m = titleRegex().firstMatch(text::toUtf16(doc))) title = d.span(*m->groups[0]);
    ASSERT_EQ(html::title(doc), title) << page.file;
    ++compared;
  }
  // Guards against passing without having compared much, for instance if the size limit above came
  // to skip most pages.
  EXPECT_GT(compared, 150u);
}

TEST(PageMetaTest, CorpusPagesKeepTheInvariants) {
  QUELT_NEEDS_CORPUS();
  const auto& pages = corpusPages();
  ASSERT_GT(pages.size(), 190u);
  std::size_t titled = 0;
  for (const auto& page : pages) {
    const auto url = Url::parse(page.url);
    ASSERT_TRUE(url) << page.file;
    const PageMeta meta = PageMeta::parse(page.html, *url);
    // Parsing the same page twice must give the same result, so nothing may carry over from one
    // call to the next.
    EXPECT_EQ(meta, PageMeta::parse(page.html, *url)) << page.file;
    if (meta.image) {
      // An address without a scheme reads as "" here and fails, so the image has to be absolute as
      // well as https.
      EXPECT_EQ(text::lowercased(meta.image->scheme().value_or("")), "https") << page.file;
    }
    for (const auto& icon : meta.icons)
      EXPECT_EQ(text::lowercased(icon.scheme().value_or("")), "https") << page.file;
    const bool https = url->scheme() == std::optional<std::string>("https");
    // The two conditions must agree in both directions: an https page ends its icons with its own
    // /favicon.ico, and for any other page the last icon is something else or the list is empty.
    // The check for an empty list has to come before back().
    ASSERT_EQ(
        !meta.icons.empty() && meta.icons.back().absoluteString() ==
                                   Url::parse("/favicon.ico", *url)->absoluteURL().absoluteString(),
        https)
        << page.file;
    if (meta.title) {
      EXPECT_FALSE(meta.title->empty()) << page.file;
      // This holds for the titles in the corpus and not for cleaning in general: a source of
      // "&amp;lt;" cleans to "&lt;", which a second pass would turn into "<". A page added with
      // such a title would fail here.
      EXPECT_EQ(PageMeta::text(*meta.title), *meta.title) << page.file;  // already clean
      ++titled;
    }
  }
  EXPECT_GT(titled, 180u);
}

TEST(PageMetaTest, UnclosedOpeningsDoNotChangeTheResult) {
  std::string html;
  // Makes 8000 openings in 54000 bytes, none of them closed. The first ">" of the document is the
  // one that ends the meta tag, so each opening stretches that far and then finds no end. Nothing
  // may be removed, and both real tags must still be found behind them.
  for (int i = 0; i < 2000; ++i) html += "<script <style <!-- <title ";
  html += "<meta property=og:title content=Kept><link rel=icon href=/i.png>";
  const Expected expected{"Kept", {}, {}, {"https://example.com/i.png", kFavicon}};
  EXPECT_EQ(parsed(html, kPage), expected);
}

}  // namespace
}  // namespace quelt
