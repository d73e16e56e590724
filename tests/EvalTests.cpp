// Drives the real `quelt eval` program through its standard input and output.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/EvalSupport.h"
#include "tools/quelt/Eval.h"

namespace quelt {
namespace {

using nlohmann::json;
using testing::TempDir;

std::vector<json> eval(const std::vector<std::string>& lines, int* status = nullptr) {
  return testing::evalLines(lines, status);
}

// Runs the program for this single request. If no answer comes back it returns a null value, so
// the caller's comparison fails instead of reading past the end of an empty vector.
json one(const json& request) {
  auto answers = eval({request.dump()});
  EXPECT_EQ(answers.size(), 1u);
  return answers.empty() ? json() : answers[0];
}

TEST(EvalTest, AnswersInOrderAndSurvivesBadLines) {
  int status = -1;
  // Eight lines go in and eight answers must come out, matched by position. Sizes use decimal
  // units: 1500 bytes is "1.5 kB" and 25000000 is "25 MB".
  auto answers = eval({R"({"fn": "Handoff.size", "args": [1500]})",
                       R"({"fn": "No.such", "args": []})", R"(this is not json)",
                       R"({"fn": "Handoff.size", "args": ["x"]})", R"({"fn": "Handoff.size"})",
                       R"([1,2])", "", R"({"fn": "Handoff.megabytes", "args": [25000000]})"},
                      &status);
  // Refused lines do not change the exit status; errors are reported only in the answers.
  EXPECT_EQ(status, 0);
  ASSERT_EQ(answers.size(), 8u);
  EXPECT_EQ(answers[0], json({{"ok", "1.5 kB"}}));
  // In order: an unknown function, text that is not JSON, an argument of the wrong type, no
  // arguments at all, an array in place of an object, and an empty line. The empty line is
  // answered too, or every later answer would shift by one.
  for (int i = 1; i <= 6; ++i) {
    EXPECT_TRUE(answers[i].contains("error") && answers[i]["error"].is_string()) << answers[i];
  }
  EXPECT_EQ(answers[7], json({{"ok", "25 MB"}}));
}

// Lines that cannot be answered by a function: each gets an error answer and the request
// after it is still answered. Every answer must be valid UTF-8 JSON, or reading it back
// in evalLines throws.
TEST(EvalTest, LinesWithBadBytesOrDeepNestingAreRefusedAndReadingGoesOn) {
  const std::string next = R"({"fn": "Handoff.size", "args": [1500]})";
  const std::string tooDeep = "nested deeper than";
  const std::string replaced = "\xEF\xBF\xBD";  // U+FFFD, in place of the bytes quoted
  // Lookup of a name before `::` ignores functions, so this still reaches the constant from Eval.h
  // although the helper above is also called eval.
  const std::size_t limit = eval::maxDepth;
  // The last case guards the way nesting is counted. After `limit` open brackets, the closing ones
  // stand inside a string and must not count, so two more open brackets reach limit + 2. A counter
  // that ignored strings would fall to 0, end at 2 and let the line pass the check.
  struct Case {
    const char* what;
    std::string line;
    std::string errorHolds;
  } cases[] = {
      {"0xFF inside a string", "{\"fn\": \"Handoff.size\xFF\", \"args\": [1500]}", replaced},
      {"0xFF outside a string", "\xFF{\"fn\": \"Handoff.size\", \"args\": [1500]}", replaced},
      {"a UTF-8 sequence cut short in an argument",
       "{\"fn\": \"Handoff.size\", \"args\": [\"\xE2\x82\"]}", replaced},
      {"bytes given as data and quoted back by the decoder",
       R"({"fn": "OutboxRequest.decode", "args": [{"$data": "/w=="}]})", replaced},
      {"100,000 open brackets", std::string(100000, '['), tooDeep},
      {"100,000 levels closed again in the arguments",
       R"({"fn": "Handoff.size", "args": )" + std::string(100000, '[') + std::string(100000, ']') +
           "}",
       tooDeep},
      {"one level more than the limit", std::string(limit + 1, '[') + std::string(limit + 1, ']'),
       tooDeep},
      {"brackets closed inside a string still open outside it",
       std::string(limit, '[') + '"' + std::string(limit, ']') + '"' + std::string(2, '['),
       tooDeep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int status = -1;
    auto answers = eval({c.line, next}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(answers.size(), 2u);
    // Skips to the next case rather than indexing answers that did not arrive; ASSERT would end
    // the whole test and hide the remaining cases.
    if (answers.size() != 2u) continue;
    EXPECT_TRUE(answers[0].contains("error") && answers[0]["error"].is_string()) << answers[0];
    // A missing "error" reads as null here, and get<std::string>() would throw on it.
    if (!answers[0]["error"].is_string()) continue;
    EXPECT_NE(answers[0]["error"].get<std::string>().find(c.errorHolds), std::string::npos)
        << answers[0];
    EXPECT_EQ(answers[1], json({{"ok", "1.5 kB"}}));
  }
}

// Nesting is counted outside strings only, up to the limit: these lines reach their
// function.
TEST(EvalTest, NestingWithinTheLimitIsAnswered) {
  const std::size_t limit = eval::maxDepth;
  // The request is complete and valid before "note", a key the function has no use for, so the
  // nested value can be put there and the answer stays "1.5 kB".
  const std::string request = R"({"fn": "Handoff.size", "args": [1500], "note": )";
  // The request's own object is one level, so limit - 1 arrays inside it reach the limit exactly.
  // In the last case the escaped quote does not end the string, so the brackets after it are still
  // text; the escaped backslash at the end leaves the final quote free to close it.
  struct Case {
    const char* what;
    std::string line;
  } cases[] = {
      {"nested as deep as the limit",
       request + std::string(limit - 1, '[') + std::string(limit - 1, ']') + "}"},
      {"brackets inside a string", request + '"' + std::string(100000, '[') + "\"}"},
      {"brackets after an escaped quote",
       request + "\"\\\"" + std::string(100000, '[') + "\\\\\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(eval({c.line}), std::vector<json>{json({{"ok", "1.5 kB"}})});
  }
}

TEST(EvalTest, HandoffFunctions) {
  // "args" may be null for functions that take none. One request needs the R"j(...)j" form because
  // its text contains `)"`, which would end a plain raw string early. A trace keeps only the last
  // part of the path, so "x/y" at 3 becomes "y:3", with the error's type, domain and code in front
  // when there is one. Raw values are case-sensitive: "Dark" gives null from init:rawValue and
  // falls back to "system" in of.
  struct Case {
    const char* request;
    json ok;
  } cases[] = {
      {R"({"fn":"Handoff.fileLimit","args":[null]})", 25000000},
      {R"({"fn":"Handoff.fileLimit","args":[{"v":1,"active":true,"devices":[],"fileLimitBytes":250000000}]})",
       100000000},
      {R"({"fn":"Handoff.maxText","args":null})", 100000},
      {R"({"fn":"Handoff.urlScheme","args":null})", "quelt"},
      {R"({"fn":"OutboxRequest.safeName","args":["a..b"]})", true},
      {R"({"fn":"OutboxRequest.safeName","args":[".a"]})", false},
      {R"j({"fn":"ShareFailure.trace","args":[null,"QueltShare/ShareViewController",12,"send(to:)"]})j",
       "ShareViewController:12 send(to:)"},
      {R"({"fn":"ShareFailure.trace","args":[{"type":"FileError","domain":"NSCocoaErrorDomain","code":260},"x/y",3,"f"]})",
       "FileError(NSCocoaErrorDomain,260) | y:3 f"},
      {R"({"fn":"AppearanceChoice.init:rawValue","args":["Dark"]})", nullptr},
      {R"({"fn":"AppearanceChoice.of","args":["Dark"]})", "system"},
      {R"({"fn":"AppearanceChoice.nsAppearance","args":["dark"]})", "NSAppearanceNameDarkAqua"},
      {R"({"fn":"AppearanceChoice.allCases","args":null})", json({"system", "light", "dark"})},
      {R"({"fn":"DeviceSnapshot.appearanceChoice","args":[{"v":1,"active":true,"devices":[],"appearance":"light"}]})",
       "light"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(one(json::parse(c.request)), json({{"ok", c.ok}})) << c.request;
}

TEST(EvalTest, OutboxRequestsInTheirFileForm) {
  // An item is an object whose single key names its kind; a value without a label sits under "_0".
  // A valid request must come back exactly as it was sent.
  json request = {
      {"v", 1}, {"id", "ABC"}, {"createdAt", 5}, {"items", {{{"text", {{"_0", "hello"}}}}}}};
  EXPECT_EQ(one({{"fn", "OutboxRequest.validated"}, {"args", {request}}}), json({{"ok", request}}));
  // Another version number is answered with null, not with an error.
  request["v"] = 2;
  EXPECT_EQ(one({{"fn", "OutboxRequest.validated"}, {"args", {request}}}), json({{"ok", nullptr}}));

  // Here one item has both "link" and "text", so its kind is ambiguous and decoding fails with the
  // decoder's own message as the error.
  auto decoded = one(
      {{"fn", "OutboxRequest.decode"},
       {"args",
        {R"({"v":1,"id":"x","createdAt":1,"items":[{"link":{"url":"u","title":""},"text":{"_0":"a"}}]})"}}});
  EXPECT_EQ(decoded, json({{"error", "Invalid number of keys found, expected one."}}));

  // The version is not among the arguments, yet the result carries "v": 1. The null third argument
  // leaves no key behind.
  auto built =
      one({{"fn", "OutboxRequest.init"},
           {"args", {"ID", 7, nullptr, {{{"file", {{"file", "ID-0"}, {"name", "a.txt"}}}}}}}});
  EXPECT_EQ(built, json({{"ok",
                          {{"v", 1},
                           {"id", "ID"},
                           {"createdAt", 7},
                           {"items", {{{"file", {{"file", "ID-0"}, {"name", "a.txt"}}}}}}}}}));
}

TEST(EvalTest, FileOperationsOnAGivenFolder) {
  TempDir dir;
  json snapshot = {{"v", 1},
                   {"active", true},
                   {"devices", {{{"id", "a"}, {"name", "A"}, {"platform", "macos"}}}}};
  std::string file = dir / "env/devices.json";
  std::string failures = dir / "failures";
  auto answers = eval({
      json({{"fn", "DeviceSnapshot.write"}, {"args", {snapshot, file}}}).dump(),
      json({{"fn", "DeviceSnapshot.read"}, {"args", {file}}}).dump(),
      json({{"fn", "DeviceSnapshot.read"}, {"args", {dir / "missing.json"}}}).dump(),
      json({{"fn", "ShareFailure.record"},
            {"args", {failures, 20, "FILE_TOO_LARGE", nullptr, "a/B", 1, "f"}}})
          .dump(),
      json({{"fn", "ShareFailure.record"},
            {"args", {"file://" + failures, 10, "SHARE_HANDOFF_FAILED", nullptr, "a/B", 2, "f"}}})
          .dump(),
      json({{"fn", "ShareFailure.take"}, {"args", {failures}}}).dump(),
      json({{"fn", "ShareFailure.take"}, {"args", {failures}}}).dump(),
      json({{"fn", "ShareFailure.take"}, {"args", {"relative/path"}}}).dump(),
  });
  ASSERT_EQ(answers.size(), 8u);
  EXPECT_EQ(answers[0], json({{"ok", nullptr}}));
  EXPECT_EQ(answers[1], json({{"ok", snapshot}}));
  EXPECT_EQ(answers[2], json({{"ok", nullptr}}));
  // Both records are there, which also shows that the two record calls worked. The one stamped 10
  // comes first although it was written after the one stamped 20, so take orders by time and not
  // by arrival.
  ASSERT_EQ(answers[5]["ok"].size(), 2u);
  EXPECT_EQ(answers[5]["ok"][0]["code"], "SHARE_HANDOFF_FAILED");
  EXPECT_EQ(answers[5]["ok"][1]["trace"], "B:1 f");
  // Taking empties the folder, so the second take finds nothing.
  EXPECT_EQ(answers[6], json({{"ok", json::array()}}));
  // A relative path is refused with an error instead of being resolved against the working
  // directory.
  EXPECT_TRUE(answers[7].contains("error"));
}

TEST(EvalTest, DefaultsTravelWithTheRequest) {
  // Reading a setting returns the defaults untouched, including the unrelated "n", whose fraction
  // must survive the round trip.
  EXPECT_EQ(
      one(json::parse(
          R"({"fn":"AppearanceChoice.saved","args":[],"defaults":{"appearance":"dark","n":1.5}})")),
      json::parse(R"({"ok":"dark","defaults":{"appearance":"dark","n":1.5}})"));
  EXPECT_EQ(one(json::parse(R"({"fn":"AppearanceChoice.save","args":["light"],"defaults":{}})")),
            json::parse(R"({"ok":null,"defaults":{"appearance":"light"}})"));
  EXPECT_EQ(
      one(json::parse(
          R"({"fn":"AppearanceChoice.saved","args":[],"defaults":{"appearance":{"$data":"ZGFyaw=="}}})")),
      json::parse(R"({"ok":"system","defaults":{"appearance":{"$data":"ZGFyaw=="}}})"))
      << "bytes are not a text";
}

}  // namespace
}  // namespace quelt
