// The Wayland clipboard as a CodeBoard, through the data-control protocol
// (zwlr_data_control_manager_v1), which lets a program without keyboard focus read and
// set the selection. KDE's KWin and the wlroots compositors (sway and others) offer it;
// GNOME's mutter does not, and there `open` answers nullptr.
//
// The board keeps its own connection to the compositor, and never waits on it once
// open: opening waits at most a second for the compositor's answers. Its change count
// moves on our own writes and clears as they are made, and on another program's copies
// once their news has arrived. Every call first handles the events already queued
// (reading what the socket holds, without waiting); the board also watches its connection
// from the thread-default main context it was opened on, so other programs can paste a
// written code while that context runs, and hands them what they ask for as their pipes
// take it.
//
// A written code carries, beside its plain text, the hints clipboard managers honour to
// keep it out of their history, as ClipboardCodeBoard does: "x-kde-passwordManagerHint"
// = "secret" and CodeAutoCopy::concealedType. Types are MIME types. The Wayland
// selection is one item, so `snapshot` answers at most one item and `restore` merges
// several into one (the first item that offers a type wins). What this process put there
// is answered at once; another program's data only by `readSnapshot`, from the main loop,
// within a second (types not read by then are left out); at most kMaxTypes types of at
// most kMaxBytes each are read. The synchronous `currentString` and `snapshot` answer
// nullopt while another program owns the clipboard.
//
// Main thread only (the thread whose main context the board was opened on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // What this process put there; nullopt when another program owns the board or it is empty.
  std::optional<std::vector<Item>> snapshot() override;
  // Also another program's contents; nullopt for an empty clipboard, or when no type could
  // be read in time.
  void readSnapshot(std::function<void(std::optional<std::vector<Item>>)> done) override;
  void restore(const std::vector<Item>& items) override;

  struct State;

 private:
  explicit DataControlCodeBoard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quelt::desktop
