// "Send with quelt" in each file manager, run as that file manager runs it: the installed
// entry's command line expanded for the selected files the way its file manager expands
// it, then started, with the real quelt-share and the reference companion on a private
// session bus. The selection holds a plain name, a name with spaces and quotes, and one
// with a byte that is not UTF-8; each must arrive as an item with its own content.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
const std::string kMenus = QUELT_FILE_MANAGER_ENTRIES;  // the configured entries
const std::string kOpenWith = QUELT_OPEN_WITH_ENTRY;
const std::string kPython = "/usr/bin/python3";

std::string keyOf(const std::string& file, const char* group, const char* key) {
  GKeyFile* keys = g_key_file_new();
  std::string value;
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* v = g_key_file_get_string(keys, group, key, nullptr);
    if (v) value = v;
    g_free(v);
  }
  g_key_file_free(keys);
  return value;
}

// The command line with its program replaced by `program`.
std::vector<std::string> withProgram(std::vector<std::string> argv, const std::string& program) {
  if (!argv.empty()) argv[0] = program;
  return argv;
}

std::vector<std::string> parse(const std::string& line) {
  gchar** words = nullptr;
  std::vector<std::string> argv;
  if (g_shell_parse_argv(line.c_str(), nullptr, &words, nullptr)) {
    for (gchar** w = words; *w; ++w) argv.emplace_back(*w);
  }
  g_strfreev(words);
  return argv;
}

// Dolphin (KIO): the Exec line split into words; a word that is %F becomes one word per
// selected local file.
std::vector<std::string> kioExpand(const std::string& exec, const std::vector<std::string>& paths) {
  std::vector<std::string> argv;
  for (const std::string& word : parse(exec)) {
    if (word == "%F")
      argv.insert(argv.end(), paths.begin(), paths.end());
    else
      argv.push_back(word);
  }
  return argv;
}

// Nemo: %F in the Exec line becomes the paths, each quoted for the shell, and the line is
// then split into words.
std::vector<std::string> nemoExpand(std::string exec, const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& path : paths) {
    gchar* quoted = g_shell_quote(path.c_str());
    list += (list.empty() ? "" : " ") + std::string(quoted);
    g_free(quoted);
  }
  const std::size_t at = exec.find("%F");
  if (at != std::string::npos) exec.replace(at, 2, list);
  return parse(exec);
}

int spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                    nullptr, &status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FileManagerTest : public ::testing::Test {
 protected:
  FileManagerTest() : data_("XDG_DATA_HOME", home.path()) {}

  void SetUp() override {
    companion_ = fork();
    ASSERT_GE(companion_, 0);
    if (companion_ == 0) {
      int out = open((home / "companion.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execl(kCompanion.c_str(), kCompanion.c_str(), "--device", "p1:Pixel:android", "--inbox",
            (home / "inbox").c_str(), nullptr);
      _exit(127);
    }
    ASSERT_TRUE(spin([&] { return log().find("\"ready\"") != std::string::npos; })) << log();
    // The file manager starts the entry's program with the files; it sends to p1 at once.
    writeFile(wrapper(), "#!/bin/sh\nexec " + quote(kShare) + " \"$@\" --to p1\n");
    chmod(wrapper().c_str(), 0700);
    std::filesystem::create_directories(home / "picked");
    const std::string names[] = {"plain.txt", "with  space 'and' \"quotes\".txt",
                                 std::string("caf\xE9 latin-1.txt")};
    for (const std::string& name : names) {
      paths.push_back(home / "picked/" + name);
      writeFile(paths.back(), "content of " + name);
    }
  }

  void TearDown() override {
    if (companion_ > 0) {
      kill(companion_, SIGTERM);
      int status = 0;
      waitpid(companion_, &status, 0);
    }
  }

  std::string wrapper() { return home / "quelt-share-to-p1"; }
  std::string log() {
    auto text = files::read(home / "companion.log");
    return text ? *text : "";
  }
  std::vector<json> received() {
    std::vector<json> out;
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
      auto j = json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("received")) out.push_back(j);
    }
    return out;
  }
  // Waits for the next forward and checks that it holds the three files, in order.
  void expectTheFilesArrive(std::size_t before) {
    ASSERT_TRUE(spin([&] { return received().size() > before; }, 10000)) << log();
    const json forward = received().back();
    const json& items = forward["received"]["items"];
    ASSERT_EQ(items.size(), paths.size()) << forward.dump();
    EXPECT_EQ(items[0]["file"]["name"], "plain.txt");
    EXPECT_EQ(items[1]["file"]["name"], "with  space 'and' \"quotes\".txt");
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string payload =
          forward["folder"].get<std::string>() + "/" + items[i]["file"]["file"].get<std::string>();
      EXPECT_EQ(readFile(payload), readFile(paths[i])) << i;
    }
  }

  TempDir home;
  ScopedEnv data_;
  pid_t companion_ = -1;
  std::vector<std::string> paths;
};

TEST_F(FileManagerTest, DolphinAndNemoExpandTheirExecLines) {
  const std::string dolphin =
      keyOf(kMenus + "/dolphin/quelt-share.desktop", "Desktop Action sendWithQuelt", "Exec");
  const std::string nemo = keyOf(kMenus + "/nemo/quelt-share.nemo_action", "Nemo Action", "Exec");
  ASSERT_FALSE(dolphin.empty());
  ASSERT_FALSE(nemo.empty());
  const std::vector<std::vector<std::string>> lines = {
      withProgram(kioExpand(dolphin, paths), wrapper()),
      withProgram(nemoExpand(nemo, paths), wrapper())};
  for (const auto& argv : lines) {
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "");
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()), paths);
    const std::size_t before = received().size();
    ASSERT_EQ(spawn(argv), 0) << log();
    expectTheFilesArrive(before);
  }
}

TEST_F(FileManagerTest, ThunarSendToAndOpenWithStartTheDesktopEntry) {
  // Thunar's "Send To" and every "Open with" start a desktop entry through GLib with the
  // chosen files, which expands %F.
  for (const std::string& entry : {kMenus + "/thunar/quelt-share.desktop", kOpenWith}) {
    SCOPED_TRACE(entry);
    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    ASSERT_TRUE(exec);
    std::string line = exec;
    g_free(exec);
    EXPECT_EQ(line.substr(line.find(' ')), " %F");
    line = quote(wrapper()) + line.substr(line.find(' '));
    g_key_file_set_string(keys, "Desktop Entry", "Exec", line.c_str());
    g_key_file_set_boolean(keys, "Desktop Entry", "NoDisplay", FALSE);
    GDesktopAppInfo* app = g_desktop_app_info_new_from_keyfile(keys);
    g_key_file_free(keys);
    ASSERT_TRUE(app);
    GList* chosen = nullptr;
    for (const std::string& path : paths) {
      chosen = g_list_append(chosen, g_file_new_for_path(path.c_str()));
    }
    const std::size_t before = received().size();
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(app), chosen, nullptr, &error))
        << (error ? error->message : "");
    g_list_free_full(chosen, g_object_unref);
    g_object_unref(app);
    expectTheFilesArrive(before);
  }
}

TEST_F(FileManagerTest, TheFilesAppExtensionSendsBySelectedUris) {
  std::vector<std::string> argv = {kPython, QUELT_SOURCE_DIR "/tests/e2e/nautilus-send.py",
                                   kMenus + "/nautilus/quelt-share.py", wrapper()};
  argv.insert(argv.end(), paths.begin(), paths.end());
  const std::size_t before = received().size();
  ASSERT_EQ(spawn(argv), 0);
  expectTheFilesArrive(before);

  // A folder in the selection gets no item.
  argv.push_back(home / "picked");
  std::string out;
  const std::string command = [&] {
    std::string c;
    for (const std::string& a : argv) c += quote(a) + " ";
    return c;
  }();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char buf[256];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(out, "no item\n");
}

}  // namespace
}  // namespace quelt
