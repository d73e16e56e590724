/*
 * Checks the share sheet's controller around the sending itself: what it reads from its bundle,
 * which sheets it shows while the shared items load, and how the appearance follows the stored
 * device snapshot. Bundles are faked as folders in a temporary directory, and the snapshot is
 * written below a temporary XDG_DATA_HOME. A recording presenter stands in for the window; its
 * stored SheetInputs carry the send and cancel callbacks, which the test then calls as a user
 * would.
 */
#include <gtest/gtest.h>

#include "QueltShared/handoff/Handoff.h"
#include "platform/Files.h"
#include "platform/Workspace.h"
#include "tests/ShareTestSupport.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using platform::ExtensionContext;
using namespace quelt::testing;

// A bundle folder with the given Info.plist body, and the executable path inside it.
std::string bundleWith(const TempDir& dir, const std::string& plistBody) {
  // The executable itself is not created; the path alone is enough for Bundle::containing to find
  // the folder around it.
  std::string contents = dir / "QueltShare.appex/Contents";
  // createDirectories returns an error, so false means that it worked.
  EXPECT_FALSE(platform::files::createDirectories(contents + "/MacOS"));
  writeFile(contents + "/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
                plistBody + "</dict></plist>\n");
  return contents + "/MacOS/quelt-share";
}

TEST(ShareControllerTest, EnvironmentFromTheBundle) {
  // Only a string value counts: the integer and the absent key both fall back to "development", as
  // does having no bundle at all.
  struct Case {
    const char* plist;
    const char* environment;
  } cases[] = {
      {"<key>QueltEnvironment</key><string>production</string>", "production"},
      {"<key>QueltEnvironment</key><string>staging</string>", "staging"},
      {"<key>QueltEnvironment</key><integer>1</integer>", "development"},
      {"<key>Other</key><string>production</string>", "development"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, because every case writes its Info.plist at the same relative
    // path.
    TempDir dir;
    auto bundle = platform::Bundle::containing(bundleWith(dir, c.plist));
    ASSERT_TRUE(bundle);
    EXPECT_EQ(ShareViewController::environmentOf(bundle), c.environment) << c.plist;
  }
  EXPECT_EQ(ShareViewController::environmentOf(std::nullopt), "development");
  EXPECT_FALSE(platform::Bundle::containing("/usr/bin/true")) << "not in a bundle";
}

TEST(ShareControllerTest, FontsComeFromTheContainingAppsResources) {
  TempDir dir;
  // The share bundle lies inside the app's Contents/PlugIns, and the resources are looked up from
  // there: out of QueltShare.appex and PlugIns, then into Resources of the same Contents.
  std::string app = dir / "Quelt.app/Contents/PlugIns";
  ASSERT_FALSE(platform::files::createDirectories(app));
  auto bundle = platform::Bundle::containing([&] {
    std::string contents = app + "/QueltShare.appex/Contents";
    EXPECT_FALSE(platform::files::createDirectories(contents + "/MacOS"));
    writeFile(contents + "/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
              "version=\"1.0\"><dict></dict></plist>\n");
    return contents + "/MacOS/quelt-share";
  }());
  ASSERT_TRUE(bundle);
  auto folder = ShareViewController::resourceBundleURL(bundle);
  ASSERT_TRUE(folder);
  // The resource folder was never made, so the result is a computed path and no proof that the
  // folder exists.
  EXPECT_EQ(folder->path(), dir / "Quelt.app/Contents/Resources/quelt-macos_Quelt.bundle");
  EXPECT_FALSE(ShareViewController::resourceBundleURL(std::nullopt));
}

// Records what the controller shows.
struct RecordingPresenter : SheetPresenter {
  // Both calls append to one list, so an index gives the order of the sheets; the appearance comes
  // with the first call only.
  void show(SheetInputs inputs, std::optional<platform::AppearanceName> a) override {
    shown.push_back(std::move(inputs));
    appearance = a;
  }
  void update(SheetInputs inputs) override { shown.push_back(std::move(inputs)); }
  std::vector<SheetInputs> shown;
  std::optional<platform::AppearanceName> appearance;
};

TEST(ShareControllerTest, ShowsThePlaceholderThenTheSummaryAndSendsThroughWeakCallbacks) {
  TempDir home;
  ScopedEnv data("XDG_DATA_HOME", home.path());
  std::vector<std::string> opened;
  // Sending opens a URL. The replacement keeps that off the desktop and counts it instead.
  platform::workspace::setOpenerForTesting(
      [&](const platform::Url& u) { opened.push_back(u.absoluteString()); });
  // Has to be on disk before loadView, because the first sheet already carries the snapshot and
  // its dark appearance.
  DeviceSnapshot({true,
                  {{"p", "Pixel", "android", std::nullopt}},
                  std::nullopt,
                  std::nullopt,
                  AppearanceChoice::dark,
                  std::nullopt})
      .write(Handoff::devicesFile("development"));

  auto p = std::make_shared<platform::ItemProvider>();
  p->registerValue("public.plain-text", std::string("hello"));
  auto context = std::make_shared<ExtensionContext>(std::vector<platform::InputItem>{item({p})});
  auto controller = ShareViewController::create("development", context);
  RecordingPresenter presenter;
  bool intakeDone = false;
  controller->loadView(&presenter, [&] { intakeDone = true; });

  // Checked before runUntil, so this sheet cannot depend on the attachments having loaded.
  ASSERT_EQ(presenter.shown.size(), 1u) << "the first sheet comes at once";
  EXPECT_EQ(presenter.shown[0].summary, placeholderSummary());
  EXPECT_FALSE(presenter.shown[0].problem);
  ASSERT_TRUE(presenter.shown[0].snapshot);
  EXPECT_EQ(presenter.appearance, platform::AppearanceName::darkAqua);
  EXPECT_TRUE(controller->pending.empty());

  ASSERT_TRUE(runUntil([&] { return intakeDone; }));
  ASSERT_EQ(presenter.shown.size(), 2u);
  EXPECT_EQ(presenter.shown[1].summary, ShareSummary("text.alignleft", "hello", "Text"));
  ASSERT_EQ(controller->pending.size(), 1u);

  // The callback of the second sheet is used, as pending is filled only by then.
  presenter.shown[1].send(std::optional<std::string>("p"));
  EXPECT_EQ(context->outcome(), ExtensionContext::Outcome::completed);
  EXPECT_EQ(opened.size(), 1u);

  // Callbacks of a sheet that outlives its controller do nothing.
  auto cancel = presenter.shown[1].cancel;
  auto context2 = std::make_shared<ExtensionContext>();
  auto second = ShareViewController::create("development", context2);
  // The inputs are kept while the controller's only owner lets go. If the callbacks held a strong
  // reference, the controller would live on and cancel would end context2, whose outcome must stay
  // pending.
  auto inputs = second->sheetInputs(placeholderSummary());
  second.reset();
  inputs.cancel();
  inputs.send(std::nullopt);
  EXPECT_EQ(context2->outcome(), ExtensionContext::Outcome::pending);
  // The opener refers to the local list above, so it must be taken out before the test returns.
  platform::workspace::setOpenerForTesting(nullptr);
}

TEST(ShareControllerTest, AppearanceFollowsTheSnapshot) {
  TempDir home;
  ScopedEnv data("XDG_DATA_HOME", home.path());
  auto controller = ShareViewController::create("production", nullptr);
  EXPECT_FALSE(controller->appearance()) << "no snapshot";
  // One controller sees four snapshots in turn, so an appearance remembered from the first would
  // fail on "light". The expected value comes from AppearanceChoice itself; how "Dark" is read is
  // decided there and not here.
  for (const char* text : {"dark", "light", "system", "Dark"}) {
    DeviceSnapshot s;
    s.appearance = text;
    s.write(Handoff::devicesFile("production"));
    auto expected = AppearanceChoice::of(std::string_view(text)).nsAppearance();
    EXPECT_EQ(controller->appearance(), expected) << text;
  }
  controller->cancel();  // no context: nothing happens
}

}  // namespace
}  // namespace quelt
