#include <sys/stat.h>

#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxNames.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "QueltShared/handoff/ShareFailure.h"
#include "platform/Files.h"
#include "platform/NotifyCenter.h"
#include "platform/Workspace.h"
#include "tests/ShareTestSupport.h"
#include "tests/TestSupport.h"

namespace quelt {
namespace {

using platform::ExtensionContext;
using platform::Url;
using namespace quelt::testing;
namespace files = platform::files;

// A share in a fresh data folder, with the desktop's URL opener and the bus observed.
class ShareSendTest : public ::testing::Test {
 protected:
  ShareSendTest() : data_("XDG_DATA_HOME", home.path()) {
    platform::workspace::setOpenerForTesting(
        [this](const Url& u) { opened.push_back(u.absoluteString()); });
  }
  // The opener refers to this object, so it must not outlive it.
  ~ShareSendTest() override { platform::workspace::setOpenerForTesting(nullptr); }

  // Each call replaces the context, so the checks that follow concern the latest controller only.
  std::shared_ptr<ShareViewController> controller(std::vector<Pending> pending) {
    context = std::make_shared<ExtensionContext>();
    auto c = ShareViewController::create("production", context);
    c->pending = std::move(pending);
    return c;
  }
  std::string outbox() { return Handoff::outbox("production")->path(); }
  std::string failures() { return Handoff::failures("production")->path(); }
  // An outbox that is missing gives an empty list here and not a failure.
  std::vector<std::string> outboxNames() {
    auto names = files::list(outbox());
    std::vector<std::string> out = names ? *names : std::vector<std::string>{};
    std::sort(out.begin(), out.end());
    return out;
  }
  // The one request in the outbox.
  OutboxRequest request() {
    // Staged payloads lie beside the request, so each name is classified and only the one with the
    // request role is decoded.
    for (const auto& n : outboxNames()) {
      if (auto name = OutboxNames::classify(n); name && name->role == OutboxNames::Role::request) {
        return *OutboxRequest::decode(readFile(outbox() + "/" + n));
      }
    }
    ADD_FAILURE() << "no request in the outbox";
    return {};
  }
  void expectCancelled() {
    EXPECT_EQ(context->outcome(), ExtensionContext::Outcome::cancelled);
    ASSERT_TRUE(context->cancelError());
    EXPECT_EQ(context->cancelError()->domain, "NSCocoaErrorDomain");
    EXPECT_EQ(context->cancelError()->code, 3072);
    // The list is not cleared between controllers, so this helper fits only tests in which no
    // earlier send succeeded.
    EXPECT_TRUE(opened.empty());
  }

  // The order matters: data_ is built from the path of home, and members are initialised in the
  // order they are declared.
  TempDir home;
  ScopedEnv data_;
  std::shared_ptr<ExtensionContext> context;
  std::vector<std::string> opened;
};

TEST_F(ShareSendTest, StagesFilesByPositionAndHandsOverInOneStep) {
  writeFile(home / "photo.jpg", "JPEGDATA");
  int posts = 0;
  // Must be listening before send, or the post would be missed.
  platform::notify::Observer observer(Handoff::channel(), Handoff::notificationName("production"),
                                      [&] { ++posts; });
  // The four kinds in mixed order, so that a payload's number can be told apart from a running
  // count.
  auto c = controller({Pending{Pending::Link{*Url::parse("https://example.com/a b"), "Ex"}},
                       Pending{Pending::File{Url::fileURL(home / "photo.jpg", false)}},
                       Pending{Pending::Text{"hi"}},
                       Pending{Pending::Data{{'P', 'N', 'G'}, "Image.png"}}});
  c->send(std::optional<std::string>("phone-1"));

  EXPECT_EQ(context->outcome(), ExtensionContext::Outcome::completed);
  EXPECT_EQ(opened, std::vector<std::string>{"quelt://outbox"});
  OutboxRequest r = request();
  ASSERT_TRUE(r.validated());
  EXPECT_EQ(r.recipient, "phone-1");
  ASSERT_EQ(r.items.size(), 4u);
  EXPECT_EQ(r.items[0], OutboxRequest::Item::link("https://example.com/a%20b", "Ex"));
  // The number in a payload name is the item's position: the file is item 1 and the picture item
  // 3, while the link and the text at 0 and 2 travel inside the request.
  EXPECT_EQ(r.items[1], OutboxRequest::Item::file(OutboxNames::payload(r.id, 1), "photo.jpg"));
  EXPECT_EQ(r.items[2], OutboxRequest::Item::text("hi"));
  EXPECT_EQ(r.items[3], OutboxRequest::Item::file(OutboxNames::payload(r.id, 3), "Image.png"));
  EXPECT_EQ(outboxNames(),
            (std::vector<std::string>{OutboxNames::payload(r.id, 1), OutboxNames::payload(r.id, 3),
                                      OutboxNames::request(r.id)}))
      << "no transient file remains, nothing staged for position 0";
  EXPECT_EQ(readFile(outbox() + "/" + OutboxNames::payload(r.id, 1)), "JPEGDATA");
  EXPECT_EQ(readFile(outbox() + "/" + OutboxNames::payload(r.id, 3)), "PNG");
  EXPECT_EQ(modeOf(outbox()), 0700u);
  // g_get_real_time counts microseconds and createdAt milliseconds; five seconds are allowed
  // between them.
  gint64 now = g_get_real_time() / 1000;
  EXPECT_LE(std::abs(r.createdAt - now), 5000);

  runUntil([&] { return posts >= 1; });
  runUntil([] { return false; });  // let a second, wrong post arrive if there is one
  EXPECT_EQ(posts, 1);
}

TEST_F(ShareSendTest, AllDevicesLeavesTheRecipientOut) {
  auto c = controller({Pending{Pending::Text{"hi"}}});
  c->send(std::nullopt);
  EXPECT_EQ(context->outcome(), ExtensionContext::Outcome::completed);
  auto names = outboxNames();
  ASSERT_EQ(names.size(), 1u);
  // Read as raw JSON, because the key must be absent and not merely null or empty.
  auto json = nlohmann::json::parse(readFile(outbox() + "/" + names[0]));
  EXPECT_FALSE(json.contains("recipient"));
}

TEST_F(ShareSendTest, LargeTextTravelsAsANoteFile) {
  // Over the 65536 bytes that may travel inside the request.
  std::string text(70000, 'a');
  auto c = controller({Pending{Pending::Text{text}}});
  c->send(std::nullopt);
  OutboxRequest r = request();
  ASSERT_EQ(r.items.size(), 1u);
  const auto& f = std::get<OutboxRequest::File>(r.items[0].value);
  char date[16];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // The date in the name is the UTC day, so the local time zone has no say in it.
  gmtime_r(&now, &tm);
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  EXPECT_EQ(f.name, std::string("note-") + date + ".txt");
  EXPECT_EQ(f.file, OutboxNames::payload(r.id, 0));
  EXPECT_EQ(readFile(outbox() + "/" + f.file), text);
}

TEST_F(ShareSendTest, CancelsWithoutRecordingWhenThereIsNothingToDo) {
  {
    // With neither variable set there is no data folder to hand over through. The block ends
    // before the next cases, which need the folder again.
    ScopedEnv noData("XDG_DATA_HOME", std::nullopt);
    ScopedEnv noHome("HOME", std::nullopt);
    auto c = controller({Pending{Pending::Text{"hi"}}});
    c->send(std::nullopt);
    expectCancelled();
  }
  auto empty = controller({});
  empty->send(std::nullopt);
  expectCancelled();

  // Five pictures are allowed, but the large text counts as a sixth file. The share is refused
  // before any of it is staged.
  std::vector<Pending> six;
  for (int i = 0; i < 5; ++i) six.push_back(Pending{Pending::Data{{1}, "a.png"}});
  six.push_back(Pending{Pending::Text{std::string(70000, 'x')}});
  auto tooMany = controller(six);
  tooMany->send(std::nullopt);
  expectCancelled();
  EXPECT_FALSE(files::exists(outbox())) << "nothing written";
  EXPECT_FALSE(files::exists(failures())) << "nothing recorded";
}

TEST_F(ShareSendTest, FailuresLeaveRecords) {
  // The outbox cannot be created: a file stands where it belongs.
  ASSERT_FALSE(files::createDirectories(Handoff::directory("production")->path()));
  writeFile(outbox(), "in the way");
  auto c = controller({Pending{Pending::Text{"hi"}}});
  c->send(std::nullopt);
  expectCancelled();
  // take also empties the folder, so the next take sees only the second failure.
  auto taken = ShareFailure::take(Handoff::failures("production"));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].code, "SHARE_HANDOFF_FAILED");
  // rfind with position 0 asks whether the trace begins this way. The line number after the colon
  // is left open, as it moves with the source.
  EXPECT_EQ(taken[0].trace.rfind("FileError(NSCocoaErrorDomain,516) | ShareViewController:", 0), 0u)
      << taken[0].trace;
  EXPECT_NE(taken[0].trace.find(" send(to:)"), std::string::npos);
  // If the file stayed in the way, the next send would fail for the same reason as this one and
  // not for the vanished file.
  ASSERT_FALSE(files::remove(outbox()));

  // A file that vanished between intake and send.
  auto vanished = controller({Pending{Pending::File{Url::fileURL(home / "gone.txt", false)}}});
  vanished->send(std::nullopt);
  expectCancelled();
  taken = ShareFailure::take(Handoff::failures("production"));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].trace.rfind("FileError(NSCocoaErrorDomain,260) | ", 0), 0u) << taken[0].trace;
}

TEST_F(ShareSendTest, LargeTextOverTheLimitKeepsWhatWasStagedBefore) {
  // The snapshot's limit of 60000 is below the 70000 bytes of the text, so the text is refused
  // even as a file.
  DeviceSnapshot(true, {}, std::nullopt, 60000, AppearanceChoice::system, std::nullopt)
      .write(Handoff::devicesFile("production"));
  writeFile(home / "a.txt", "A");
  auto c = controller({Pending{Pending::File{Url::fileURL(home / "a.txt", false)}},
                       Pending{Pending::Text{std::string(70000, 'x')}}});
  c->send(std::nullopt);
  expectCancelled();
  auto names = outboxNames();
  ASSERT_EQ(names.size(), 1u) << "the earlier staged file stays, no request";
  // The staged file was item 0. Items are handled in order, so it was already in place when the
  // text at position 1 was refused.
  EXPECT_EQ(names[0].substr(names[0].size() - 2), "-0");
  auto taken = ShareFailure::take(Handoff::failures("production"));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].code, "FILE_TOO_LARGE");
  // The refusal has no underlying error, so the trace starts with the source position.
  EXPECT_EQ(taken[0].trace.rfind("ShareViewController:", 0), 0u)
      << "no error part: " << taken[0].trace;
}

TEST_F(ShareSendTest, AFullFailureFolderTakesNoMoreRecords) {
  ASSERT_FALSE(files::createDirectories(failures()));
  // The content does not matter, as the limit goes by file names.
  for (int i = 0; i < 5; ++i) writeFile(failures() + "/" + std::to_string(i) + ".json", "{}");
  auto c = controller({Pending{Pending::File{Url::fileURL(home / "gone", false)}}});
  c->send(std::nullopt);
  // The share is cancelled all the same: the outcome does not depend on whether a record could be
  // written.
  expectCancelled();
  EXPECT_EQ(files::list(failures())->size(), 5u);
}

}  // namespace
}  // namespace quelt
