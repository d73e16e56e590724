/*
 * Checks how download links and platform suggestions are chosen, and which forwarded pictures are
 * found, loaded and in what order. Expected links are built from the web site setting, and the
 * suggestion rows take their input from the same list that the link test pins. Rows run in a loop
 * from one source line, so each streams its reason or input into the failure message. No test
 * changes shared state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "QueltShared/items/ForwardPictures.h"
#include "QueltShared/setup/GetQuelt.h"
#include "quelt/Settings.h"

namespace quelt {
namespace {

std::string site(const char* path) {
  return std::string(settings::webSite) + path;
}

TEST(GetQueltTest, DownloadLinkPerPlatform) {
  struct Row {
    const char* platform;
    std::string link;
    const char* why;
  } rows[] = {
      {"macos", site("/download/#macos"), "own fragment"},
      {"android", site("/download/#android"), "own fragment"},
      {"chromium", site("/download/#chrome"), "the browser's fragment is #chrome"},
      {"chrome", site("/download/"), "only the platform name has a place"},
      {"windows", site("/download/"), "no place of its own"},
      {"MACOS", site("/download/"), "platform names are exact"},
      {"", site("/download/"), "empty"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(GetQuelt::url(r.platform).absoluteString(), r.link) << r.why;
  }
  EXPECT_EQ(GetQuelt::page().absoluteString(), site("/download/"));
  EXPECT_EQ(GetQuelt::pages().size(), 3u);
  // The order matters: missing() keeps it, and the rows of the next test expect chromium before
  // android.
  EXPECT_EQ(GetQuelt::macSuggestions(), (std::vector<std::string>{"chromium", "android"}));
}

TEST(GetQueltTest, MissingPlatforms) {
  using List = std::vector<std::string>;
  const List& suggested = GetQuelt::macSuggestions();
  struct Row {
    List platforms;
    // Compared with the number of entries in platforms, and it switches the result on or off
    // rather than cutting it: no devices with limit 1 still gives both suggestions.
    std::int64_t limit;
    List suggesting;
    List expected;
    const char* why;
  } rows[] = {
      {{"macos", "android"}, 5, suggested, {"chromium"}, "android already there"},
      {{"macos", "android"}, 2, suggested, {}, "two devices reach a limit of 2"},
      {{"macos", "android"}, 3, suggested, {"chromium"}, "one under the limit"},
      {{}, 0, suggested, {}, "limit 0 suggests nothing"},
      {{}, 1, suggested, {"chromium", "android"}, "no devices: every suggestion, in order"},
      {{"macos", "macos"},
       3,
       {"android", "chromium", "android"},
       {"android", "chromium", "android"},
       "repeats in suggesting stay"},
      {{"chromium", "chromium", "chromium"}, 3, suggested, {}, "one entry per device counts"},
      {{"Chromium"}, 5, suggested, {"chromium", "android"}, "comparison is exact"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(GetQuelt::missing(r.platforms, r.limit, r.suggesting), r.expected) << r.why;
  }
}

TEST(ForwardPicturesTest, PicturesByContentType) {
  // Case does not count, and the results are positions in the input: text/plain at 1 is passed
  // over, leaving 0 and 2.
  EXPECT_EQ(ForwardPictures::indices({"IMAGE/PNG", "text/plain", "image/jpeg"}),
            (std::vector<std::int64_t>{0, 2}));
  // "image/" has to stand at the very start, slash included, so a leading space is enough to fail.
  EXPECT_EQ(ForwardPictures::indices({"image", "imagex/png", " image/png", "application/pdf"}),
            std::vector<std::int64_t>{});
  EXPECT_EQ(ForwardPictures::indices({"image/"}), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(ForwardPictures::indices({}), std::vector<std::int64_t>{});
}

TEST(ForwardPicturesTest, PreviewSizeLimit) {
  struct Row {
    // True from 1 up to and including the limit.
    std::int64_t size;
    bool loads;
  } rows[] = {
      {10000000, true}, {10000001, false},  {0, false},         {1, true},
      {-1, false},      {INT64_MAX, false}, {INT64_MIN, false},
  };
  for (const Row& r : rows) EXPECT_EQ(ForwardPictures::loads(r.size), r.loads) << r.size;
  EXPECT_EQ(ForwardPictures::limit, 10000000);
}

TEST(ForwardPicturesTest, LoadOrder) {
  using List = std::vector<std::int64_t>;
  struct Row {
    // Zero-based. Page INT64_MAX - 1 of INT64_MAX has no next, since INT64_MAX is not below the
    // count.
    std::int64_t page, count;
    List expected;
    const char* why;
  } rows[] = {
      {4, 5, {4}, "last page has no next"},
      {0, 0, {}, "no pictures"},
      {-1, 3, {0}, "before the first: only the next"},
      {1, 3, {1, 2}, "current then next, never the previous"},
      {0, 1, {0}, "single picture"},
      {3, 3, {}, "past the end"},
      {-2, 3, {}, "far before the first"},
      {INT64_MAX, INT64_MAX, {}, "next would overflow"},
      {INT64_MAX - 1, INT64_MAX, {INT64_MAX - 1}, "largest valid page"},
      {0, -5, {}, "negative count"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ForwardPictures::loadOrder(r.page, r.count), r.expected) << r.why;
  }
}

}  // namespace
}  // namespace quelt
