// Real phone-link peers for end-to-end tests: scripts/link-peers.sh starts KDE Connect
// daemons and GSConnect services on this machine, each in a network namespace and on a
// private session bus of its own, all paired with the first, which is "this computer".
// A test talks to a peer over its bus (`bus`, a DBUS_SESSION_BUS_ADDRESS value).
//
// A test program names the script with a compile definition, e.g. in tests/<family>.cmake:
//   target_compile_definitions(my_tests PRIVATE
//     QUELT_LINK_PEERS_SCRIPT="${CMAKE_SOURCE_DIR}/scripts/link-peers.sh")
//   set_tests_properties(my_tests PROPERTIES RESOURCE_LOCK link_peers TIMEOUT 300)
//
//   auto made = LinkPeers::up({"kdeconnect:A", "kdeconnect:B"});
//   if (auto* why = std::get_if<std::string>(&made)) GTEST_SKIP() << *why;
//   LinkPeers& peers = std::get<LinkPeers>(made);
//   peers["B"].received  // where files sent to B land
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/E2eSupport.h"

namespace quelt::testing {

// One peer as link-peers.sh describes it in peers.json.
struct LinkPeer {
  std::string name;
  std::string kind;      // "kdeconnect" or "gsconnect"
  std::string id;        // its device id on the link
  std::string bus;       // the DBUS_SESSION_BUS_ADDRESS of its private session bus
  std::string netns;     // its network namespace
  pid_t pid = 0;         // the daemon's process id
  std::string home;      // its HOME
  std::string received;  // where files sent to it land
  std::string cwd;       // the daemon's working folder (KDE Connect: kdeconnect-XXXXXX.txt texts)
  std::string notices;   // its notification server's log, one JSON line per Notify
};

class LinkPeers {
 public:
#ifdef QUELT_LINK_PEERS_SCRIPT
  // Starts the peers ("kdeconnect:NAME" or "gsconnect:NAME", the first is this computer)
  // in a fresh folder and waits until they are paired. The string, when returned, is why
  // the peers cannot run here (the test skips with it); a failure of the script for
  // another reason is also recorded as a failure of the running test.
  static std::variant<LinkPeers, std::string> up(const std::vector<std::string>& specs) {
    return up(QUELT_LINK_PEERS_SCRIPT, specs);
  }
#endif

  static std::variant<LinkPeers, std::string> up(const std::string& script,
                                                 const std::vector<std::string>& specs) {
    if (!g_file_test(script.c_str(), G_FILE_TEST_IS_EXECUTABLE)) return "no " + script;
    gchar* made = g_dir_make_tmp("link-peers-XXXXXX", nullptr);
    if (!made) return std::string("no temporary folder");
    LinkPeers peers(script, made);
    g_free(made);
    std::string command = quote(script) + " up " + quote(peers.dir_);
    for (const std::string& spec : specs) command += " " + quote(spec);
    Output out = capture(command + " 2>&1");
    if (out.status == 77) return trimmed(out.text);
    if (out.status != 0) {
      ADD_FAILURE() << "link-peers.sh up failed (" << out.status << "): " << out.text;
      return "link-peers.sh up failed: " + trimmed(out.text);
    }
    if (!peers.load()) {
      ADD_FAILURE() << "link-peers.sh up wrote no readable peers.json in " << peers.dir_;
      return std::string("no peers.json");
    }
    return peers;
  }

  LinkPeers(LinkPeers&& other) noexcept
      : script_(std::move(other.script_)),
        dir_(std::exchange(other.dir_, std::string())),
        peers_(std::move(other.peers_)) {}
  LinkPeers& operator=(LinkPeers&&) = delete;
  LinkPeers(const LinkPeers&) = delete;
  LinkPeers& operator=(const LinkPeers&) = delete;

  // Ends every peer and removes the folder.
  ~LinkPeers() {
    if (dir_.empty()) return;
    run(quote(script_) + " down " + quote(dir_) + " >/dev/null 2>&1");
    run("rm -rf " + quote(dir_));
  }

  // The peer of that name; throws std::out_of_range for another name.
  const LinkPeer& operator[](const std::string& name) const {
    for (const LinkPeer& peer : peers_)
      if (peer.name == name) return peer;
    throw std::out_of_range("no peer " + name);
  }
  const std::vector<LinkPeer>& all() const {
    return peers_;
  }
  // The folder of the run (each peer's HOME and folders are below it).
  const std::string& dir() const {
    return dir_;
  }

  // Ends one peer's daemon (SIGTERM, SIGKILL after 5 s); it keeps its identity and pairing.
  bool stop(const std::string& name) {
    return command("stop", name);
  }
  // Starts it again and waits until the first peer reaches it; its pid is then the new one.
  bool start(const std::string& name) {
    return command("start", name) && load();
  }

 private:
  LinkPeers(std::string script, std::string dir)
      : script_(std::move(script)), dir_(std::move(dir)) {}

  bool command(const std::string& verb, const std::string& name) {
    Output out =
        capture(quote(script_) + " " + verb + " " + quote(dir_) + " " + quote(name) + " 2>&1");
    if (out.status != 0)
      ADD_FAILURE() << "link-peers.sh " << verb << " " << name << ": " << out.text;
    return out.status == 0;
  }

  bool load() {
    std::ifstream in(dir_ + "/peers.json");
    auto list = nlohmann::json::parse(in, nullptr, false);
    if (!list.is_array()) return false;
    std::vector<LinkPeer> peers;
    for (const auto& p : list) {
      peers.push_back(LinkPeer{p.value("name", ""), p.value("kind", ""), p.value("id", ""),
                               p.value("bus", ""), p.value("netns", ""), p.value("pid", pid_t{0}),
                               p.value("home", ""), p.value("received", ""), p.value("cwd", ""),
                               p.value("notices", "")});
    }
    peers_ = std::move(peers);
    return true;
  }

  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  std::string script_;
  std::string dir_;
  std::vector<LinkPeer> peers_;
};

#ifdef QUELT_LINK_PEERS_SCRIPT
// A test suite on peers started once for all its tests (`Suite::specs()` names them, as
// `LinkPeers::up` takes them); each test skips, saying why, where they cannot run.
template <class Suite>
class LinkPeersSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    made_ = new std::variant<LinkPeers, std::string>(LinkPeers::up(Suite::specs()));
  }
  static void TearDownTestSuite() {
    delete made_;
    made_ = nullptr;
  }
  void SetUp() override {
    if (auto* why = std::get_if<std::string>(made_)) GTEST_SKIP() << *why;
  }
  static LinkPeers& peers() { return std::get<LinkPeers>(*made_); }
  // kdeconnect-cli on `from`'s bus, sending to `to`, its output appended to `log`.
  static int send(const std::string& from, const std::string& to, const std::string& args,
                  const std::string& log) {
    return run("env DBUS_SESSION_BUS_ADDRESS=" + quote(peers()[from].bus) + " kdeconnect-cli -d " +
               quote(peers()[to].id) + " " + args + " >>" + quote(log) + " 2>&1");
  }

 private:
  static inline std::variant<LinkPeers, std::string>* made_ = nullptr;
};
#endif

}  // namespace quelt::testing
