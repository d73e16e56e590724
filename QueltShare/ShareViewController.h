// The share extension's principal controller: it reads which environment it belongs to,
// shows the sheet at once with a placeholder, collects the shared items, rebuilds the
// sheet with their summary, and runs the send flow when the user picks a target.
//
// Everything runs on the main thread (the GLib main context): the intake's provider
// loads complete elsewhere and resume there, and the send flow's copies block it.
// There are no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QueltShared/handoff/DeviceSnapshot.h"
#include "QueltShared/handoff/OutboxRequest.h"
#include "QueltShared/handoff/ShareSummary.h"
#include "platform/Bundle.h"
#include "platform/ItemProvider.h"
#include "platform/Url.h"

namespace quelt {

// One shared item the extension can send, in reading order.
struct Pending {
  struct Link {
    platform::Url url;
    std::string title;
  };
  struct Text {
    std::string text;  // the whole text, or its first bytes when it is spooled
    // A text read from a stream is kept in an unnamed file rather than in memory.
    std::shared_ptr<const platform::Spool> spool = nullptr;
    // Its length in UTF-8 bytes.
    [[nodiscard]] std::int64_t bytes() const {
      return spool ? spool->size : static_cast<std::int64_t>(text.size());
    }
  };
  struct File {
    platform::Url url;
  };
  struct Data {
    platform::Bytes bytes;
    std::string name;
  };
  std::variant<Link, Text, File, Data> value;
};

// A text longer than this many UTF-8 bytes travels as a text file.
inline constexpr std::size_t largeTextBytes = 65536;

// True for file and data items and for large texts.
[[nodiscard]] bool isFileLike(const Pending& item);
[[nodiscard]] std::int64_t fileCount(const std::vector<Pending>& pending);

// The summary shown before the intake has ended.
[[nodiscard]] ShareSummary placeholderSummary();
// "A forward can carry up to 5 files." when there are more file-like items than a
// request may carry; nullopt otherwise.
[[nodiscard]] std::optional<std::string> problemText(const std::vector<Pending>& pending);
// The summary card for the pending items; LIMIT comes from the snapshot's file limit.
[[nodiscard]] ShareSummary summary(const std::vector<Pending>& pending,
                                   const std::optional<DeviceSnapshot>& snapshot);

// Reads every attachment of the context's input items, one after another, and calls
// `done` on the main context with the items that can be sent. No context, or an input
// item that is not an extension item, gives an empty list.
void collectPending(std::shared_ptr<platform::ExtensionContext> context,
                    std::function<void(std::vector<Pending>)> done);
// Reads one attachment; `done` gets the item or nullopt.
void readAttachment(std::shared_ptr<platform::ItemProvider> provider,
                    std::optional<std::string> title,
                    std::function<void(std::optional<Pending>)> done);

// What the sheet is built from.
struct SheetInputs {
  ShareSummary summary;
  std::optional<DeviceSnapshot> snapshot;
  std::optional<std::string> problem;
  std::function<void(std::optional<std::string>)> send;  // a device id, or nullopt for all
  std::function<void()> cancel;
};

// Where the sheet is shown; the window host implements it. Without one the controller
// runs headless (the command line picks the target).
class SheetPresenter {
 public:
  virtual ~SheetPresenter() = default;
  // The first sheet, with the appearance to force (nullopt: follow the desktop).
  virtual void show(SheetInputs inputs, std::optional<platform::AppearanceName> appearance) = 0;
  // The sheet rebuilt after the intake.
  virtual void update(SheetInputs inputs) = 0;
};

class ShareViewController : public std::enable_shared_from_this<ShareViewController> {
 public:
  // The source path and function that failure traces of the send flow name.
  static constexpr const char* sourcePath = "QueltShare/ShareViewController";
  static constexpr const char* sendFunction = "send(to:)";

  // The environment: the bundle's QueltEnvironment text, else "development".
  [[nodiscard]] static std::string environmentOf(const std::optional<platform::Bundle>& bundle);

  // The companion app's resource bundle, where the sheet's fonts are: two folders up
  // from the extension's bundle, then Resources/quelt-macos_Quelt.bundle.
  [[nodiscard]] static std::optional<platform::Url> resourceBundleURL(
      const std::optional<platform::Bundle>& bundle);

  [[nodiscard]] static std::shared_ptr<ShareViewController> create(
      std::string environment, std::shared_ptr<platform::ExtensionContext> context);

  // Registers the sheet's fonts and shows the first sheet through `presenter` (may be
  // null: no sheet, no fonts), then starts the intake on the main context. `intakeDone` runs after
  // the sheet has been rebuilt.
  void loadView(SheetPresenter* presenter, std::function<void()> intakeDone = {});

  // The send flow: stages the payloads, writes the request, signals the companion app,
  // opens quelt://outbox and completes the request; any failure cancels it, leaving a
  // failure record where the cause is worth knowing.
  void send(const std::optional<std::string>& recipient);
  // Why the request these items make would be refused by the companion app, checked by
  // the same rules before anything is written; nullopt when it would be accepted.
  [[nodiscard]] std::optional<OutboxRequest::Problem> requestProblem() const;
  // How the last send failed, for a front end that can still tell the user.
  struct Failure {
    std::string code;  // "SHARE_HANDOFF_FAILED", "FILE_TOO_LARGE"
    std::optional<platform::Error> error;
    bool recorded = false;  // a failure record was written for the companion
  };
  std::optional<Failure> failure;
  // Cancels the request as the user did.
  void cancel();

  // The sheet's inputs for the current pending list: the snapshot read now, the
  // summary and problem, and callbacks that hold this controller weakly.
  [[nodiscard]] SheetInputs sheetInputs(ShareSummary summary);
  // The appearance the snapshot asks for.
  [[nodiscard]] std::optional<platform::AppearanceName> appearance() const;

  const std::string environment;
  std::vector<Pending> pending;
  [[nodiscard]] const std::shared_ptr<platform::ExtensionContext>& context() const {
    return context_;
  }

 private:
  ShareViewController(std::string environment, std::shared_ptr<platform::ExtensionContext> context)
      : environment(std::move(environment)), context_(std::move(context)) {}
  [[nodiscard]] std::optional<DeviceSnapshot> readSnapshot() const;
  // The request the pending items make, with the staged names it will have.
  [[nodiscard]] OutboxRequest plannedRequest(const std::string& id,
                                             std::optional<std::string> recipient) const;
  void fail(const char* code, const platform::Error* error, int line);
  void cancelRequest();

  std::shared_ptr<platform::ExtensionContext> context_;
};

}  // namespace quelt
