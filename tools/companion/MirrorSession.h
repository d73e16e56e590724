// Notification mirroring as the companion runs it: the session bus, the desktop's
// clipboard (GTK, opened only when sign-in codes are copied automatically or the user
// asks for one) and the mirroring service on them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QueltShared/codes/CodeAutoCopy.h"
#include "tools/companion/SettingsKeys.h"

namespace quelt::companion {

class MirrorSession {
 public:
  using Emit = std::function<void(const nlohmann::json&)>;

  // The stored settings of code copying, in the companion's user defaults.
  static constexpr const char* copyCodesKey = keys::copyCodes;
  static constexpr const char* copyCodesFromKey = keys::copyCodesFrom;
  // The phone-link apps whose notifications are watched when nothing else is named.
  static const std::vector<std::string>& defaultApps();

  // Offers the mirroring interface on the session bus; with `copyCodes`, codes found in
  // notices are put on the clipboard, and so are those in the notifications that the apps
  // named in `watchedApps` post on the session bus. With `readsLink`, the phone
  // notifications KDE Connect's daemon publishes are read while it runs, and each is
  // handed to `onShown` once. Problems (no session bus, no display, a name that is taken,
  // a bus that refuses a monitor) are emitted as {"error": ...} lines and leave the rest
  // working.
  MirrorSession(bool copyCodes, std::vector<std::string> watchedApps, bool readsLink, Emit emit);
  ~MirrorSession();
  MirrorSession(const MirrorSession&) = delete;
  MirrorSession& operator=(const MirrorSession&) = delete;

  // Whether the phone link can reach the interface.
  [[nodiscard]] bool listening() const;
  // Whether codes are being copied automatically.
  [[nodiscard]] bool copying() const;
  // Whether the phone-link apps' notifications are being watched for codes.
  [[nodiscard]] bool watching() const;
  // Reads the clipboard's items without waiting (opening the clipboard on first use); `done`
  // gets nullopt for an empty clipboard, one that could not be read in time, or no
  // clipboard to reach.
  void readClipboard(std::function<void(std::optional<std::vector<CodeBoard::Item>>)> done);
  // Closes the notices shown and gives the clipboard back if a copy is pending.
  void stop();
  // Whether the user muted a phone app: its mirrored notices are taken and not shown.
  // Unset (the start): none is.
  void muteWhen(std::function<bool(const std::string& app)> muted);
  // Called with each notice worth keeping: its identifier, app, title, body and when it was
  // posted. A mirrored notice once it shows; a phone notification read from the link
  // (with `readsLink`) when it is first read, posted then, under the identifier
  // "mirror:kdeconnect:<device>/<id>" and the phone app's name. The link's replays and
  // its updates of a notification already handed over are not handed over.
  void onShown(
      std::function<void(const std::string& id, const std::string& app, const std::string& title,
                         const std::string& body, std::int64_t postedAt)>
          shown);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelt::companion
