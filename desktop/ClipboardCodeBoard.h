// The desktop clipboard (Wayland or X11, through GTK 4) as a CodeBoard, for a companion
// app that copies sign-in codes.
//
// GTK's clipboard is asynchronous; this board answers synchronously by running the
// default main context until the answer arrives or a second has passed (a read that
// times out answers as an unreadable board: nullopt). The change count follows the
// clipboard's "changed" signal, so it also moves when another program copies, once that
// news has reached this process; every call first handles the events already queued.
//
// A written code carries, beside its plain text, the hints clipboard managers honour to
// keep it out of their history: "x-kde-passwordManagerHint" = "secret" and
// CodeAutoCopy::concealedType. Types are MIME types. A GTK clipboard holds one item, so
// `snapshot` answers at most one item and `restore` merges several into one (the first
// item that offers a type wins).
//
// Main thread only, like every GTK call; gtk_init must have run.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QueltShared/codes/CodeAutoCopy.h"

namespace quelt::desktop {

class ClipboardCodeBoard final : public CodeBoard {
 public:
  // The plain-text type a code is written under.
  static constexpr const char* plainTextType = "text/plain;charset=utf-8";
  static constexpr const char* passwordManagerHint = "x-kde-passwordManagerHint";

  // The clipboard of the default display (initialising GTK when needed), or nullptr when
  // there is no display to reach.
  [[nodiscard]] static std::unique_ptr<ClipboardCodeBoard> open();
  // The clipboard of a given display.
  explicit ClipboardCodeBoard(GdkDisplay* display);
  ~ClipboardCodeBoard() override;
  ClipboardCodeBoard(const ClipboardCodeBoard&) = delete;
  ClipboardCodeBoard& operator=(const ClipboardCodeBoard&) = delete;

  std::int64_t changeCount() override;
  std::optional<std::string> currentString() override;
  std::int64_t write(const std::string& code) override;
  void clear() override;
  // nullopt for an empty clipboard, or when no type could be read in time.
  std::optional<std::vector<Item>> snapshot() override;
  void restore(const std::vector<Item>& items) override;

 private:
  static void onChanged(GdkClipboard* clipboard, gpointer self);
  void settle();

  GdkClipboard* clipboard_;
  gulong handler_ = 0;
  std::int64_t changeCount_ = 0;
};

}  // namespace quelt::desktop
