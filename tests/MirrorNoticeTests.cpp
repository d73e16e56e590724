/*
 * Checks the functions that turn a mirrored phone notification into the identifiers, button
 * categories and wording of a desktop notice. Most tests are tables whose rows carry a reason that
 * is printed on failure. The later ones build on the earlier: chat or plain text becomes lines, a
 * reply may add one more, and the body joins these with status lines. Identifiers must survive a
 * round trip, because a pressed button is traced back to its phone action by its identifier alone.
 */
#include "QueltShared/notices/MirrorNotice.h"

#include <gtest/gtest.h>

namespace quelt {
namespace {

namespace M = MirrorNotice;
using Lines = std::vector<std::string>;

TEST(MirrorNoticeTest, IdentifiersAndActions) {
  EXPECT_EQ(M::identifier("s1", "k"), "mirror:s1:k");
  EXPECT_EQ(M::thread("s1", "k"), M::identifier("s1", "k"));
  EXPECT_EQ(M::actionIdentifier("reply"), "phone-action:reply");

  struct Row {
    const char* identifier;
    bool mirrored;
    std::optional<std::string> phoneAction;
    const char* why;
  } rows[] = {
      {"mirror:s1:k", true, std::nullopt, "a notice"},
      {"mirror:", true, std::nullopt, "the prefix alone"},
      {"transfer:send:t", false, std::nullopt, "a transfer notice"},
      {"Mirror:s1:k", false, std::nullopt, "prefixes are case-sensitive"},
      {"mirror\u0301:s", false, std::nullopt, "an accent makes another character"},
      {"phone-action:reply", false, "reply", "a phone action"},
      {"phone-action:", false, "", "the prefix alone is the empty id"},
      {"phone-action:\u0301x", false, std::nullopt, "the colon carries an accent"},
      {"copy-code", false, std::nullopt, "one of our own buttons"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(M::isMirrored(r.identifier), r.mirrored) << r.why;
    EXPECT_EQ(M::phoneAction(r.identifier), r.phoneAction) << r.why;
  }
  // Only the leading prefix is cut off, so an id with a colon of its own comes back whole.
  EXPECT_EQ(M::phoneAction(M::actionIdentifier("a:b")), "a:b");
}

TEST(MirrorNoticeTest, Categories) {
  EXPECT_EQ(M::categoryIdentifier(std::nullopt), "mirror");
  // Having a code at all picks the category, so even an empty one counts.
  EXPECT_EQ(M::categoryIdentifier(std::string()), "mirror-code");
  EXPECT_EQ(M::categoryIdentifier(std::string("123456")), "mirror-code");
  EXPECT_EQ(M::actionsCategory(false, {}), "mirror");
  EXPECT_EQ(M::actionsCategory(true, {}), "mirror-code");

  const std::vector<M::Action> reply = {{"reply", "Reply", true}};
  // A literal hash pins the identifier itself. The comparisons below would still pass if the hash
  // or the way its input is laid out changed; this line would not.
  EXPECT_EQ(M::actionsCategory(false, reply), "mirror:actions:219e65007e792ac2");

  const std::vector<M::Action> base = {{"reply", "Reply", true}, {"archive", "Archive", false}};
  const std::string baseId = M::actionsCategory(false, base);
  EXPECT_EQ(baseId.rfind("mirror:actions:", 0), 0u);
  EXPECT_EQ(M::actionsCategory(false, base), baseId) << "a function of its input alone";
  // Each variant differs from base in one respect and must get another identifier. In the last,
  // "replyReply" with an empty title joins to the same text as "reply" with "Reply", so the hash
  // has to mark where the id ends and the title begins.
  struct Variant {
    bool code;
    std::vector<M::Action> actions;
    const char* why;
  } variants[] = {
      {true, base, "the code flag"},
      {false, {{"reply", "Answer", true}, {"archive", "Archive", false}}, "one title"},
      {false, {{"reply", "Reply", false}, {"archive", "Archive", false}}, "one input flag"},
      {false, {{"archive", "Archive", false}, {"reply", "Reply", true}}, "the order"},
      {false, {{"reply", "Reply", true}}, "one action fewer"},
      {false,
       {{"replyReply", "", true}, {"archive", "Archive", false}},
       "id and title run together"},
  };
  for (const Variant& v : variants) {
    std::string id = M::actionsCategory(v.code, v.actions);
    EXPECT_EQ(id.rfind("mirror:actions:", 0), 0u) << v.why;
    EXPECT_NE(id, baseId) << v.why;
  }
}

TEST(MirrorNoticeTest, CategoryHashHasNoLeadingZeros) {
  // Among many action lists some hash below 2^60; none may be padded to 16 digits.
  bool sawShort = false;
  // With evenly spread 64-bit hashes about one in sixteen has a zero top digit, so 400 lists
  // should give some 25 short ones. The loop is repeatable, as its inputs are just the numbers 0
  // to 399.
  for (int i = 0; i < 400; ++i) {
    std::string id = M::actionsCategory(false, {{std::to_string(i), "T", false}});
    std::string hex = id.substr(std::string("mirror:actions:").size());
    // Fatal because front() on an empty string is undefined.
    ASSERT_FALSE(hex.empty());
    EXPECT_NE(hex.front(), '0') << id;
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    sawShort = sawShort || hex.size() < 16;
  }
  // Without a short hash among them, the loop would have shown nothing about padding.
  EXPECT_TRUE(sawShort);
}

TEST(MirrorNoticeTest, Title) {
  // Both parts are trimmed and joined with a middle dot. The two sides are not alike: a blank app
  // drops the separator, while an empty title keeps it, as in " · Mail". With both empty the
  // result is empty.
  struct Row {
    const char* title;
    const char* app;
    const char* expected;
  } rows[] = {
      {"  Anna \n", "Messages", "Anna \u00b7 Messages"},
      {"Anna", "   ", "Anna"},
      {"", "Mail", " \u00b7 Mail"},
      {"\u00a0Anna\u2003", "\tMail\u2028", "Anna \u00b7 Mail"},  // Unicode white space
      {"", "", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(M::title(r.title, r.app), r.expected) << r.title;
}

TEST(MirrorNoticeTest, ChatAttribution) {
  using C = M::ChatLine;
  // A ChatLine is given as sender, text and whether it is mine. My lines get "You: "; others get
  // the sender's name unless it is blank, missing or equal to the title. Lines with blank text are
  // dropped, and the plain text is used only when no chat line is left: A's empty line and B's
  // "yo" give just "B: yo", not "plain".
  struct Row {
    const char* title;
    const char* text;
    std::vector<C> chat;
    Lines expected;
    const char* why;
  } rows[] = {
      {"Anna",
       "x",
       {C("Anna", "Hi", false), C(std::nullopt, "Hello", true)},
       {"Hi", "You: Hello"},
       "one-to-one: the title names the sender"},
      {"Team", "x", {C("Bob", "Hi", false)}, {"Bob: Hi"}, "group: the sender is named"},
      {" Anna ", "", {C(" Anna\n", " Hi ", false)}, {"Hi"}, "sender and title compared trimmed"},
      {"Jose\u0301", "", {C("Jos\u00e9", "Hi", false)}, {"Hi"}, "canonically equal sender"},
      {"anna", "", {C("Anna", "Hi", false)}, {"Anna: Hi"}, "case matters"},
      {"T", "", {C("  ", "Hi", false)}, {"Hi"}, "blank sender"},
      {"T", "", {C(std::nullopt, "Hi", false)}, {"Hi"}, "no sender"},
      {"Anna", "", {C("Anna", "Hi", true)}, {"You: Hi"}, "my line ignores the sender"},
      {"T",
       "plain",
       {C("A", " \n", false), C(std::nullopt, "", true)},
       {"plain"},
       "blank chat falls back to the text"},
      {"T", " \n ", {C("A", " ", false)}, {}, "blank chat and text"},
      {"T", "  plain\n", {}, {"plain"}, "no chat"},
      {"T",
       "plain",
       {C("A", "", false), C("B", "yo", false)},
       {"B: yo"},
       "chat wins over the text"},
  };
  for (const Row& r : rows) EXPECT_EQ(M::lines(r.title, r.text, r.chat), r.expected) << r.why;
}

TEST(MirrorNoticeTest, ReplyAndBody) {
  using C = M::ChatLine;
  // My line is stored as " ok " with spaces, so the reply "ok" is found only if both are compared
  // trimmed. Bob's "Hi" does not stop a reply of "Hi", since only my own lines count.
  const std::vector<C> chat = {C("Bob", "Hi", false), C(std::nullopt, " ok ", true)};

  struct Row {
    std::optional<std::string> reply;
    std::vector<C> chat;
    std::optional<std::string> expected;
    const char* why;
  } replies[] = {
      {std::nullopt, chat, std::nullopt, "no reply"},
      {" \n", chat, std::nullopt, "blank reply"},
      {"ok", chat, std::nullopt, "already my line"},
      {"Hi", chat, "You: Hi", "said by someone else"},
      {" sure ", chat, "You: sure", "trimmed"},
  };
  for (const Row& r : replies) EXPECT_EQ(M::replyLine(r.reply, r.chat), r.expected) << r.why;

  EXPECT_EQ(M::body("Team", "", chat, std::string("ok"), true, false), "Bob: Hi\nYou: ok")
      << "a reply already shown adds no failure line";
  // The last two arguments are the failed-reply and code-copied flags. This fixes the order: chat,
  // reply, failure, copy.
  EXPECT_EQ(M::body("Team", "", {C("Bob", "Hi", false)}, std::string("ok"), true, true),
            "Bob: Hi\nYou: ok\nCouldn\u2019t send\nCode copied");
  EXPECT_EQ(M::body("T", "", {}, std::string("ok"), false, false), "You: ok");
  // The failure flag is set here too, but without a reply there is nothing that failed, so only
  // the copy line is added.
  EXPECT_EQ(M::body("T", "Your code is 1234", {}, std::nullopt, true, true),
            "Your code is 1234\nCode copied");
  EXPECT_EQ(M::body("T", " ", {C("A", " ", false)}, std::nullopt, false, false), "");
  EXPECT_EQ(M::body("T", "line one\nline two", {}, std::nullopt, false, false),
            "line one\nline two");
}

TEST(MirrorNoticeTest, ChatLineEquality) {
  using C = M::ChatLine;
  EXPECT_EQ(C("Jos\u00e9", "caf\u00e9", false), C("Jose\u0301", "cafe\u0301", false));
  // A missing sender and an empty one are unequal, although neither puts a name in front of the
  // line.
  EXPECT_NE(C(std::nullopt, "a", false), C("", "a", false));
  EXPECT_NE(C("A", "a", false), C("A", "a", true));
  EXPECT_NE(C("A", "a", false), C("A", "b", false));
}

// The curly quotes and apostrophes are part of the expected wording; straight ones would fail.
TEST(MirrorNoticeTest, Wording) {
  EXPECT_EQ(M::muteLabel("Signal"), "Mute Signal");
  EXPECT_EQ(M::mutedToast("Signal"), "Signal muted");
  EXPECT_EQ(M::from("Pixel"), "From Pixel");
  EXPECT_EQ(M::pressNotDone("Archive"),
            "\u201c"
            "Archive\u201d didn\u2019t work");
  EXPECT_EQ(M::replyNotSent, "Couldn\u2019t send");
  EXPECT_EQ(M::permissionNeeded,
            "Allow notifications for quelt in System Settings \u203a Notifications, then try "
            "again.");
  EXPECT_EQ(M::autoCopyDetail,
            "When a notification from your phone has a sign-in code, it\u2019s copied for you. "
            "After 90 seconds, your clipboard goes back to what it held. With Handoff on, your "
            "other Apple devices can paste it too.");
  EXPECT_EQ(M::settingTitle, "Show your phone\u2019s notifications");
}

}  // namespace
}  // namespace quelt
