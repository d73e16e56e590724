/*
 * Follows a share from the system's input items to what the sheet says about it. collect turns the
 * attachments into a flat list of Pending values, problemText and fileCount judge that list, and
 * summary picks the icon, title and subtitle for it. The expected results are written as short
 * strings through describe and read, so one table row shows an attachment and its outcome. An
 * empty expected list means that the attachment was dropped without an error.
 */
#include <gtest/gtest.h>

#include "QueltShared/handoff/Handoff.h"
#include "tests/ShareTestSupport.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using platform::Bytes;
using platform::ExtensionContext;
using platform::Url;
using namespace quelt::testing;
namespace uti = platform::uti;

// Dereferences the parse result unchecked, so pass only text that parses.
Url url(const char* text) {
  return *Url::parse(text);
}

// What one pending item is, in a form a test can compare.
std::string describe(const Pending& p) {
  // Tries the kinds in turn and takes Data as the rest. A new kind in Pending needs a branch here,
  // since std::get throws when the value holds something else.
  if (auto* l = std::get_if<Pending::Link>(&p.value))
    return "link " + l->url.absoluteString() + " [" + l->title + "]";
  if (auto* t = std::get_if<Pending::Text>(&p.value)) return "text [" + t->text + "]";
  if (auto* f = std::get_if<Pending::File>(&p.value)) return "file " + f->url.absoluteString();
  const auto& d = std::get<Pending::Data>(p.value);
  return "data " + d.name + " (" + std::to_string(d.bytes.size()) + " bytes)";
}

// Runs collect on a new context and describes the results in their order.
std::vector<std::string> read(std::vector<platform::InputItem> items) {
  std::vector<std::string> out;
  for (const Pending& p : collect(std::make_shared<ExtensionContext>(std::move(items)))) {
    out.push_back(describe(p));
  }
  return out;
}

TEST(ShareIntakeTest, ReadingSteps) {
  auto pngProvider = [](std::optional<std::string> name) {
    auto p = provider({{std::string(uti::png), value(Bytes{1, 2, 3})}});
    // The name belongs to the provider and not to the loaded value, so it is set afterwards.
    p->suggestedName = std::move(name);
    return p;
  };
  struct Case {
    std::shared_ptr<platform::ItemProvider> attachment;
    std::vector<std::string> expected;
    const char* why;
  } cases[] = {
      {provider({{"public.url", value(url("https://example.com/a"))}}),
       {"link https://example.com/a [T]"},
       "web URL"},
      {provider({{"public.url", value(std::string("HTTP://example.com"))}}),
       {"link HTTP://example.com [T]"},
       "a URL given as text, upper-case scheme"},
      {provider({{"public.url", value(std::string("https:"))}}),
       {"link https: [T]"},
       "an offered URL needs no host"},
      {provider({{"public.url", value(Bytes{'h', 't', 't', 'p', ':', '/', '/', 'a', '.', 'b'})}}),
       {"link http://a.b [T]"},
       "URL as its data representation"},
      {provider({{"public.url", value(url("ftp://example.com/"))}}), {}, "other scheme dropped"},
      {provider({{"public.url", value(url("ftp://example.com/"))},
                 {"public.plain-text", value(std::string("words"))}}),
       {"text [words]"},
       "other scheme, but text offered too"},
      {provider({{"public.file-url", value(Url::fileURL("/tmp/x y.txt", false))}}),
       {"file file:///tmp/x%20y.txt"},
       "file URL"},
      {provider({{"public.url", value(Url::fileURL("/tmp/f", false))}}),
       {"file file:///tmp/f"},
       "a file offered as a plain URL"},
      {provider({{"public.plain-text", value(std::string("  https://example.com/p \n"))}}),
       {"link https://example.com/p [T]"},
       "one address with white space around it"},
      {provider({{"public.plain-text", value(std::string("see https://example.com"))}}),
       {"text [see https://example.com]"},
       "a word before the address"},
      {provider({{"public.plain-text", value(std::string("http://"))}}),
       {"text [http://]"},
       "no host: text"},
      {provider({{"public.plain-text", value(std::string("https://a.com/x\ty"))}}),
       {"text [https://a.com/x\ty]"},
       "white space inside"},
      {provider({{"public.plain-text", value(std::string(" hi "))}}),
       {"text [ hi ]"},
       "text kept untrimmed"},
      {provider({{"public.plain-text", value(std::string(""))}}), {}, "empty text"},
      {provider({{"public.plain-text", value(Bytes{1})}}), {}, "text load gives no string"},
      {provider({{"public.plain-text", failure()}}), {}, "text load fails"},
      {pngProvider("Photo"), {"data Photo.png (3 bytes)"}, "picture with a suggested name"},
      {pngProvider(std::nullopt), {"data Image.png (3 bytes)"}, "picture without a name"},
      {pngProvider("scan.jpg"), {"data scan.jpg.png (3 bytes)"}, ".png always appended"},
      {provider({{"public.image", value(Bytes{9})}}),
       {},
       "an image with no PNG representation gives nothing"},
      {provider({{"public.png", failure()}}), {}, "picture load fails"},
      {provider({{"public.url", nothing()}, {"public.plain-text", value(std::string("after"))}}),
       {"text [after]"},
       "a load that reports nothing passes on"},
      {provider({{"public.data", value(Bytes{1})}}), {}, "no known type"},
  };
  for (auto& c : cases) {
    // Every attachment sits in an item titled "T", which is where the [T] after the links comes
    // from.
    EXPECT_EQ(read({item({c.attachment}, "T")}), c.expected) << c.why;
  }
}

TEST(ShareIntakeTest, TitlesAndOrder) {
  // These are functions so that each use gets a provider of its own.
  auto link = [] { return provider({{"public.url", value(url("https://e.com/"))}}); };
  auto text = [](const char* t) {
    return provider({{"public.plain-text", value(std::string(t))}});
  };
  // The content text wins over the title when an item has both; without either the link's title is
  // empty.
  EXPECT_EQ(read({item({link()}, "Title", "Content")}),
            std::vector<std::string>{"link https://e.com/ [Content]"});
  EXPECT_EQ(read({item({link()}, "Title")}),
            std::vector<std::string>{"link https://e.com/ [Title]"});
  EXPECT_EQ(read({item({link()})}), std::vector<std::string>{"link https://e.com/ []"});
  // Items and their attachments keep their order, and an item without attachments in between adds
  // nothing.
  EXPECT_EQ(read({item({text("a"), text("b")}), item({}), item({text("c")})}),
            (std::vector<std::string>{"text [a]", "text [b]", "text [c]"}));
  platform::ExtensionItem noAttachments;
  EXPECT_TRUE(read({noAttachments}).empty());
  // One input item of another kind empties the whole list.
  EXPECT_TRUE(read({item({text("a")}), platform::ForeignItem{}}).empty());
  // A missing context reads as an empty share.
  EXPECT_TRUE(collect(nullptr).empty());
}

TEST(ShareIntakeTest, ProblemText) {
  // Five files are the most that is allowed. The text added next is one byte over 65536, so it
  // counts as a sixth file and brings up the message; at exactly 65536 it is still text and the
  // count is 0.
  std::vector<Pending> five;
  for (int i = 0; i < 5; ++i) five.push_back(Pending{Pending::Data{{1}, "a.png"}});
  EXPECT_FALSE(problemText(five));
  five.push_back(Pending{Pending::Text{std::string(65537, 'x')}});
  EXPECT_EQ(problemText(five), "A forward can carry up to 5 files.");
  EXPECT_EQ(fileCount({Pending{Pending::Text{std::string(65536, 'x')}}}), 0);
}

TEST(ShareIntakeTest, Summaries) {
  TempDir dir;
  // Sizes are shown in steps of 1000: these 1500 bytes read "1.5 kB" and the picture's 2500 read
  // "2.5 kB".
  writeFile(dir / "report.pdf", std::string(1500, 'r'));
  Url file = Url::fileURL(dir / "report.pdf", false);
  Url missing = Url::fileURL(dir / "gone.txt", false);
  Pending f{Pending::File{file}};
  Pending image{Pending::Data{Bytes(2500, 0), "Photo.png"}};
  // The literal is split because the next letter, c, is a hex digit and would be taken into the
  // \xBC escape.
  Pending link{Pending::Link{url("https://b\xC3\xBC"
                                 "cher.example/x"),
                             ""}};
  Pending titled{Pending::Link{url("https://e.com/"), "A title"}};
  Pending text{Pending::Text{"hello"}};
  // Above the 65536 limit, so this text is treated like a file.
  std::string long70k(70000, 'a');
  // 50000000 bytes show as "50 MB"; without a snapshot the texts say 25 MB.
  DeviceSnapshot limit50(true, {}, std::nullopt, 50000000, AppearanceChoice::system, std::nullopt);

  // The number of files decides first. Two or more give a count, with the size limit below it, or
  // "With a message" once a link joins them. A single file or picture gives its name wherever it
  // stands in the list. With no such item the first entry decides, so a titled link before a text
  // shows the link. A picture with a message shows no size, though a file does. The untitled link
  // shows its whole address as the title and its host below.
  struct Case {
    std::vector<Pending> pending;
    std::optional<DeviceSnapshot> snapshot;
    ShareSummary expected;
    const char* why;
  } cases[] = {
      {{f, f}, std::nullopt, {"doc.on.doc", "2 files", "Up to 25 MB each"}, "only files"},
      {{f, image}, limit50, {"doc.on.doc", "2 files", "Up to 50 MB each"}, "the snapshot's limit"},
      {{f, f, link}, std::nullopt, {"doc.on.doc", "2 files", "With a message"}, "files and a link"},
      {{link, f},
       std::nullopt,
       {"doc", "report.pdf", "1.5 kB \u00B7 With a message"},
       "one file and a link"},
      {{image, text},
       std::nullopt,
       {"photo", "Photo.png", "With a message"},
       "one picture and text"},
      {{},
       std::nullopt,
       {"exclamationmark.triangle", "Nothing quelt can send", "Links, text and files up to 25 MB"},
       "nothing"},
      {{},
       limit50,
       {"exclamationmark.triangle", "Nothing quelt can send", "Links, text and files up to 50 MB"},
       "nothing, with a snapshot"},
      {{link},
       std::nullopt,
       {"link", "https://xn--bcher-kva.example/x", "b%C3%BCcher.example"},
       "untitled link"},
      {{titled, text}, std::nullopt, {"link", "A title", "e.com"}, "titled link first"},
      {{text}, std::nullopt, {"text.alignleft", "hello", "Text"}, "text"},
      {{Pending{Pending::Text{long70k}}},
       std::nullopt,
       {"text.alignleft", std::string(140, 'a'), "Large text \u00B7 Sends as a text file"},
       "a large text alone"},
      {{Pending{Pending::Text{long70k}}, link},
       std::nullopt,
       {"text.alignleft", std::string(140, 'a'), "Large text \u00B7 Sends as a text file"},
       "the single file-like item is a large text: rows by first item"},
      {{f}, std::nullopt, {"doc", "report.pdf", "1.5 kB"}, "one file"},
      {{Pending{Pending::File{missing}}},
       std::nullopt,
       {"doc", "gone.txt", "0 B"},
       "size unreadable"},
      {{image}, std::nullopt, {"photo", "Photo.png", "2.5 kB"}, "one picture"},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(c.pending, c.snapshot), c.expected) << c.why;

  // 140 characters are grapheme clusters, not bytes.
  std::string flags;
  // One flag is two code points of four bytes each, so eight bytes that read as one character. Of
  // 150 flags 140 must remain, which is 1120 bytes; counting bytes or code points would cut far
  // earlier.
  for (int i = 0; i < 150; ++i) flags += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // French flag
  EXPECT_EQ(summary({Pending{Pending::Text{flags}}}, std::nullopt).title, flags.substr(0, 140 * 8));
  EXPECT_EQ(placeholderSummary(), ShareSummary("ellipsis", "Reading what you shared\u2026", ""));
}

}  // namespace
}  // namespace quelt
