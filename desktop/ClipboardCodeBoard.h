// The desktop clipboard (Wayland or X11, through GTK 4) as a CodeBoard, for a companion
// app that copies sign-in codes.
//
// GTK's clipboard is asynchronous, and this board never waits for it: what this process
// put on the clipboard is answered at once from its own copy, and what another program
// holds is read only by `readSnapshot`, whose answer comes from the main loop (at most a
// second later; types not read by then are left out). The synchronous `currentString`
// and `snapshot` answer nullopt while another program owns the clipboard. The change
// count follows the clipboard's "changed" signal, so it also moves when another program
// copies, once that news has been handled by the main loop.
//
// A written code carries, beside its plain text, the hints clipboard managers honour to
// keep it out of their history: "x-kde-passwordManagerHint" = "secret" and
// CodeAutoCopy::concealedType. Types are MIME types. A GTK clipboard holds one item, so
// `snapshot` answers at most one item and `restore` merges several into one (the first
// item that offers a type wins). At most kMaxTypes types of at most kMaxBytes each are read.
//
// Main thread only, like every GTK call; gtk_init must have run.
#pragma once

#include <gdk/gdk.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QueltShared/codes/CodeAutoCopy.h"

namespace quelt::desktop {

class ClipboardCodeBoard final : public CodeBoard {
 public:
  // The plain-text type a code is written under.
  static constexpr const char* plainTextType = "text/plain;charset=utf-8";
  static constexpr const char* passwordManagerHint = "x-kde-passwordManagerHint";
  static constexpr std::size_t kMaxTypes = 64;
  static constexpr std::size_t kMaxBytes = 16 << 20;

  // The clipboard of the default display (initialising GTK when needed), or nullptr when
  // there is no display to reach.
  [[nodiscard]] static std::unique_ptr<ClipboardCodeBoard> open();
  // The clipboard of a given display.
  explicit ClipboardCodeBoard(GdkDisplay* display);
  ~ClipboardCodeBoard() override;
  ClipboardCodeBoard(const ClipboardCodeBoard&) = delete;
  ClipboardCodeBoard& operator=(const ClipboardCodeBoard&) = delete;

  std::int64_t changeCount() override;
  // The plain text this process put there; nullopt when another program owns the board.
  std::optional<std::string> currentString() override;
  std::int64_t write(const std::string& code) override;
  void clear() override;
  // What this process put there; nullopt when another program owns the board or it is empty.
  std::optional<std::vector<Item>> snapshot() override;
  // Also another program's contents, read from the main loop; nullopt for an empty
  // clipboard, or when no type could be read in time.
  void readSnapshot(std::function<void(std::optional<std::vector<Item>>)> done) override;
  void restore(const std::vector<Item>& items) override;

  struct Read;

 private:
  static void onChanged(GdkClipboard* clipboard, gpointer self);
  // Makes `item` the clipboard's contents, owned by this process.
  void offer(const Item& item);
  // Whether the clipboard still holds what `offer` put there.
  [[nodiscard]] bool holdsOwn() const;
  void startReads(Read* read);

  GdkClipboard* clipboard_;
  gulong handler_ = 0;
  std::int64_t changeCount_ = 0;
  GdkContentProvider* own_ = nullptr;  // the contents offered last (not a reference)
  Item ownItem_;
  std::set<Read*> reads_;  // reads still out, forgotten when the board goes
};

}  // namespace quelt::desktop
