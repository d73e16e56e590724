/*
 * Joins three things on one session bus connection: the mirroring of phone notices, a watch on the
 * notifications of phone-link apps, and a clipboard copier for sign-in codes. The constructor sets
 * them up in that order of need, copier first, since the mirroring takes a pointer to it. Notices
 * then arrive through callbacks into Impl, which copies their codes, hands them to the `shown`
 * handler, or both. Failures go out through `emit` as "error" objects, and the session carries on
 * with the parts it could set up.
 */
#include "tools/companion/MirrorSession.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <set>
#include <string_view>

#include "desktop/CodeBoards.h"
#include "desktop/NotificationWatch.h"
#include "platform/Files.h"
#include "platform/NotifyCenter.h"
#include "quelt/Settings.h"
#include "tools/companion/CodeCopier.h"
#include "tools/companion/Mirroring.h"

namespace quelt::companion {
namespace {

// A variable that is set but empty counts as no display.
bool displayGiven() {
  for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// The clock of the code give-back: the wall clock, unless QUELT_CODE_CLOCK_SHIFT names a
// file, whose whole number of seconds ("+100") moves it forward; read at every reading,
// so that a test passes the 90 seconds without waiting for them. A file that is missing
// or holds no number moves it by nothing.
CodeAutoCopy::Clock codeClock() {
  const char* file = std::getenv("QUELT_CODE_CLOCK_SHIFT");
  if (!file || !*file) return {};
  return [path = std::string(file)] {
    double shift = 0;
    if (auto text = platform::files::read(path)) {
      char* end = nullptr;
      const long long seconds = std::strtoll(text->c_str(), &end, 10);
      // strtoll leaves `end` at the start when it read no digits: "+100\n" shifts by 100 seconds,
      // "abc" by none.
      if (end != text->c_str()) shift = static_cast<double>(seconds);
    }
    return static_cast<double>(g_get_real_time()) / G_USEC_PER_SEC + shift;
  };
}

}  // namespace

struct MirrorSession::Impl {
  Emit emit;
  GDBusConnection* bus = nullptr;
  // Set at the first try, whether it succeeds or not, so a clipboard that failed to open is not
  // tried again in this session.
  bool triedBoard = false;
  std::unique_ptr<CodeBoard> board;
  std::string boardRoute;
  // Built on a reference to `*board`, so it has to be destroyed before the board.
  std::unique_ptr<CodeCopier> copier;
  bool autoCopy = false;
  std::unique_ptr<Mirroring> mirroring;
  std::function<void(const std::string&, const std::string&, const std::string&, const std::string&,
                     std::int64_t)>
      shown;
  std::function<bool(const std::string&)> muted;

  // The clipboard's copier, opening the clipboard (and GTK) on first use.
  CodeCopier* copierOnDemand() {
    if (!triedBoard) {
      triedBoard = true;
      if (displayGiven()) board = desktop::openCodeBoard(&boardRoute);
      if (board) copier = std::make_unique<CodeCopier>(*board, codeClock());
    }
    return copier.get();
  }

  std::unique_ptr<desktop::NotificationWatch> watch;
  // Stays empty while codes are not copied; watching() relies on that.
  std::vector<std::string> codeApps;  // the apps whose notifications are read for codes
  bool readsLink = false;
  // The link's notifications handed over already, oldest first, at most maxSeen.
  static constexpr std::size_t maxSeen = 4096;
  // Holds the same ids as `seenOrder`: the set answers whether an id is known, the deque which one
  // is oldest. Change them together.
  std::set<std::string> seen;
  std::deque<std::string> seenOrder;

  static std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void watched(const desktop::PhoneNotice& notice) {
    // The two uses are independent: a notice from KDE Connect can have its code copied and also be
    // kept.
    if (autoCopy && std::find(codeApps.begin(), codeApps.end(), notice.app) != codeApps.end()) {
      copyCode(notice);
    }
    if (readsLink) keep(notice);
  }

  // A notification read from the link's own objects, the first time it is read, is kept.
  void keep(const desktop::PhoneNotice& notice) {
    namespace N = desktop::notificationcall;
    // rfind from position 0 tests only the start of the id, so this passes over replays and
    // notifications that did not come from the link's objects.
    if (notice.replay || notice.id.rfind(N::kLinkIdPrefix, 0) != 0) return;
    if (!seen.insert(notice.id).second) return;
    seenOrder.push_back(notice.id);
    // The 4097th id pushes out the first, which would count as new if it were read again. The set
    // is cleared first, while the deque still holds the id to look up.
    while (seenOrder.size() > maxSeen) {
      seen.erase(seenOrder.front());
      seenOrder.pop_front();
    }
    // The id is already marked as seen here, so a notice read before onShown() is not handed over
    // later.
    if (!shown) return;
    std::string_view source = N::kLinkIdPrefix;
    source.remove_suffix(1);  // the colon
    shown(MirrorNotice::identifier(source, notice.id.substr(N::kLinkIdPrefix.size())),
          notice.phoneApp.empty() ? notice.app : notice.phoneApp, notice.title, notice.body,
          nowMs());
  }

  // A notification a phone-link app showed: its code is copied as a mirrored notice's
  // would be, posted now. The code itself is never written out.
  void copyCode(const desktop::PhoneNotice& notice) {
    if (!copier) return;
    const auto now = nowMs();
    const auto outcome =
        copier->notice(notice.app, notice.id, notice.title, notice.body, now, now, notice.replay);
    if (!outcome.copied) return;
    nlohmann::json copied = {{"app", notice.app}, {"id", notice.id}};
    if (!notice.phoneApp.empty()) copied["phoneApp"] = notice.phoneApp;
    // Reported from the copier's callback and not at once. `copied` is built beforehand and moved
    // in, because `notice` is only a reference for the length of this call.
    copier->whenWritten([this, copied = std::move(copied)] { emit({{"codeCopied", copied}}); });
  }
};

const std::vector<std::string>& MirrorSession::defaultApps() {
  static const std::vector<std::string> apps = {desktop::notificationcall::kKdeConnect,
                                                desktop::notificationcall::kGsConnect};
  return apps;
}

MirrorSession::MirrorSession(bool copyCodes, std::vector<std::string> watchedApps, bool readsLink,
                             Emit emit)
    : impl_(std::make_unique<Impl>()) {
  // Set before anything else, as the steps below report their failures through it.
  impl_->emit = std::move(emit);
  impl_->bus = platform::notify::sessionBus();
  // Returning here leaves the mirroring, the watch and the copier null, which is why the other
  // methods check them before use.
  if (!impl_->bus) {
    impl_->emit({{"error", "no session bus: phone notifications are not shown"}});
    return;
  }
  if (copyCodes) {
    impl_->autoCopy = impl_->copierOnDemand() != nullptr;
    if (!impl_->autoCopy) {
      const std::string why =
          impl_->boardRoute.empty() ? "no display to reach a clipboard" : impl_->boardRoute;
      impl_->emit({{"error", why + ": sign-in codes are not copied"}});
    }
  }
  // The callbacks capture the Impl and not the session. It stays at one address until the
  // destructor, which drops the mirroring and the watch holding these callbacks first.
  Impl* impl = impl_.get();
  Mirroring::Setup setup;
  setup.busName = settings::companionAppId;
  setup.desktopEntry = settings::companionAppId;
  // Null turns off only the automatic copying; with a display, `copierOnDemand` below can still
  // open the clipboard later.
  setup.autoCopier = impl->autoCopy ? impl->copier.get() : nullptr;
  if (displayGiven()) setup.copierOnDemand = [impl] { return impl->copierOnDemand(); };
  setup.emit = impl->emit;
  setup.shown = [impl](const MirrorRecord& r) {
    // Looked up at each call, because onShown() can set the handler only after this constructor
    // has returned. `muted` is treated the same way, and without a handler no app is muted.
    if (!impl->shown) return;
    impl->shown(MirrorNotice::identifier(r.source, r.key), r.app, r.title,
                MirrorNotice::body(r.title, r.text, r.chat, std::nullopt, false, false),
                r.postedAt);
  };
  setup.muted = [impl](const std::string& app) { return impl->muted && impl->muted(app); };
  impl_->mirroring = std::make_unique<Mirroring>(impl_->bus, std::move(setup));
  // No return here: the watch below does not depend on the mirroring and is still opened.
  if (impl_->mirroring->error()) impl_->emit({{"error", *impl_->mirroring->error()}});
  // One watch serves both: the apps watched for codes, and KDE Connect for its objects.
  impl_->readsLink = readsLink;
  if (impl_->autoCopy) impl_->codeApps = std::move(watchedApps);
  std::vector<std::string> apps = impl_->codeApps;
  // KDE Connect is added only when it is not among the code apps already. With copying off and
  // `readsLink` on, the list is KDE Connect alone and `codeApps` stays empty, so watched() keeps
  // its notices but looks for no codes.
  if (readsLink &&
      std::find(apps.begin(), apps.end(), desktop::notificationcall::kKdeConnect) == apps.end()) {
    apps.emplace_back(desktop::notificationcall::kKdeConnect);
  }
  if (!apps.empty()) {
    std::string why;
    impl_->watch = desktop::NotificationWatch::open(
        std::move(apps), [impl](const desktop::PhoneNotice& n) { impl->watched(n); }, &why, "",
        [impl](const std::string& app, bool objects) {
          impl->emit({{"linkObjects", {{"app", app}, {"reading", objects}}}});
        });
    if (!impl_->watch) {
      impl_->emit({{"error", "the phone-link apps' notifications are not watched: " + why}});
    }
  }
}

void MirrorSession::onShown(
    std::function<void(const std::string&, const std::string&, const std::string&,
                       const std::string&, std::int64_t)>
        shown) {
  impl_->shown = std::move(shown);
}

void MirrorSession::muteWhen(std::function<bool(const std::string&)> muted) {
  impl_->muted = std::move(muted);
}

// The order matters: the watch and the mirroring call into the copier, and the copier refers to
// the board, so each goes before what it uses. The bus reference is released last.
MirrorSession::~MirrorSession() {
  impl_->watch.reset();
  impl_->mirroring.reset();
  impl_->copier.reset();
  impl_->board.reset();
  if (impl_->bus) g_object_unref(impl_->bus);
}

bool MirrorSession::listening() const {
  return impl_->mirroring && !impl_->mirroring->error();
}

bool MirrorSession::copying() const {
  return impl_->autoCopy;
}

bool MirrorSession::watching() const {
  // An open watch is not enough, as it may be there only to read the link's objects.
  return impl_->watch != nullptr && !impl_->codeApps.empty();
}

void MirrorSession::readClipboard(
    std::function<void(std::optional<std::vector<CodeBoard::Item>>)> done) {
  // Opens the clipboard even when codes are not copied. Without a board, `done` is called with
  // nullopt before this method returns.
  if (displayGiven()) impl_->copierOnDemand();
  if (!impl_->board) return done(std::nullopt);
  impl_->board->readSnapshot(std::move(done));
}

// Both parts stay in place and are only told to wind up; either may be null if its setup failed or
// was not asked for.
void MirrorSession::stop() {
  if (impl_->mirroring) impl_->mirroring->closeAll();
  if (impl_->copier) impl_->copier->giveBack();
}

}  // namespace quelt::companion
