#include "platform/ItemProvider.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/MainLoop.h"
#include "tests/TestSupport.h"

namespace quelt::platform {
namespace {

using testing::TempDir;

// A file URL's data is the content of the file its path's bytes name. A name that is not
// UTF-8 must not be read as its repaired spelling, which here names another file.
TEST(ItemProviderTest, FileUrlDataIsTheFileItsBytesName) {
  TempDir dir;
  const std::string raw = dir / "r\xE9sum\xE9.txt";
  testing::writeFile(raw, "the named file");
  testing::writeFile(dir / "r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt", "its repaired namesake");
  const Url url = Url::fileURL(raw, false);
  ASSERT_EQ(url.absoluteString().find("%EF%BF%BD"), std::string::npos);

  ItemProvider provider;
  provider.registerValue(std::string(uti::fileURL), url);
  bool done = false;
  std::optional<Bytes> bytes;
  std::optional<Error> error;
  provider.loadDataRepresentation(uti::fileURL,
                                  [&](std::optional<Bytes> b, std::optional<Error> e) {
                                    bytes = std::move(b);
                                    error = std::move(e);
                                    done = true;
                                  });
  ASSERT_TRUE(testing::pumpUntil([&] { return done; }));
  ASSERT_FALSE(error) << error->message;
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "the named file");
}

}  // namespace
}  // namespace quelt::platform
