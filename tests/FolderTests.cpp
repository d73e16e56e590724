/*
 * Checks folder access that does not trust what others may have placed on the path, and the
 * descriptor owner used with it. Folder::open examines the last few components of a path, as many
 * as its second argument says, and can create missing ones; entries are then reached by name
 * through the opened folder. create, copyIn, move, replace and remove return an error if there was
 * one, so false means success, while open, readRegular, list and spool return a value or an error.
 */
#include "platform/Folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/TestSupport.h"

namespace quelt::platform {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Giving a file to another uid normally needs root, so the cases that call chown with this fail
// for an ordinary user.
constexpr uid_t kNobody = 65534;

// A checked folder must be a real folder of the user's own that nobody else can write.
TEST(FolderTest, OpenRefusesFoldersThatAreNotTheUsersAlone) {
  // Each case plants something at "a" or "a/b", and both are checked because open is told to check
  // two components. Where the fault is in "a", the refusal names "/a" and not the folder that was
  // asked for.
  struct Case {
    const char* why;
    std::function<void(const std::string&)> plant;  // makes "<dir>/a/b"
    const char* refusal;                            // nullptr: opens
  } cases[] = {
      {"a link to a folder",
       [](const std::string& d) {
         ASSERT_FALSE(files::createDirectories(d + "/elsewhere"));
         ASSERT_FALSE(files::createDirectories(d + "/a"));
         ASSERT_EQ(symlink((d + "/elsewhere").c_str(), (d + "/a/b").c_str()), 0);
       },
       "a/b: a symbolic link, not a folder"},
      {"a link above, inside the checked part",
       [](const std::string& d) {
         ASSERT_FALSE(files::createDirectories(d + "/elsewhere/b"));
         ASSERT_EQ(symlink((d + "/elsewhere").c_str(), (d + "/a").c_str()), 0);
       },
       "/a: a symbolic link, not a folder"},
      {"a file",
       [](const std::string& d) {
         ASSERT_FALSE(files::createDirectories(d + "/a"));
         writeFile(d + "/a/b", "x");
       },
       "a/b: not a folder"},
      {"writable by others",
       [](const std::string& d) {
         ASSERT_FALSE(files::createDirectories(d + "/a/b"));
         ASSERT_EQ(chmod((d + "/a/b").c_str(), 0777), 0);
       },
       "a/b: writable by group or others (mode 0777)"},
      {"writable by the group",
       [](const std::string& d) {
         ASSERT_FALSE(files::createDirectories(d + "/a/b"));
         ASSERT_EQ(chmod((d + "/a").c_str(), 0770), 0);
       },
       "/a: writable by group or others (mode 0770)"},
      {"another user's",
       [](const std::string& d) {
         ASSERT_FALSE(files::createDirectories(d + "/a/b"));
         ASSERT_EQ(chown((d + "/a/b").c_str(), kNobody, kNobody), 0);
       },
       "a/b: owned by another user (uid 65534)"},
      {"readable by others: made private",
       [](const std::string& d) {
         ASSERT_FALSE(files::createDirectories(d + "/a/b"));
         ASSERT_EQ(chmod((d + "/a/b").c_str(), 0755), 0);
       },
       nullptr},
      {"missing: made", [](const std::string&) {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    // A failed ASSERT inside plant leaves only the lambda, so the test goes on to open whatever
    // was made up to then.
    c.plant(dir.path());
    auto folder = Folder::open(dir / "a/b", 2, true);
    if (c.refusal) {
      ASSERT_FALSE(folder);
      EXPECT_NE(folder.error().message.find(c.refusal), std::string::npos)
          << folder.error().message;
    } else {
      ASSERT_TRUE(folder) << folder.error().message;
      // Holds for both cases that open: a folder found with mode 0755 is tightened to 0700, and a
      // missing one is made with it. Write access for others is refused, not repaired.
      EXPECT_EQ(testing::modeOf(dir / "a/b"), 0700u);
      EXPECT_EQ(folder->path(), dir / "a/b");
    }
  }
}

TEST(FolderTest, OnlyTheCheckedPartIsChecked) {
  TempDir dir;
  ASSERT_FALSE(files::createDirectories(dir / "real/b"));
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  // With one component checked, only "b" is examined, so the link above it is followed.
  auto folder = Folder::open(dir / "link/b", 1, false);
  EXPECT_TRUE(folder) << "a link above the checked part is the user's own choice";
  // With the last argument false nothing is created, and the missing folder is reported as ENOENT.
  auto missing = Folder::open(dir / "none/b", 1, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().posix, ENOENT);
}

TEST(FolderTest, EntriesAreReachedWithoutFollowingLinks) {
  TempDir dir;
  writeFile(dir / "outside", "private");
  auto folder = Folder::open(dir / "f", 1, true);
  ASSERT_TRUE(folder);
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "f/link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "f/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "f/fifo").c_str(), 0600), 0);
  writeFile(dir / "f/theirs", "x");
  ASSERT_EQ(chown((dir / "f/theirs").c_str(), kNobody, kNobody), 0);
  writeFile(dir / "f/big", std::string(100, 'b'));

  // Reading: only regular files of the user's own, within the bound; a FIFO does not hang.
  for (const char* name : {"link", "fifo", "theirs", "big"}) {
    // "big" has 100 bytes, one more than the bound of 99, and is refused outright, not cut short.
    // The bound is inclusive: the read below with 100 succeeds.
    EXPECT_FALSE(folder->readRegular(name, 99)) << name;
  }
  EXPECT_EQ(folder->readRegular("big", 100).value(), std::string(100, 'b'));

  // Creating never writes through a link planted at the name.
  EXPECT_TRUE(folder->create("dangling", "x", false));
  // Opening a dangling link to create a file would normally make the file the link names, so
  // "nowhere" must still be missing.
  EXPECT_FALSE(files::exists(dir / "nowhere"));
  EXPECT_TRUE(folder->create("link", "x", false));
  EXPECT_EQ(readFile(dir / "outside"), "private");

  // Removing a link removes the link, not what it names.
  EXPECT_FALSE(folder->remove("link"));
  EXPECT_EQ(readFile(dir / "outside"), "private");

  // Listing says what each entry is, without following it.
  auto entries = folder->list();
  ASSERT_TRUE(entries);
  std::map<std::string, Folder::Kind> kinds;
  for (const auto& e : *entries) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds["dangling"], Folder::Kind::link);
  EXPECT_EQ(kinds["fifo"], Folder::Kind::other);
  EXPECT_EQ(kinds["big"], Folder::Kind::regular);
  // The link was removed above. count is used because kinds["link"] would insert the name while
  // asking for it.
  EXPECT_EQ(kinds.count("link"), 0u);
}

TEST(FolderTest, CopiesAndMovesNeverOverwrite) {
  TempDir dir;
  writeFile(dir / "source", "content");
  auto folder = Folder::open(dir / "f", 1, true);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->copyIn(dir / "source", "a", true));
  EXPECT_EQ(readFile(dir / "f/a"), "content");
  EXPECT_TRUE(folder->copyIn(dir / "source", "a", true)) << "the target exists";
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(folder->copyIn(dir / "fifo", "b", false)) << "a FIFO is no file to copy";
  EXPECT_FALSE(files::exists(dir / "f/b"));

  auto other = Folder::open(dir / "g", 1, true);
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->create("a", "there", false));
  EXPECT_TRUE(folder->move("a", *other, "a"));
  EXPECT_EQ(readFile(dir / "g/a"), "there");
  // The refused move left the source in place, so it can still go to a free name.
  EXPECT_FALSE(folder->move("a", *other, "c"));
  EXPECT_EQ(readFile(dir / "g/c"), "content");
  EXPECT_FALSE(folder->replace("r", "one"));
  EXPECT_FALSE(folder->replace("r", "two"));
  EXPECT_EQ(readFile(dir / "f/r"), "two");
  // "a" has moved to the other folder, so only "r" may remain after two replacements.
  EXPECT_EQ(files::list(dir / "f")->size(), 1u) << "no temporary file is left";
}

// A stream kept in an unnamed file: nothing named is left, and reading stops past the
// ceiling.
TEST(FolderTest, SpoolKeepsAStreamAndStopsPastTheCeiling) {
  TempDir dir;
  auto folder = Folder::open(dir / "f", 1, true);
  ASSERT_TRUE(folder);
  writeFile(dir / "input", std::string(300000, 'i'));
  // The 10 bytes given along with the descriptor count towards the size: 10 + 300000 = 300010, and
  // a ceiling of exactly that does not cut. The ceiling is checked between reads, so a cut spool
  // can be larger than it: 131082 is 10 + 2 * 65536, where one block (65546) is still under 100000
  // and the second goes past it.
  struct Case {
    std::int64_t ceiling;
    std::int64_t size;
    bool cut;
  } cases[] = {{1000000, 300010, false}, {300010, 300010, false}, {100000, 131082, true}};
  for (const auto& c : cases) {
    // Opened anew for each case, so reading starts at the beginning of the input.
    int in = open((dir / "input").c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    auto spool = folder->spool(in, "0123456789", 16, c.ceiling, ".spool.tmp");
    close(in);
    ASSERT_TRUE(spool);
    // The head is the first 16 bytes of the joined stream: the 10 digits, then 6 bytes of the
    // input.
    EXPECT_EQ((*spool)->head, "0123456789iiiiii");
    EXPECT_EQ((*spool)->cut, c.cut) << c.ceiling;
    EXPECT_EQ((*spool)->size, c.size) << c.ceiling;
    // The unnamed file can be copied only through its descriptor. The copy must hold the whole
    // spool, not just what follows the current offset.
    EXPECT_FALSE(folder->copyIn((*spool)->fd.get(), "copy", false));
    EXPECT_EQ(files::size(dir / "f/copy").value(), c.size);
    EXPECT_FALSE(folder->remove("copy"));
    EXPECT_TRUE(files::list(dir / "f")->empty());
  }
}

// The one owner of a descriptor: closed once, when its last owner goes, keeping errno.
TEST(FdTest, ClosesWhatItOwnsOnceAndKeepsErrno) {
  // F_GETFD fails on a number that is not open, so this asks without changing anything.
  auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
  int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int second = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    Fd a(first);
    Fd b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(a.close(), 0) << "closing nothing";
    EXPECT_TRUE(isOpen(first)) << "the moved-from value closed nothing";
    // Fd(second) is a temporary that gives up its descriptor to b; had it kept it, second would be
    // closed at the end of this line.
    b = Fd(second);
    EXPECT_FALSE(isOpen(first)) << "assignment closes what was held";
    EXPECT_TRUE(isOpen(second));
    // Set last in the block, so the only thing between it and the check below is the destructors,
    // one of which closes second.
    errno = ENOSPC;
  }
  EXPECT_EQ(errno, ENOSPC) << "the failure that led out is still there to report";
  EXPECT_FALSE(isOpen(second));

  // open takes the lowest free number, so this may be the same number as first or second; they
  // must not be checked after this point.
  int third = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(third, 0);
  { EXPECT_EQ(Fd(third).release(), third); }
  EXPECT_TRUE(isOpen(third)) << "released, not closed";
  // After release nobody owns the descriptor, so it is closed by hand.
  close(third);
}

}  // namespace
}  // namespace quelt::platform
