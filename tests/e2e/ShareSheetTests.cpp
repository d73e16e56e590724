// The sheet window of the real quelt-share under a private X server: a real pointer click
// on a device row hands exactly one request for that device to the real companion, and
// Escape cancels with nothing written. Pictures of the light and dark sheet are kept as
// artifacts of the run.
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "QueltShared/handoff/Handoff.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "platform/Files.h"
#include "tests/TestSupport.h"
#include "tests/e2e/E2eSupport.h"

namespace quelt {
namespace {

using nlohmann::json;
using namespace quelt::testing;
namespace files = platform::files;

const std::string kShare = QUELT_SHARE_BINARY;
const std::string kCompanion = QUELT_COMPANION_BINARY;

// Runs a command line; its standard output.
std::string output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The exit status, or -1 when the process did not end in time (it is then killed).
int waitExit(pid_t pid, int milliseconds = 10000) {
  int status = 0;
  bool ended = spin([&] { return waitpid(pid, &status, WNOHANG) == pid; }, milliseconds);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ShareSheetTest : public ::testing::Test {
 protected:
  ShareSheetTest() : data_("XDG_DATA_HOME", home.path()) {}

  void SetUp() override {
    ASSERT_NE(g_getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    posts_ = std::make_unique<PostCounter>(Handoff::notificationName("production"));
    ASSERT_TRUE(posts_->active()) << "run under dbus-run-session";
    companion_ = start({kCompanion, "--device", "p1:Pixel:android", "--device", "m1:Mac mini:macos",
                        "--device", "c1:Browser:chromium", "--inbox", home / "inbox"},
                       home / "companion.log");
    ASSERT_TRUE(spin([&] { return !events("ready").empty(); })) << log("companion.log");
    writeFile(home / "a.txt", "first file");
    writeFile(home / "b.txt", "second file");
  }

  void TearDown() override {
    if (companion_ > 0) {
      kill(companion_, SIGTERM);
      EXPECT_EQ(waitExit(companion_), 0);
    }
  }

  std::string log(const std::string& name) {
    auto text = files::read(home / name);
    return text ? *text : "";
  }
  std::vector<json> events(const std::string& kind) { return eventsOf(log("companion.log"), kind); }

  // Opens the sheet for the two files; returns its process and, once the intake has
  // rebuilt it, the sheet's geometry (window size and the labelled buttons' frames).
  pid_t openSheet(json& geometry) {
    std::string geometryFile = home / "geometry.json";
    pid_t pid = start({kShare, home / "a.txt", home / "b.txt"}, home / "share.log",
                      {"QUELT_SHEET_GEOMETRY=" + geometryFile});
    EXPECT_TRUE(spin(
        [&] {
          auto text = files::read(geometryFile);
          if (!text) return false;
          geometry = json::parse(*text, nullptr, false);
          return geometry.is_object() && geometry.value("title", "") == "2 files";
        },
        10000))
        << log("share.log");
    return pid;
  }

  std::string windowOf(pid_t pid) {
    std::string id = output("xdotool search --sync --onlyvisible --pid " + std::to_string(pid) +
                            " 2>/dev/null | head -1");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
  }

  static const json* button(const json& geometry, const std::string& label) {
    for (const auto& b : geometry["buttons"]) {
      if (b["label"] == label) return &b;
    }
    return nullptr;
  }

  bool outboxEmpty() {
    auto outbox = Handoff::outbox("production");
    return !files::exists(outbox->path()) || files::list(outbox->path())->empty();
  }

  TempDir home;
  ScopedEnv data_;
  pid_t companion_ = -1;
  std::unique_ptr<PostCounter> posts_;
};

TEST_F(ShareSheetTest, APointerClickOnARowSendsOnceToThatDevice) {
  json geometry;
  pid_t share = openSheet(geometry);
  ASSERT_TRUE(geometry.is_object());
  EXPECT_EQ(geometry["width"], 340) << geometry.dump();
  for (const char* label :
       {"Send to All devices", "Send to Pixel", "Send to Mac mini", "Send to Browser", "Cancel"}) {
    EXPECT_NE(button(geometry, label), nullptr) << label << " in " << geometry.dump();
  }
  const json* row = button(geometry, "Send to Mac mini");
  ASSERT_NE(row, nullptr);

  std::string window = windowOf(share);
  ASSERT_FALSE(window.empty());
  std::string size = output("xdotool getwindowgeometry --shell " + window);
  EXPECT_NE(size.find("WIDTH=340\n"), std::string::npos) << size;

  int x = row->at("x").get<int>() + row->at("width").get<int>() / 2;
  int y = row->at("y").get<int>() + row->at("height").get<int>() / 2;
  // Twice in a row: the second click must not send again.
  ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                         std::to_string(y) + " click 1 click 1")
                            .c_str()),
            0);
  EXPECT_EQ(waitExit(share), 0) << log("share.log");
  // One request, signalled once: every signal the share sent came before the marker.
  EXPECT_EQ(posts_->settled(), 1);

  ASSERT_TRUE(spin([&] { return !events("received").empty(); }, 10000)) << log("companion.log");
  auto received = events("received");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["received"]["recipient"], "m1");
  EXPECT_EQ(received[0]["received"]["items"].size(), 2u);
  auto decoded = OutboxRequest::decode(received[0]["received"].dump());
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->validated());
  EXPECT_TRUE(events("rejected").empty());
  EXPECT_TRUE(outboxEmpty());
}

TEST_F(ShareSheetTest, EscapeCancelsWithNothingWritten) {
  json geometry;
  pid_t share = openSheet(geometry);
  std::string window = windowOf(share);
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " key Escape").c_str()), 0);
  EXPECT_EQ(waitExit(share), 1) << log("share.log");
  EXPECT_NE(log("share.log").find("cancelled"), std::string::npos) << log("share.log");
  EXPECT_EQ(posts_->settled(), 0) << "nothing was handed over, so the companion was not woken";
  EXPECT_TRUE(events("received").empty());
  EXPECT_TRUE(outboxEmpty());
  auto failures = Handoff::directory("production")->appending("failures", true);
  EXPECT_TRUE(!files::exists(failures.path()) || files::list(failures.path())->empty());
}

// The sheet drawn for documentation, in both appearances: real pictures of the sheet's
// fitting size at twice the scale, kept with the run's artifacts.
TEST_F(ShareSheetTest, RendersLightAndDarkPictures) {
  std::string artifacts = QUELT_ARTIFACTS_DIR;
  ASSERT_FALSE(files::createDirectories(artifacts));
  for (const char* appearance : {"light", "dark"}) {
    std::string png = artifacts + "/sheet-" + appearance + ".png";
    std::remove(png.c_str());
    int status =
        std::system((quote(kShare) + " " + quote(home / "a.txt") + " " + quote(home / "b.txt") +
                     " --render " + quote(png) + " --appearance " + appearance)
                        .c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << appearance;
    auto bytes = files::read(png);
    ASSERT_TRUE(bytes);
    ASSERT_GT(bytes->size(), 24u);
    EXPECT_EQ(bytes->substr(1, 3), "PNG");
    // Width and height from the header: twice the sheet's 340 points wide.
    auto be32 = [&](std::size_t at) {
      const auto* b = reinterpret_cast<const unsigned char*>(bytes->data() + at);
      return (b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    };
    EXPECT_EQ(be32(16), 680) << appearance;
    EXPECT_GT(be32(20), 300) << appearance;
  }
  EXPECT_TRUE(events("received").empty()) << "drawing sends nothing";
}

}  // namespace
}  // namespace quelt
