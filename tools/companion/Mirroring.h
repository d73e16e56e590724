// The companion's side of notification mirroring: the phone link hands it mirrored
// notification records over the session bus, and it shows them as desktop notifications
// worded by the library (MirrorNotice), copies their sign-in codes (CodeCopier), and hands
// back what the user did: dismissals, batched per phone, and the actions pressed.
//
// On the session bus, the interface that QueltShared/notices/CompanionBus.h describes.
// Each of its signals is also written as one JSON line on standard output.
//
// Main thread only; calls and events run on the default main context. Nothing here runs
// the main loop or waits on it: method calls are answered in arrival order, a Mirror call
// once the notification service has given its notice an id, and a call that comes
// meanwhile waits its turn in a queue. Every event handler copies what it needs from the
// notices shown before it calls out.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QueltShared/notices/CompanionBus.h"
#include "QueltShared/notices/DismissalBatch.h"
#include "QueltShared/notices/MirrorNotice.h"
#include "QueltShared/notices/MirrorRecord.h"
#include "platform/Error.h"
#include "tools/companion/CodeCopier.h"
#include "tools/companion/DesktopNotices.h"

namespace quelt::companion {

class Mirroring {
 public:
  static constexpr const char* objectPath = companionBus::objectPath;
  static constexpr const char* interfaceName = companionBus::interfaceName;
  static constexpr const char* badRecordError = companionBus::badRecordError;
  static constexpr const char* notShownError = companionBus::notShownError;
  // Dismissals made within this time go to the phone together.
  static constexpr unsigned batchMs = 200;

  struct Setup {
    std::string busName;       // the companion app identifier
    std::string desktopEntry;  // the companion's .desktop entry, for the notification service
    // The copier of automatic copies, or null when codes are not copied automatically.
    CodeCopier* autoCopier = nullptr;
    // A copier for the "Copy code" button, made on first use; null when there is no
    // clipboard to reach.
    std::function<CodeCopier*()> copierOnDemand;
    std::function<void(const nlohmann::json&)> emit;  // one event line
    // Called with each record whose notice the notification service showed.
    std::function<void(const MirrorRecord&)> shown;
    // Whether the user muted the phone app of that name; unset: none is. A muted app's
    // record is taken and not shown: its call is answered at once, with a
    // {"muted": {"app", "id"}} event line.
    std::function<bool(const std::string& app)> muted;
  };

  // Offers the interface on the bus and takes the name. `error()` says why not.
  Mirroring(GDBusConnection* bus, Setup setup);
  ~Mirroring();
  Mirroring(const Mirroring&) = delete;
  Mirroring& operator=(const Mirroring&) = delete;

  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

  // Shows the record's notice; `done` gets the id the notification service gave it, or
  // why it was not shown, from the main context (not once this object is gone).
  void mirror(const MirrorRecord& record, DesktopNotices::Shown done);
  // Closes the notice of this source and key, if it is shown.
  void dismiss(const std::string& source, const std::string& key);
  // Closes every notice shown and hands over the dismissals not yet sent; for a clean stop.
  void closeAll();

 private:
  struct Shown {
    std::string source;
    std::string key;
    std::uint32_t id = 0;
    std::optional<std::string> code;
    bool codeCopied = false;
    std::string replyAction;  // the phone's action behind "inline-reply", if any
  };

  static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer self);
  static gboolean onBatchDue(gpointer self);
  // Answers the calls waiting, in order, until one must wait for the service.
  void next();
  // Begins the answer of one call; false when it is answered later (by `finish`).
  bool begin(GDBusMethodInvocation* invocation);
  void finish(const platform::Expected<std::uint32_t>& shown);
  void show(const MirrorRecord& record, DesktopNotices::Shown done);
  void notify(const std::string& identity, Shown shown, const DesktopNotices::Notice& notice,
              DesktopNotices::Shown done);
  void closed(std::uint32_t id, std::uint32_t reason);
  void invoked(std::uint32_t id, const std::string& action);
  void replied(std::uint32_t id, const std::string& text);
  void sendDismissals();
  void signal(const char* name, GVariant* parameters);

  GDBusConnection* bus_;
  Setup setup_;
  std::unique_ptr<DesktopNotices> notices_;
  guint registration_ = 0;
  std::optional<std::string> error_;
  std::map<std::string, Shown> shown_;         // by MirrorNotice::identifier
  std::map<std::uint32_t, std::string> byId_;  // notification id -> identifier
  // Calls in arrival order; the one whose notice the service is showing now.
  std::deque<GDBusMethodInvocation*> calls_;
  GDBusMethodInvocation* current_ = nullptr;
  DismissalBatch dismissals_;
  guint batchTimer_ = 0;
  // Answers that arrive after this object is gone find this expired.
  std::shared_ptr<Mirroring*> self_ = std::make_shared<Mirroring*>(this);
};

}  // namespace quelt::companion
