// The Wayland clipboard as a CodeBoard, through the data-control protocol
// (zwlr_data_control_manager_v1), which lets a program without keyboard focus read and
// set the selection. KDE's KWin and the wlroots compositors (sway and others) offer it;
// GNOME's mutter does not, and there `open` answers nullptr.
//
// The board keeps its own connection to the compositor. Its change count moves on every
// selection event after the first (which only tells what the clipboard held when the
// board was opened): our own writes and clears, and another program's copies once their
// news has arrived. Every call first handles the events already queued; the board also
// watches its connection from the thread-default main context it was opened on, so
// other programs can paste a written code while that context runs.
//
// A written code carries, beside its plain text, the hints clipboard managers honour to
// keep it out of their history, as ClipboardCodeBoard does: "x-kde-passwordManagerHint"
// = "secret" and CodeAutoCopy::concealedType. Types are MIME types. The Wayland
// selection is one item, so `snapshot` answers at most one item and `restore` merges
// several into one (the first item that offers a type wins). Reading another program's
// data waits at most a second per type, and at most kMaxTypes types of at most kMaxBytes
// each are read.
//
// Main thread only (the thread whose main context the board was opened on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QueltShared/codes/CodeAutoCopy.h"

namespace quelt::desktop {

class DataControlCodeBoard final : public CodeBoard {
 public:
  static constexpr const char* plainTextType = "text/plain;charset=utf-8";
  static constexpr const char* passwordManagerHint = "x-kde-passwordManagerHint";
  static constexpr std::size_t kMaxTypes = 64;
  static constexpr std::size_t kMaxBytes = 16 << 20;

  // The board of the compositor named by WAYLAND_DISPLAY (and XDG_RUNTIME_DIR), or
  // nullptr with the reason in `why`: no Wayland display, or no data-control protocol or
  // seat on it.
  [[nodiscard]] static std::unique_ptr<DataControlCodeBoard> open(std::string* why = nullptr);
  ~DataControlCodeBoard() override;
  DataControlCodeBoard(const DataControlCodeBoard&) = delete;
  DataControlCodeBoard& operator=(const DataControlCodeBoard&) = delete;

  std::int64_t changeCount() override;
  std::optional<std::string> currentString() override;
  std::int64_t write(const std::string& code) override;
  void clear() override;
  // nullopt for an empty clipboard, or when no type could be read in time.
  std::optional<std::vector<Item>> snapshot() override;
  void restore(const std::vector<Item>& items) override;

  struct State;

 private:
  explicit DataControlCodeBoard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quelt::desktop
