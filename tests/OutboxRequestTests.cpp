/*
 * Holds the outbox request to its rules and its JSON form. A request is built from items, checked
 * by validated(), which returns it unchanged, or by problem(), which names the first rule broken,
 * and carried as text by encode() and decode(). Decoding checks only the shape of the JSON, so a
 * decoded request can still break the rules and has to go through validated() afterwards. The
 * tables mostly sit on both sides of a limit, so a changed limit shows up as a failing row.
 */
#include "QueltShared/handoff/OutboxRequest.h"

#include "QueltShared/handoff/Handoff.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quelt {
namespace {

using Item = OutboxRequest::Item;
const std::string kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Version, id, time and recipient are fixed and acceptable here, so when a request made this way
// is refused the cause lies in its items, unless the test alters another field afterwards.
OutboxRequest request(std::vector<Item> items) {
  return OutboxRequest(kId, 1700000000000, "device-1", std::move(items));
}

TEST(OutboxRequestTest, SafeNames) {
  // Lengths count bytes, with 128 the last one accepted. A dot is refused only in first place,
  // which also rules out "..", while "a_b-c.d..e9" passes with two dots inside. Letters and digits
  // outside ASCII are refused although they are letters and digits in Unicode.
  struct Case {
    std::string name;
    bool safe;
    const char* why;
  } cases[] = {
      {"", false, "empty"},
      {std::string(128, 'a'), true, "128 bytes"},
      {std::string(129, 'a'), false, "129 bytes"},
      {".hidden", false, "starts with a dot"},
      {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F-1", true, "staged payload name"},
      {"a_b-c.d..e9", true, "all allowed punctuation, two dots inside"},
      {"a b", false, "space"},
      {"a/b", false, "slash"},
      {"..", false, "parent folder"},
      {"caf\xC3\xA9", false, "non-ASCII letter"},
      {"\xEF\xBC\x91", false, "non-ASCII digit"},
      {std::string("a\0b", 3), false, "NUL byte"},
      {"a\\b", false, "backslash"},
  };
  for (const auto& c : cases) EXPECT_EQ(OutboxRequest::safeName(c.name), c.safe) << c.why;
}

TEST(OutboxRequestTest, ValidRequestsComeBackUnchanged) {
  // Each row is at or near an edge that must stay accepted: 100000 bytes of text, 1024 bytes of
  // display name, five files and seven items. Tightening a rule by one breaks a row here, and
  // loosening it breaks one in InvalidRequests.
  std::vector<OutboxRequest> valid = {
      request({Item::link("https://example.com/a", "")}),
      request({Item::link("HTTPS://EXAMPLE.COM/", "Title")}),  // scheme compared lower-cased
      request({Item::link("http://b\xC3\xBC"
                          "cher.example/",
                          "")}),                             // IDNA host
      request({Item::link("https://example.com/a|b", "")}),  // encoded on parsing
      request({Item::link("https://:80/", "")}),             // empty host is still a host
      request({Item::text(std::string(100000, 'x'))}),
      request({Item::text([] {
        std::string s;
        for (int i = 0; i < 50000; ++i) s += "\xC3\xA9";  // 100000 bytes
        return s;
      }())}),
      request({Item::file(kId + "-0", "my file \xC3\xA9.txt")}),  // display name need not be safe
      request({Item::file(kId + "-0", std::string(1024, 'n'))}),
      // Seven items, five of them files.
      request({Item::text("a"), Item::file(kId + "-1", "1"), Item::file(kId + "-2", "2"),
               Item::file(kId + "-3", "3"), Item::file(kId + "-4", "4"),
               Item::file(kId + "-5", "5"), Item::link("https://e.com", "")}),
  };
  for (const auto& r : valid) {
    auto checked = r.validated();
    ASSERT_TRUE(checked) << r.encode();
    EXPECT_EQ(*checked, r);
  }
}

TEST(OutboxRequestTest, InvalidRequests) {
  // Gives each file its own staged name, "-0" to "-5" for six of them. Six is over the limit for
  // files but under the seven items allowed, so only the file rule can refuse the list.
  auto files = [](int n) {
    std::vector<Item> items;
    for (int i = 0; i < n; ++i) items.push_back(Item::file(kId + "-" + std::to_string(i), "f"));
    return items;
  };
  // Apart from the rows on version and id, each row breaks a rule through its items. The text of
  // 50001 two-byte characters is 100002 bytes, which shows that the limit counts bytes and not
  // characters.
  struct Case {
    OutboxRequest r;
    const char* why;
  } cases[] = {
      {[] {
         auto r = request({Item::text("a")});
         r.v = 2;
         return r;
       }(),
       "version 2"},
      {OutboxRequest(".x", 0, std::nullopt, {Item::text("a")}), "unsafe id"},
      {OutboxRequest("a/b", 0, std::nullopt, {Item::text("a")}), "id with slash"},
      {request({}), "no items"},
      {request(std::vector<Item>(8, Item::text("a"))), "eight items"},
      {request(files(6)), "six files"},
      {request({Item::link("ftp://example.com/", "")}), "other scheme"},
      {request({Item::link("https:///path", "")}), "https without host"},
      {request({Item::link("word", "")}), "bare word without scheme"},
      {request({Item::link("https://ex ample.com/", "")}), "space in host: no URL"},
      {request({Item::link("https://e.com/" + std::string(8192, 'a'), "")}), "url over 8192"},
      {request({Item::link("https://e.com/", std::string(4097, 't'))}), "title over 4096"},
      {request({Item::text("")}), "empty text"},
      {request({Item::text(std::string(100001, 'x'))}), "text over 100000 bytes"},
      {request({Item::text([] {
         std::string s;
         for (int i = 0; i < 50001; ++i) s += "\xC3\xA9";
         return s;
       }())}),
       "50001 two-byte characters"},
      {request({Item::file("../x", "f")}), "staged name climbs out"},
      {request({Item::file(kId + "-0", "")}), "empty display name"},
      {request({Item::file(kId + "-0", std::string(1025, 'n'))}), "display name over 1024"},
      {request({Item::text("ok"), Item::text("")}), "one bad item rejects all"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.r.validated()) << c.why;
    EXPECT_TRUE(c.r.problem()) << c.why << ": validated() and problem() follow one set of rules";
  }
}

// What a sender tells the user: the first rule broken, in validated()'s order.
TEST(OutboxRequestTest, ProblemsNameTheItemFieldAndRule) {
  using Problem = OutboxRequest::Problem;
  struct Case {
    OutboxRequest r;
    Problem problem;
  } cases[] = {
      {[] {
         auto r = request({Item::text("a")});
         r.v = 2;
         return r;
       }(),
       {std::nullopt, "v", "is 2; only 1 is known"}},
      {request(std::vector<Item>(8, Item::text(""))),
       {std::nullopt, "items", "has 8 items; at most 7"}},
      {request({Item::text("ok"), Item::link("https://e.com/", std::string(5000, 't'))}),
       {1, "title", "is 5000 bytes; at most 4096"}},
      // The url's length is checked before its form.
      {request({Item::link("ftp://e.com/" + std::string(9000, 'a'), "")}),
       {0, "url", "is 9012 bytes; at most 8192"}},
      {request({Item::link("ftp://e.com/", "")}),
       {0, "url", "is not an http or https address with a host"}},
      {request({Item::file(kId + "-0", std::string(1100, 'n'))}),
       {0, "name", "is 1100 bytes; at most 1024"}},
      {request({Item::file("../x", "f")}), {0, "file", "is not a safe name for the outbox"}},
      {request(std::vector<Item>(6, Item::file(kId + "-0", "f"))),
       {std::nullopt, "items", "has 6 files; at most 5"}},
  };
  for (const auto& c : cases) {
    auto p = c.r.problem();
    // Stops the test before the dereference below; a row without a problem would otherwise read an
    // empty optional.
    ASSERT_TRUE(p) << c.problem.rule;
    EXPECT_EQ(*p, c.problem);
  }
  EXPECT_FALSE(request({Item::text("fine")}).problem());
}

// A request at its largest still fits the bound a reader applies before reading.
TEST(OutboxRequestTest, TheLargestValidRequestFitsTheReadBound) {
  std::vector<Item> items(7, Item::text(std::string(Handoff::maxText, '\x01')));
  auto r = request(items);
  ASSERT_TRUE(r.validated());
  EXPECT_LE(static_cast<std::int64_t>(r.encode().size()), OutboxRequest::maxEncodedBytes);
}

TEST(OutboxRequestTest, JsonForm) {
  OutboxRequest r(kId, 1700000000123, std::nullopt,
                  {Item::link("https://example.com/", "Example"), Item::text("hi \"there\""),
                   Item::file(kId + "-2", "photo.png")});
  // Both sides are parsed before comparing, so the order of keys and the spacing do not matter
  // here. What does matter about the raw text is checked on the string itself below.
  auto encoded = nlohmann::json::parse(r.encode());
  EXPECT_EQ(encoded, nlohmann::json::parse(R"({"v":1,"id":")" + kId +
                                           R"(","createdAt":1700000000123,
    "items":[{"link":{"url":"https://example.com/","title":"Example"}},
             {"text":{"_0":"hi \"there\""}},
             {"file":{"file":")" + kId + R"(-2","name":"photo.png"}}]})"));
  EXPECT_FALSE(encoded.contains("recipient"));
  EXPECT_EQ(r.encode().find('\n'), std::string::npos) << "compact";
  // A missing recipient must be left out and not written as null, although the decoder accepts
  // null too.
  EXPECT_EQ(r.encode().find("null"), std::string::npos);

  auto back = OutboxRequest::decode(r.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  // The first round trip had no recipient, so this one covers the field being written and read.
  r.recipient = "phone";
  EXPECT_EQ(*OutboxRequest::decode(r.encode()), r);
}

TEST(OutboxRequestTest, Decoding) {
  // The extra text is pasted directly after the value of createdAt, so it has to begin with its
  // own comma.
  auto decode = [](const std::string& items, const std::string& extra = "") {
    return OutboxRequest::decode(R"({"v":1,"id":"x","createdAt":5)" + extra + R"(,"items":)" +
                                 items + "}");
  };
  // Unknown keys are ignored, inside items too; a null recipient is absent.
  auto ok = decode(R"([{"text":{"_0":"a"},"extra":1}])", R"(,"recipient":null,"new":[1])");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_FALSE(ok->recipient);
  EXPECT_EQ(ok->items[0], Item::text("a"));

  // A version the decoder does not check; validated() does.
  auto v2 =
      OutboxRequest::decode(R"({"v":2,"id":"x","createdAt":5,"items":[{"text":{"_0":"a"}}]})");
  ASSERT_TRUE(v2);
  EXPECT_EQ(v2->v, 2);
  EXPECT_FALSE(v2->validated());

  // An item needs exactly one key of a known kind. Two kinds, no key and a lone unknown key fail
  // with the same error, whereas an unknown key next to a known one was ignored above: only known
  // kinds are counted.
  for (const char* items : {R"([{"link":{"url":"https://a.b","title":""},"text":{"_0":"a"}}])",
                            R"([{}])", R"([{"other":{}}])"}) {
    auto bad = decode(items);
    ASSERT_FALSE(bad) << items;
    EXPECT_EQ(bad.error().message, "Invalid number of keys found, expected one.");
    EXPECT_EQ(bad.error().domain, "NSCocoaErrorDomain");
  }

  // Numbers must be written as integers: 1.0 and 5e3 are refused although their values are whole,
  // and 9223372036854775808 is one more than a signed 64-bit integer holds. A missing key, a wrong
  // type and bytes that are not UTF-8 must come back as an error and not as an exception.
  struct Bad {
    std::string json;
    const char* why;
  } bad[] = {
      {"", "empty"},
      {"{", "truncated"},
      {"[]", "not an object"},
      {R"({"id":"x","createdAt":5,"items":[]})", "no v"},
      {R"({"v":1,"createdAt":5,"items":[]})", "no id"},
      {R"({"v":1,"id":"x","items":[]})", "no createdAt"},
      {R"({"v":1,"id":"x","createdAt":5})", "no items"},
      {R"({"v":1.0,"id":"x","createdAt":5,"items":[]})", "v with a fraction"},
      {R"({"v":1,"id":"x","createdAt":5e3,"items":[]})", "createdAt with an exponent"},
      {R"({"v":1,"id":"x","createdAt":9223372036854775808,"items":[]})", "createdAt past Int64"},
      {R"({"v":"1","id":"x","createdAt":5,"items":[]})", "v as text"},
      {R"({"v":1,"id":null,"createdAt":5,"items":[]})", "null id"},
      {R"({"v":1,"id":"x","createdAt":5,"recipient":7,"items":[]})", "recipient a number"},
      {R"({"v":1,"id":"x","createdAt":5,"items":{}})", "items an object"},
      {R"({"v":1,"id":"x","createdAt":5,"items":[{"text":"a"}]})", "text without _0"},
      {R"({"v":1,"id":"x","createdAt":5,"items":[{"link":{"url":"u"}}]})", "link without title"},
      {R"({"v":1,"id":"x","createdAt":5,"items":[{"file":{"name":"n"}}]})", "file without file"},
      {"{\"v\":1,\"id\":\"\xFF\",\"createdAt\":5,\"items\":[]}", "invalid UTF-8"},
  };
  for (const auto& b : bad) {
    auto r = OutboxRequest::decode(b.json);
    EXPECT_FALSE(r) << b.why;
    // EXPECT_FALSE lets the test go on after a failure, and a decoded request has no error to
    // read.
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << b.why;
    }
  }
}

}  // namespace
}  // namespace quelt
