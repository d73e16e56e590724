// The share sheet: what is about to be sent, the user's devices as rows to click, and
// Cancel. It does no I/O and sends nothing itself: it reports the choice through `send`
// (a device id, or nullopt for all devices) or `cancel`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QueltShared/handoff/DeviceSnapshot.h"
#include "QueltShared/handoff/ShareSummary.h"
#include "platform/Ui.h"
#include "platform/Url.h"

namespace quelt {

class ShareView : public platform::ui::RootView {
 public:
  ShareView(ShareSummary summary, std::optional<DeviceSnapshot> snapshot,
            std::optional<std::string> problem,
            std::function<void(std::optional<std::string>)> send, std::function<void()> cancel);

  // The sheet's tree. Its buttons and hover handlers hold the sheet's state and copies of
  // `send`, `cancel` and `invalidate` as they are at this build, so they stay safe to call
  // after the view is gone, and from a host that rebuilds inside `invalidate`.
  [[nodiscard]] platform::ui::View body(
      const platform::ui::Environment& environment) const override;

  const ShareSummary summary;
  const std::optional<DeviceSnapshot> snapshot;
  const std::optional<std::string> problem;

  // State kept across builds of the same sheet.
  [[nodiscard]] bool sending() const { return state_->sending; }
  [[nodiscard]] const std::optional<std::string>& hover() const { return state_->hover; }
  // Makes this the same sheet as `earlier` with new contents (the summary after the
  // intake, say): the row under the pointer stays highlighted and a send already chosen
  // keeps every row disabled. The two share the state from now on.
  void continues(const ShareView& earlier) { state_ = earlier.state_; }

  static constexpr double width = 340;

 private:
  struct State {
    bool sending = false;
    std::optional<std::string> hover;
  };
  std::function<void(std::optional<std::string>)> send_;
  std::function<void()> cancel_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

namespace ShareFonts {
// Registers for this process every file below `folder` (sub-folders and hidden items
// included, folder links not followed, 32 levels at most) whose extension is exactly
// "ttf"; a missing folder registers nothing, and a sub-folder that cannot be read is
// passed over.
void registerFonts(const platform::Url& folder);
}  // namespace ShareFonts

}  // namespace quelt
