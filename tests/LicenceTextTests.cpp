/*
 * Checks the reflowing of licence texts, which joins wrapped lines into paragraphs but leaves
 * headings, list items, rule lines and blank lines on their own. A table fixes exact results for
 * small inputs. Real licences have no expected output to compare with, so they go through
 * expectInvariants, which compares each text with its reflowed form. Those texts come from the
 * test corpus and from the machine's own licence directories, and either test can be skipped when
 * its texts are absent.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QueltShared/links/LicenceText.h"
#include "platform/Text.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

TEST(LicenceTextTest, Reflow) {
  // The two strings sit on either side of the heading limit: 40 capitals stay on their own line,
  // 41 are joined with their neighbours.
  const std::string caps40(40, 'A');
  const std::string caps41(41, 'A');
  struct Case {
    std::string in;
    std::string out;
    const char* why;
  } cases[] = {
      {"Permission is hereby\n  granted, free of\n\tcharge.\n\nThe above copyright\nnotice.",
       "Permission is hereby granted, free of charge.\n\nThe above copyright notice.",
       "paragraphs joined, indentation gone"},
      {"a\n\n\n\nb", "a\n\n\n\nb", "several blank lines kept"},
      {"x\n" + caps40 + "\ny", "x\n" + caps40 + "\ny", "a 40-character heading stands alone"},
      {"x\n" + caps41 + "\ny", "x " + caps41 + " y", "41 characters are ordinary text"},
      {"x\n1234 -- 5678.\ny", "x 1234 -- 5678. y", "no letters is no heading"},
      {"x\nTERMS AND CONDITIONS 2.0\ny", "x\nTERMS AND CONDITIONS 2.0\ny", "digits in a heading"},
      {"x\n\xC3\x89T\xC3\x89\ny", "x\n\xC3\x89T\xC3\x89\ny", "non-ASCII capitals"},
      {"Copyright (c) 2024 Someone\nAll rights\nreserved.",
       "Copyright (c) 2024 Someone\nAll rights reserved.", "copyright line, then a fresh line"},
      {"a\ncopyright (c) someone", "a copyright (c) someone", "only \"Copyright\" in that case"},
      {"a\n=====\nb\n- - -\nc", "a\n=====\nb\n- - -\nc", "rule lines"},
      {"Terms:\n1. First\n   more of first\n2) Second\n- dash item\n* star\n\xE2\x80\xA2 "
       "bullet\n-- double",
       "Terms:\n1. First more of first\n2) Second\n- dash item\n* star\n\xE2\x80\xA2 bullet\n-- "
       "double",
       "list items start lines and take their continuations"},
      {"a\n-1 is not an item", "a -1 is not an item", "a hyphen needs white space after it"},
      {"One line\r\nand more\r\n\r\nNext\r\n", "One line and more\n\nNext\n",
       "CRLF line ends end lines, and a blank CRLF line ends the paragraph"},
      {"a\rb\nc", "a\rb c", "a lone carriage return stays inside the line"},
      {"", "", "empty"},
      {"\n", "\n", "one line feed"},
      {"  \nx", "\nx", "a blank line of spaces"},
  };
  for (const auto& c : cases) EXPECT_EQ(LicenceText::reflow(c.in), c.out) << c.why;
}

// Reflow only joins lines and trims them: what is not white space stays, in order.
std::u16string withoutWhiteSpace(std::string_view s) {
  // Works on UTF-16 units, so a character outside the basic plane passes through as its two
  // surrogates, neither of which is white space.
  std::u16string out;
  for (char16_t c : text::toUtf16(s)) {
    if (!text::isWhiteSpace(c)) out += c;
  }
  return out;
}

// Reflowing is stable, keeps every visible character and never adds a line.
void expectInvariants(const std::string& text, const std::string& name) {
  const std::string once = LicenceText::reflow(text);
  EXPECT_EQ(once, LicenceText::reflow(text)) << name;
  // Stricter than reflow itself, which keeps a lone carriage return inside a line. It holds for
  // texts whose carriage returns stand just before line feeds.
  EXPECT_EQ(once.find('\r'), std::string::npos) << name;
  // The input is repaired first so that a file with invalid UTF-8 is compared in the same form on
  // both sides.
  EXPECT_EQ(withoutWhiteSpace(text::repairedUtf8(text)), withoutWhiteSpace(once)) << name;
  EXPECT_LE(std::count(once.begin(), once.end(), '\n'), std::count(text.begin(), text.end(), '\n'))
      << name;
}

TEST(LicenceTextTest, CorpusLicencesKeepTheInvariants) {
  // Has to come before corpusDir() is dereferenced.
  QUELT_NEEDS_CORPUS();
  std::ifstream index(*testing::corpusDir() + "/licences/index.jsonl");
  std::size_t files = 0;
  for (std::string line; std::getline(index, line);) {
    // json::parse throws on an empty string, so a blank line in the index must not reach it.
    if (line.empty()) continue;
    const std::string file = nlohmann::json::parse(line).at("file");
    expectInvariants(testing::readFile(*testing::corpusDir() + "/licences/" + file), file);
    ++files;
  }
  // An index that can't be opened gives no lines and no failures in the loop; this count makes
  // that case fail.
  EXPECT_GT(files, 30u);
}

// The licence texts every Debian machine has, and the copyright files of its packages.
TEST(LicenceTextTest, TheMachinesLicencesKeepTheInvariants) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  // With an error code, a missing directory gives an empty iteration instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/share/common-licenses", ec)) {
    if (e.is_regular_file()) paths.push_back(e.path());
  }
  std::vector<std::string> copyrights;
  for (const auto& e : fs::directory_iterator("/usr/share/doc", ec)) {
    fs::path file = e.path() / "copyright";
    if (fs::is_regular_file(file, ec)) copyrights.push_back(file);
  }
  // A fixed sample keeps the sweep short on machines with thousands of packages.
  std::sort(copyrights.begin(), copyrights.end());
  // Directory order is unspecified, so the cut is made after sorting; otherwise the sample could
  // differ between runs.
  if (copyrights.size() > 100) copyrights.resize(100);
  paths.insert(paths.end(), copyrights.begin(), copyrights.end());
  if (paths.empty()) GTEST_SKIP() << "no licence texts on this machine";
  for (const auto& path : paths) expectInvariants(testing::readFile(path), path);
}

}  // namespace
}  // namespace quelt
