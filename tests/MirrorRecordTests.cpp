// The mirrored notification record the phone link hands the companion: what a good
// record gives, and how every kind of bad record is refused with a message naming the
// field (missing, mistyped, empty names, sizes past the bounds, invalid UTF-8, NUL
// characters, deep nesting).
#include "QueltShared/notices/MirrorRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelt {
namespace {

using M = MirrorRecord;

// A good record with `extra` members added (or replacing the ones before them).
std::string record(const std::string& extra = "") {
  // Pass extra as bare members, without braces or a leading comma. It goes last, so a name already
  // in the base appears twice in the JSON, and the tests rely on the parser keeping the later one:
  // record(R"("source":5)") is read as a source of 5, not "pixel".
  return R"({"source":"pixel","key":"0|com.chat|7","title":"Anna","text":"Hi",)"
         R"("postedAt":1765000000000,"serverNow":1765000000400)" +
         (extra.empty() ? "" : "," + extra) + "}";
}

TEST(MirrorRecordTest, ReadsEveryField) {
  // Besides the plain fields this covers the lenient cases: a null sender counts as none, a
  // missing fromMe or input is false, and an unknown member is skipped along with what is nested
  // in it.
  auto r =
      M::parse(record(R"("package":"com.chat","app":"Chat","replay":true,)"
                      R"("chat":[{"sender":"Anna","text":"Hi"},{"text":"Hello","fromMe":true},)"
                      R"({"sender":null,"text":"?"}],)"
                      R"("actions":[{"id":"reply","title":"Reply","input":true},{"id":"archive",)"
                      R"("title":"Archive"}],"unknown":{"nested":[1,2]})"));
  // Fatal because the lines below read through r. The streamed r.error() is evaluated only when
  // the check fails, so it is not touched on a good record.
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->source, "pixel");
  EXPECT_EQ(r->key, "0|com.chat|7");
  EXPECT_EQ(r->package, "com.chat");
  EXPECT_EQ(r->app, "Chat");
  EXPECT_EQ(r->title, "Anna");
  EXPECT_EQ(r->text, "Hi");
  EXPECT_EQ(r->chat,
            (std::vector<MirrorNotice::ChatLine>{
                {"Anna", "Hi", false}, {std::nullopt, "Hello", true}, {std::nullopt, "?", false}}));
  ASSERT_EQ(r->actions.size(), 2u);
  EXPECT_EQ(r->actions[0].id, "reply");
  EXPECT_EQ(r->actions[0].title, "Reply");
  EXPECT_TRUE(r->actions[0].input);
  EXPECT_FALSE(r->actions[1].input);
  // Too large for 32 bits, so both times must be carried as 64-bit integers.
  EXPECT_EQ(r->postedAt, 1765000000000);
  EXPECT_EQ(r->serverNow, 1765000000400);
  EXPECT_TRUE(r->replay);
}

TEST(MirrorRecordTest, OptionalFieldsAbsentOrNullTakeTheirDefaults) {
  // The first pass leaves the optional members out and the second sets them to null; both must
  // give the same defaults.
  for (const std::string& extra :
       {std::string(), std::string(R"("package":null,"app":null,"chat":null,"actions":null,)"
                                   R"("replay":null)")}) {
    auto r = M::parse(record(extra));
    ASSERT_TRUE(r) << extra << ": " << r.error().message;
    EXPECT_EQ(r->package, "");
    EXPECT_EQ(r->app, "");
    EXPECT_TRUE(r->chat.empty());
    EXPECT_TRUE(r->actions.empty());
    EXPECT_FALSE(r->replay);
  }
  // Empty title and text are texts like any other.
  auto blank = M::parse(R"({"source":"s","key":"k","title":"","text":"","postedAt":0,)"
                        R"("serverNow":-5})");
  ASSERT_TRUE(blank) << blank.error().message;
  // Times are signed, and a negative one is not refused.
  EXPECT_EQ(blank->serverNow, -5);
}

TEST(MirrorRecordTest, TextsAtTheirBoundsAreTaken) {
  // The bounds are inclusive: a title of exactly maxTextBytes, a key of exactly maxNameBytes and
  // full chat and action lists must all pass. The next test goes one past each of them.
  const std::string longest(M::maxTextBytes, 'x');
  const std::string longestName(M::maxNameBytes, 'k');
  std::string chat, actions;
  for (std::size_t i = 0; i < M::maxChatLines; ++i)
    chat += std::string(i ? "," : "") + R"({"text":"a"})";
  for (std::size_t i = 0; i < M::maxActions; ++i) {
    actions += std::string(i ? "," : "") + R"({"id":"a","title":"A"})";
  }
  // The nesting is at its limit as well. The top-level object is level one and the seven arrays in
  // x bring it to eight; the refused record below has eight arrays and so nine levels.
  auto r = M::parse(R"({"source":"s","key":")" + longestName + R"(","title":")" + longest +
                    R"(","text":"","postedAt":0,"serverNow":0,"chat":[)" + chat +
                    R"(],"actions":[)" + actions + R"(],"x":[[[[[[[1]]]]]]]})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->title.size(), M::maxTextBytes);
  EXPECT_EQ(r->chat.size(), M::maxChatLines);
  EXPECT_EQ(r->actions.size(), M::maxActions);
}

TEST(MirrorRecordTest, BadRecordsAreRefusedNamingWhy) {
  std::string manyLines, manyActions;
  // The <= makes one entry more than allowed, here 101 lines and below 17 actions.
  for (std::size_t i = 0; i <= M::maxChatLines; ++i)
    manyLines += std::string(i ? "," : "") + R"({"text":"a"})";
  for (std::size_t i = 0; i <= M::maxActions; ++i) {
    manyActions += std::string(i ? "," : "") + R"({"id":"a","title":"A"})";
  }
  std::string huge = record();
  // Index 1 is just after the opening brace. The padding alone is maxBytes long, so the whole
  // record is over the limit while still being valid JSON, and the size is the only thing to
  // refuse it for.
  huge.insert(1, "\"pad\":\"" + std::string(M::maxBytes, ' ') + "\",");
  const struct {
    std::string input;
    // A fragment that must occur somewhere in the real message, not the whole of it, so a row may
    // stop before the exact number or the limit.
    std::string message;
  } cases[] = {
      {"", "not valid JSON"},
      {"{", "not valid JSON"},
      {record() + "x", "not valid JSON"},
      {"[]", "Expected an object at the top level but found an array"},
      {R"("text")", "Expected an object at the top level but found a string"},
      {R"({"key":"k","title":"","text":"","postedAt":0,"serverNow":0})",
       "No value for key \"source\""},
      {record(R"("source":null)"), "Key \"source\" at the top level is null"},
      {record(R"("source":5)"), "Expected a string at source but found an integer"},
      {record(R"("key":"")"), "key is empty"},
      {R"({"source":"s","key":"k","text":"","postedAt":0,"serverNow":0})",
       "No value for key \"title\""},
      {record(R"("text":["Hi"])"), "Expected a string at text but found an array"},
      {R"({"source":"s","key":"k","title":"","text":"","serverNow":0})",
       "No value for key \"postedAt\""},
      {record(R"("postedAt":"1765000000000")"), "Expected an integer at postedAt"},
      {record(R"("serverNow":1.5)"), "Expected an integer at serverNow"},
      {record(R"("postedAt":18446744073709551615)"), "does not fit in Int64"},
      {record(R"("replay":"yes")"), "Expected a Boolean at replay"},
      {record(R"("app":7)"), "Expected a string at app"},
      {record(R"("chat":{"text":"a"})"), "Expected an array at chat but found an object"},
      {record(R"("chat":["a"])"), "Expected an object at chat[0] but found a string"},
      {record(R"("chat":[{"text":"a"},{"sender":"b"}])"), "No value for key \"text\" at chat[1]"},
      {record(R"("chat":[{"text":"a","fromMe":1}])"), "Expected a Boolean at chat[0].fromMe"},
      {record(R"("chat":[{"text":"a","sender":false}])"), "Expected a string at chat[0].sender"},
      {record(R"("actions":[{"id":"","title":"A"}])"), "actions[0].id is empty"},
      {record(R"("actions":[{"id":"a"}])"), "No value for key \"title\" at actions[0]"},
      {record(R"("actions":[{"id":"a","title":"A","input":"true"}])"),
       "Expected a Boolean at actions[0].input"},
      {record("\"text\":\"" + std::string(M::maxTextBytes + 1, 'x') + "\""),
       "text is 65537 bytes; at most 65536"},
      {record("\"chat\":[{\"text\":\"a\",\"sender\":\"" + std::string(M::maxTextBytes + 1, 'x') +
              "\"}]"),
       "chat[0].sender is 65537 bytes"},
      {record("\"source\":\"" + std::string(M::maxNameBytes + 1, 's') + "\""),
       "source is 1025 bytes; at most 1024"},
      {record("\"actions\":[{\"id\":\"" + std::string(M::maxNameBytes + 1, 'a') +
              "\",\"title\":\"A\"}]"),
       "actions[0].id is 1025 bytes"},
      {record("\"chat\":[" + manyLines + "]"), "chat has 101 entries; at most 100"},
      {record("\"actions\":[" + manyActions + "]"), "actions has 17 entries; at most 16"},
      {record("\"title\":\"An\xff\xfe\""), "not valid UTF-8"},
      {record("\"text\":\"\xed\xa0\x80\""), "not valid UTF-8"},  // a lone surrogate
      {record(R"("title":"a\u0000b")"), "title contains a NUL character"},
      {record(R"("key":"k\u0000")"), "key contains a NUL character"},
      {record(R"("x":[[[[[[[[1]]]]]]]])"), "nests deeper than 8 levels"},
      {record("\"x\":" + std::string(100000, '[')), "nests deeper than 8 levels"},
      {huge, "the record is 1048"},
  };
  for (const auto& c : cases) {
    auto r = M::parse(c.input);
    // Fatal because error() is read next, which also means the first record wrongly accepted ends
    // the loop. Input is cut to 200 characters in the output, since the padded record alone is
    // longer than maxBytes.
    ASSERT_FALSE(r) << c.input.substr(0, 200);
    EXPECT_NE(r.error().message.find(c.message), std::string::npos)
        << c.input.substr(0, 200) << "\n  said: " << r.error().message;
  }
}

}  // namespace
}  // namespace quelt
