// The companion's side of the panel, in the test's own process: links.json from links of
// the test's own, the clipboard's text and where a send goes, the request written into a
// fresh outbox, the shortcuts' keys in X11's and the portal's words, and the tray's
// tooltip.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "platform/Folder.h"
#include "tests/TestSupport.h"
#include "tools/companion/ClipboardSend.h"
#include "tools/companion/CompanionActions.h"
#include "tools/companion/GlobalShortcuts.h"
#include "tools/companion/LinksFile.h"

namespace quelt::companion {
namespace {

using links::Device;
using nlohmann::json;
using namespace quelt::testing;

// Stands in for a running link program: it answers with the values it was built with, so the tests
// need no phone and no bus.
class FixedLink final : public links::Link {
 public:
  // The own id comes before the own name. Both are optional strings, so a swap would compile; pass
  // std::nullopt for the id to give a name alone.
  FixedLink(std::string kind, bool present, std::vector<Device> devices,
            std::optional<std::string> selfId = std::nullopt,
            std::optional<std::string> selfName = std::nullopt)
      : devices_(std::move(devices)),
        present_(present),
        kind_(std::move(kind)),
        selfId_(std::move(selfId)),
        selfName_(std::move(selfName)) {}
  [[nodiscard]] std::string kind() const override { return kind_; }
  [[nodiscard]] bool present() const override { return present_; }
  [[nodiscard]] std::vector<Device> devices() const override { return devices_; }
  [[nodiscard]] std::optional<std::string> selfName() const override { return selfName_; }
  [[nodiscard]] std::optional<std::string> selfId() const override { return selfId_; }
  // Shares nothing and calls done at once with "no".
  void share(const std::string&, const links::Share&, Done done) override { done("no"); }

  // Public so that a test can change a device between two writes and see whether the file follows.
  std::vector<Device> devices_;
  bool present_;

 private:
  std::string kind_;
  std::optional<std::string> selfId_;
  std::optional<std::string> selfName_;
};

// Links that aren't present add nothing, not even their own name. The rest are read in the order
// given, which decides who wins when two of them know the same device.
TEST(LinksFile, ThePresentLinksTheirDevicesAndThisComputer) {
  FixedLink gone("kdeconnect", false, {{"x", "Gone", "phone", true, true, true}}, "kid", "Kde");
  // Has a name for this computer but no id, so "self" carries an empty id and isn't left out.
  FixedLink gs(
      "gsconnect", true,
      {{"p1", "Pixel", "phone", true, true, true}, {"t1", "Tab", "tablet", false, false, false}},
      std::nullopt, "Desk");
  // Knows p1 as well. The entry of the earlier link stays, with its name and reachability, and the
  // id k2 isn't mixed into the "self" taken from gsconnect.
  FixedLink kde2("kdeconnect", true, {{"p1", "Pixel again", "phone", true, false, true}}, "k2");
  const json doc = LinksFile::document({&gone, &gs, &kde2});
  EXPECT_EQ(doc, json::parse(R"({"v":1,"links":["gsconnect","kdeconnect"],
      "self":{"id":"","name":"Desk"},
      "devices":[{"id":"p1","name":"Pixel","type":"phone","paired":true,"reachable":true,
                  "canShare":true,"link":"gsconnect"},
                 {"id":"t1","name":"Tab","type":"tablet","paired":false,"reachable":false,
                  "canShare":false,"link":"gsconnect"}]})"));
  // No link runs: no links, no self, no devices.
  EXPECT_EQ(LinksFile::document({&gone}), json::parse(R"({"v":1,"links":[],"devices":[]})"));
}

// Follows one file through its first write, a write with nothing new, a changed device and its
// removal.
TEST(LinksFile, WrittenWholeOnChangeAndRemoved) {
  TempDir dir;
  FixedLink kde("kdeconnect", true, {{"p1", "Pixel", "phone", true, true, true}}, "me", "Desk");
  auto folder = platform::Folder::open(dir.path(), 0, false);
  ASSERT_TRUE(folder);
  // The folder moves into the file object, while the link is passed by pointer: kde must outlive
  // file, and changes to it show at the next write.
  LinksFile file(std::move(*folder), {&kde});
  // write() gives something true only when it fails, hence ASSERT_FALSE for a good write.
  ASSERT_FALSE(file.write());
  const std::string path = dir / LinksFile::name;
  EXPECT_EQ(json::parse(readFile(path))["devices"][0]["name"], "Pixel");
  EXPECT_EQ(modeOf(path), 0600u);
  // Unchanged: not written again (a file put in its place stays).
  writeFile(path, "planted");
  ASSERT_FALSE(file.write());
  EXPECT_EQ(readFile(path), "planted");
  kde.devices_[0].reachable = false;
  // The device now differs from what was last written, so this write replaces the planted text.
  ASSERT_FALSE(file.write());
  EXPECT_FALSE(json::parse(readFile(path))["devices"][0]["reachable"].get<bool>());
  file.remove();
  // readFile throws for a file that isn't there, which is how the removal is seen.
  EXPECT_THROW(readFile(path), std::exception);
}

// Copies each text by its length, so a NUL inside it reaches the code under test.
CodeBoard::Item item(std::map<std::string, std::string> types) {
  CodeBoard::Item out;
  for (const auto& [type, text] : types) out[type] = {text.begin(), text.end()};
  return out;
}

// Within the first item the UTF-8 type wins over plain text, so "héllo" is taken and not "h?llo".
// Blank text counts as none. The NUL row gives the length 5 because a bare literal would already
// end at "ab".
TEST(ClipboardSend, TheFirstItemsTextOrNone) {
  struct Case {
    const char* what;
    std::vector<CodeBoard::Item> items;
    std::optional<std::string> text;
  } cases[] = {
      {"nothing", {}, std::nullopt},
      {"utf-8 text",
       {item({{"text/plain;charset=utf-8", "héllo"}, {"text/plain", "h?llo"}})},
       "héllo"},
      {"X11's name", {item({{"UTF8_STRING", "hi"}})}, "hi"},
      {"plain", {item({{"text/plain", "plain"}})}, "plain"},
      {"a picture alone", {item({{"image/png", "\x89PNG"}})}, std::nullopt},
      {"blank", {item({{"text/plain", " \n\t"}})}, std::nullopt},
      {"cut at NUL", {item({{"text/plain", std::string("ab\0cd", 5)}})}, "ab"},
      {"only the first item",
       {item({{"image/png", "x"}}), item({{"text/plain", "second"}})},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(clipboardSend::textOf(c.items), c.text) << c.what;
}

// Takes the default device before the last one, while DeviceSnapshot's constructor wants them the
// other way round with others between. Both are optional strings, so the compiler won't catch a
// swap.
DeviceSnapshot snapshot(std::vector<std::string> ids, std::optional<std::string> defaultDevice,
                        std::optional<std::string> last, bool active = true) {
  std::vector<DeviceSnapshot::Device> devices;
  for (const auto& id : ids) devices.push_back({id, id + " name", "android", std::nullopt});
  return DeviceSnapshot(active, devices, last, std::nullopt, AppearanceChoice::system,
                        defaultDevice);
}

// A default or last device counts only while it is in the list: "gone" isn't, so the last device
// "a" is used. A sole device needs neither, but with two devices and no choice there is no target.
TEST(ClipboardSend, TheDefaultDeviceElseTheLastElseTheOnlyOne) {
  struct Case {
    DeviceSnapshot s;
    std::optional<std::string> target;
  } cases[] = {
      {snapshot({"a", "b"}, "b", "a"), "b"},
      {snapshot({"a", "b"}, "gone", "a"), "a"},
      {snapshot({"a"}, std::nullopt, std::nullopt), "a"},
      {snapshot({"a", "b"}, std::nullopt, std::nullopt), std::nullopt},
      // "all" is no one device.
      {snapshot({"a", "b"}, "all", std::nullopt), std::nullopt},
      {snapshot({}, std::nullopt, std::nullopt), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clipboardSend::target(c.s), c.target) << c.s.encode();
  }
}

TEST(ClipboardSend, WritesOneTextRequestForTheDeviceOrSaysWhyNot) {
  TempDir dir;
  // Set before the send, so that the outbox is made under the temporary folder and not in the
  // user's own data.
  ScopedEnv data("XDG_DATA_HOME", dir / "data");
  ScopedEnv home("HOME", dir.path());
  const auto sent =
      clipboardSend::send("the text", snapshot({"a", "b"}, "b", std::nullopt), "production");
  // The refusal's text is printed on failure; the lines below read sent.sent and need it filled.
  ASSERT_TRUE(sent.sent) << (sent.refused ? sent.refused->body : "");
  EXPECT_EQ(sent.sent->device, "b");
  const std::string outbox = Handoff::outbox("production")->path();
  // The request's file is named after the id that send() gave back.
  auto request = OutboxRequest::decode(readFile(outbox + "/" + sent.sent->id + ".json"));
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->validated());
  EXPECT_EQ(request->recipient, "b");
  ASSERT_EQ(request->items.size(), 1u);
  EXPECT_EQ(std::get<OutboxRequest::Text>(request->items[0].value).text, "the text");
  // The outbox is open to its owner alone.
  EXPECT_EQ(modeOf(outbox), 0700u);

  // Each row breaks one condition and looks for a telling part of the message, not its full
  // wording. The row "not set up" has a device and a default, so only the inactive snapshot can be
  // the cause. The apostrophe in "isn’t" is the curly one and has to match.
  struct Case {
    const char* what;
    std::optional<std::string> text;
    std::optional<DeviceSnapshot> s;
    const char* says;
  } refusals[] = {
      {"no text", std::nullopt, snapshot({"a"}, "a", std::nullopt), "holds no text"},
      {"too long", std::string(100001, 'x'), snapshot({"a"}, "a", std::nullopt), "larger"},
      {"no snapshot", "t", std::nullopt, "isn’t set up"},
      {"not set up", "t", snapshot({"a"}, "a", std::nullopt, false), "isn’t set up"},
      {"no device", "t", snapshot({}, std::nullopt, std::nullopt), "No device"},
      {"no default", "t", snapshot({"a", "b"}, std::nullopt, std::nullopt), "default device"},
  };
  for (const auto& c : refusals) {
    const auto outcome = clipboardSend::send(c.text, c.s, "production");
    EXPECT_FALSE(outcome.sent) << c.what;
    // Must stop the test when it fails, since the next line reads the refusal.
    ASSERT_TRUE(outcome.refused) << c.what;
    EXPECT_NE(outcome.refused->body.find(c.says), std::string::npos)
        << c.what << ": " << outcome.refused->body;
  }
  // Only the one request was written.
  EXPECT_EQ(platform::Folder::open(outbox, 0, false)->list()->size(), 1u);
}

// The name comes from the shortcut's label and not its key code, with letters in lower case: "V"
// gives v and "Ö" gives odiaeresis. The masks are X11's bits for Shift 1, Control 4, Alt 8 and
// Super 64, so the default shortcut has 4 + 8 + 64 = 76.
TEST(GlobalShortcuts, KeysInX11AndPortalWords) {
  struct Case {
    Shortcut s;
    const char* keysym;
    const char* trigger;
    unsigned mask;
  } cases[] = {
      {Shortcut::defaultShortcut(), "v", "CTRL+ALT+LOGO+v", 4u | 8u | 64u},
      {{36, Shortcut::commandKey, "↩"}, "Return", "LOGO+Return", 64u},
      {{96, Shortcut::shiftKey | Shortcut::commandKey, "F5"}, "F5", "SHIFT+LOGO+F5", 1u | 64u},
      {{116, Shortcut::controlKey, "⇞"}, "Prior", "CTRL+Prior", 4u},
      {{49, Shortcut::optionKey, "Space"}, "space", "ALT+space", 8u},
      {{18, Shortcut::controlKey, "1"}, "1", "CTRL+1", 4u},
      {{43, Shortcut::controlKey, ","}, "comma", "CTRL+comma", 4u},
      {{41, Shortcut::controlKey, "Ö"}, "odiaeresis", "CTRL+odiaeresis", 4u},
      {{40, Shortcut::controlKey, "Ж"}, "Cyrillic_zhe", "CTRL+Cyrillic_zhe", 4u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keysymName(c.s), c.keysym) << c.s.display();
    EXPECT_EQ(portalTrigger(c.s), c.trigger) << c.s.display();
    EXPECT_EQ(x11Modifiers(c.s), c.mask) << c.s.display();
  }
  // An empty label, or one of several letters that names no key, has no keysym and so no trigger
  // either.
  EXPECT_EQ(keysymName({0, Shortcut::controlKey, ""}), std::nullopt);
  EXPECT_EQ(portalTrigger({0, Shortcut::controlKey, "ab"}), std::nullopt);
}

// A device is named only when it is both paired and reachable; whether it can take shares doesn't
// matter. Links that run without such a device give another text than no running link at all.
TEST(CompanionActions, TheTooltipSaysWhatIsConnected) {
  FixedLink none("kdeconnect", false, {});
  FixedLink empty("kdeconnect", true, {{"p", "Pixel", "phone", true, false, true}});
  FixedLink one(
      "kdeconnect", true,
      {{"p", "Pixel", "phone", true, true, true}, {"u", "Unpaired", "phone", false, true, true}});
  // Shares Pixel with the link above, to show that it is named once. The tablet has no name, so
  // its id t stands in.
  FixedLink more("gsconnect", true,
                 {{"p", "Pixel", "phone", true, true, true},
                  {"m", "Mac", "laptop", true, true, true},
                  {"t", "", "tablet", true, true, false}});
  EXPECT_EQ(CompanionActions::connection({}), "KDE Connect or GSConnect isn’t running");
  EXPECT_EQ(CompanionActions::connection({&none}), "KDE Connect or GSConnect isn’t running");
  EXPECT_EQ(CompanionActions::connection({&empty}), "No device connected");
  EXPECT_EQ(CompanionActions::connection({&one}), "Connected to Pixel");
  EXPECT_EQ(CompanionActions::connection({&one, &more}), "Connected to Pixel, Mac and t");
}

}  // namespace
}  // namespace quelt::companion
