/*
 * Checks the file helpers against real folders, each test in a temporary one of its own. There are
 * two kinds of result, and they read in opposite ways: writing, moving, copying and creating
 * folders return an error if there was one, so false means success, while read, list and size
 * return a value or an error, so false means failure. The error codes are Cocoa's, with the errno
 * value beside them in `posix`.
 */
#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/TestSupport.h"

namespace quelt::platform {
namespace {

using testing::TempDir;

TEST(FilesTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string path = dir / "record.json";
  ASSERT_FALSE(files::writeAtomically(path, "first"));
  ASSERT_FALSE(files::writeAtomically(path, "second"));
  EXPECT_EQ(*files::read(path), "second");
  EXPECT_EQ(testing::modeOf(path), 0600u);
  // A temporary file left by either write would show up as a second name.
  EXPECT_EQ(*files::list(dir.path()), std::vector<std::string>{"record.json"});
}

TEST(FilesTest, AtomicWriteIntoAMissingFolderFailsWithACocoaCode) {
  TempDir dir;
  auto e = files::writeAtomically(dir / "missing/x", "data");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->domain, "NSCocoaErrorDomain");
  EXPECT_EQ(e->code, fileNoSuchFile);
  EXPECT_EQ(e->posix, ENOENT);
}

TEST(FilesTest, CreateDirectories) {
  TempDir dir;
  std::string deep = dir / "a/b/c";
  ASSERT_FALSE(files::createDirectories(deep));
  ASSERT_FALSE(files::createDirectories(deep)) << "an existing folder is success";
  ASSERT_FALSE(files::createDirectories(deep + "/")) << "a trailing slash";
  // Each level that had to be made is private to the user, not only the last one.
  for (const char* p : {"a", "a/b", "a/b/c"}) EXPECT_EQ(testing::modeOf(dir / p), 0700u) << p;
  testing::writeFile(dir / "file", "x");
  auto e = files::createDirectories(dir / "file");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, fileWriteFileExists);
  // A file in the middle of the path cannot be passed through, so this fails as well.
  EXPECT_TRUE(files::createDirectories(dir / "file/sub"));
}

TEST(FilesTest, ReadErrors) {
  TempDir dir;
  auto missing = files::read(dir / "missing");
  ASSERT_FALSE(missing);
  // Reading a missing file has a code of its own, different from the fileNoSuchFile that writing
  // and moving give.
  EXPECT_EQ(missing.error().code, fileReadNoSuchFile);
  EXPECT_FALSE(files::read(dir.path())) << "a folder";
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(files::read(dir / "fifo")) << "a FIFO would block";
  EXPECT_FALSE(files::read("/dev/zero")) << "a device would never end";
}

TEST(FilesTest, MoveNeverOverwrites) {
  TempDir dir;
  testing::writeFile(dir / "a", "A");
  testing::writeFile(dir / "b", "B");
  auto e = files::move(dir / "a", dir / "b");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, fileWriteFileExists);
  // The refused move must leave the target's content as it was. The source stays too, since the
  // next move takes it to "c".
  EXPECT_EQ(testing::readFile(dir / "b"), "B");
  ASSERT_FALSE(files::move(dir / "a", dir / "c"));
  EXPECT_EQ(testing::readFile(dir / "c"), "A");
  EXPECT_FALSE(files::exists(dir / "a"));
  auto gone = files::move(dir / "a", dir / "d");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->code, fileNoSuchFile);
}

TEST(FilesTest, CopyKeepsContentAndRefusesWhatIsNotARegularFile) {
  TempDir dir;
  // 3 MiB and 17 bytes, so a copy made in blocks of a power of two ends with a partial block.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, a prime, so blocks of a power of two that were lost,
  // repeated or swapped would change the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  testing::writeFile(dir / "big", big);
  ASSERT_FALSE(files::copy(dir / "big", dir / "copy"));
  EXPECT_EQ(testing::readFile(dir / "copy"), big);
  EXPECT_EQ(testing::modeOf(dir / "copy"), 0600u);

  auto exists = files::copy(dir / "big", dir / "copy");
  ASSERT_TRUE(exists);
  EXPECT_EQ(exists->code, fileWriteFileExists);

  auto missing = files::copy(dir / "missing", dir / "x");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, fileReadNoSuchFile);
  EXPECT_FALSE(files::exists(dir / "x")) << "nothing half-made";

  EXPECT_TRUE(files::copy(dir.path(), dir / "y")) << "a folder";
  EXPECT_FALSE(files::exists(dir / "y"));
  testing::writeFile(dir / "empty", "");
  ASSERT_FALSE(files::copy(dir / "empty", dir / "empty2"));
  EXPECT_EQ(testing::readFile(dir / "empty2"), "");
}

TEST(FilesTest, SizesAndNames) {
  TempDir dir;
  testing::writeFile(dir / "f", "12345");
  EXPECT_EQ(*files::size(dir / "f"), 5);
  EXPECT_FALSE(files::size(dir / "missing"));
  // A trailing slash is ignored, a bare name has "." as its parent, and the root is its own parent
  // and last component.
  struct Case {
    const char* path;
    const char* parent;
    const char* last;
  } cases[] = {
      {"/a/b", "/a", "b"}, {"/a/b/", "/a", "b"}, {"/a", "/", "a"},
      {"/", "/", "/"},     {"b", ".", "b"},      {"a/b", "a", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files::parent(c.path), c.parent) << c.path;
    EXPECT_EQ(files::lastComponent(c.path), c.last) << c.path;
  }
}

TEST(FilesTest, ListNamesEveryEntry) {
  TempDir dir;
  for (const char* n : {"x.json", ".hidden", "sub"}) testing::writeFile(dir / n, "");
  auto names = *files::list(dir.path());
  // A folder gives its entries in no set order, so they are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "sub", "x.json"}));
  EXPECT_FALSE(files::list(dir / "missing"));
}

}  // namespace
}  // namespace quelt::platform
