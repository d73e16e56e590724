// One system-wide shortcut in the settings: its title, the keys as caps (or "Off"), a
// button that records the next key press, one that turns it off and one that puts it back
// to how it was before the user changed it. Every change is saved in the user defaults
// at once and reported through `changed`. Main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "QueltShared/preferences/Shortcut.h"
#include "platform/Defaults.h"

namespace quelt::panel {

class ShortcutField {
 public:
  static constexpr std::string_view offText = "Off";
  static constexpr std::string_view recordText = "Record";
  static constexpr std::string_view recordingText = "Press the keys\u2026";
  static constexpr std::string_view turnOffText = "Turn off";
  static constexpr std::string_view resetText = "Reset";
  // Shown when a recorded press is no shortcut (no Control, Alt or Super held).
  static constexpr std::string_view refusedText =
      "Hold Ctrl, Alt or Super with the key. Esc stops recording.";

  ShortcutField(ShortcutAction action, platform::Defaults& defaults, std::function<void()> changed);
  ~ShortcutField();
  ShortcutField(const ShortcutField&) = delete;
  ShortcutField& operator=(const ShortcutField&) = delete;

  [[nodiscard]] GtkWidget* widget() const { return root_; }
  // Shows the stored shortcut again.
  void refresh();

  // Recording: the next key press becomes the shortcut. What the key controller calls
  // with the press it saw; answers whether the press was taken.
  void startRecording();
  [[nodiscard]] bool recording() const { return recording_; }
  bool take(const Shortcut::KeyEvent& event);
  void turnOff();
  void reset();

 private:
  void stopRecording();

  ShortcutAction action_;
  platform::Defaults& defaults_;
  std::function<void()> changed_;
  GtkWidget* root_ = nullptr;
  GtkWidget* caps_ = nullptr;
  GtkWidget* recordButton_ = nullptr;
  GtkWidget* hint_ = nullptr;
  GtkEventController* keys_ = nullptr;
  bool recording_ = false;
};

}  // namespace quelt::panel
