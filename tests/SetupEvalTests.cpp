// Drives the real `quelt eval` program with the setup texts, the download pages and the
// panel header.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/EvalSupport.h"

#include "quelt/Settings.h"

namespace quelt {
namespace {

// Takes the host from the settings, so the expected links follow a changed site and only the paths
// are fixed here.
std::string site(const char* path) {
  return std::string(settings::webSite) + path;
}

TEST(SetupEvalTest, Functions) {
  // Each pair is a request and the whole answer expected for it. A null under "ok" is an answer
  // without a value, as for the lower-case error code and for "Home", since the button is spelled
  // "home". In the GetQuelt.missing request android stands in both lists and macos only in the
  // first, which leaves chromium.
  testing::expectAnswers({
      {{{"fn", "GetQuelt.url"}, {"args", {"windows"}}}, {{"ok", site("/download/")}}},
      {{{"fn", "GetQuelt.pages"}, {"args", nullptr}},
       {{"ok",
         {{"chromium", site("/download/#chrome")},
          {"macos", site("/download/#macos")},
          {"android", site("/download/#android")}}}}},
      {{{"fn", "GetQuelt.missing"}, {"args", {{"macos", "android"}, 5, {"chromium", "android"}}}},
       {{"ok", {"chromium"}}}},
      {{{"fn", "SetupCopy.isEmail"}, {"args", {" a@b.c\n"}}}, {{"ok", true}}},
      {{{"fn", "SetupCopy.errorMessage"}, {"args", {"rate_limited"}}}, {{"ok", nullptr}}},
      {{{"fn", "SetupCopy.testSentNote"}, {"args", {nullptr}}},
       {{"ok", "It should arrive on your other device in a moment."}}},
      {{{"fn", "SetupCopy.signInLost"}, {"args", nullptr}},
       {{"ok", {"AUTH_REQUIRED", "DEVICE_PENDING", "SCOPE_INSUFFICIENT", "SESSION_EXPIRED"}}}},
      {{{"fn", "PanelHeader.buttons"}, {"args", {true, true, true}}},
       {{"ok", {"home", "notifications", "devices", "settings"}}}},
      {{{"fn", "PanelHeader.Button.init:rawValue"}, {"args", {"Home"}}}, {{"ok", nullptr}}},
  });
}

}  // namespace
}  // namespace quelt
