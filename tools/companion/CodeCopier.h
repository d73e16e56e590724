// Puts the sign-in code of a mirrored notification on a clipboard, once per notice, and
// gives the clipboard back 90 seconds later (unless the user copied something since):
// the library's code finder and auto-copy policy on a real board, with a GLib timer that
// calls clearIfDue while a copy waits to be undone.
//
// The notice path calls `notice` with what identifies and says the notification; any
// source of notifications may call it. Nothing here waits: what the board held before is
// read from the main loop (`CodeBoard::readSnapshot`) and the code is written when it has
// arrived, copies in the order asked. Main thread only (the board's and the timer's).
#pragma once

#include <glib.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QueltShared/codes/CodeAutoCopy.h"

namespace quelt::companion {

class CodeCopier {
 public:
  // What `notice` found and did.
  struct Outcome {
    std::optional<std::string> code;  // the notice's code, if it has one
    bool copied = false;              // it was put on the board now
  };

  // The board must outlive the copier. The clock, in seconds since 1970, is the wall
  // clock unless another is given.
  explicit CodeCopier(CodeBoard& board, CodeAutoCopy::Clock now = {});
  ~CodeCopier();
  CodeCopier(const CodeCopier&) = delete;
  CodeCopier& operator=(const CodeCopier&) = delete;

  // Finds the notification's code and copies it when the policy allows: not a replay,
  // posted within two minutes of the server's time, and not copied for this source + key
  // before. `copied` says the copy was decided; the board gets it as `copy` says.
  Outcome notice(std::string_view source, std::string_view key, std::string_view title,
                 std::string_view text, std::int64_t postedAt, std::int64_t serverNow, bool replay);
  // Copies a code the user asked for, with the same give-back as an automatic copy: at
  // once when nothing needs reading first, else once the board's contents are read.
  void copy(std::string code);
  // Gives the board back now if a copy waits and the board still holds it untouched;
  // for a clean stop. Copies not yet written are dropped. True when it restored or
  // cleared the board.
  bool giveBack();

  [[nodiscard]] bool pending() const { return autoCopy_.pending().has_value(); }
  // Whether a copy waits for the board's contents to be read.
  [[nodiscard]] bool writing() const { return reading_ || !queue_.empty(); }
  // Calls `then` once every copy asked for so far is on the board: at once when none
  // waits. Dropped by `giveBack` and with the copier.
  void whenWritten(std::function<void()> then);

 private:
  static gboolean onTick(gpointer self);
  void armTimer();
  void next();

  CodeBoard& board_;
  CodeAutoCopy autoCopy_;
  guint timer_ = 0;
  std::deque<std::string> queue_;               // codes asked for, not yet begun
  std::vector<std::function<void()>> written_;  // waiting for the copies to be written
  bool reading_ = false;                        // a copy waits for the board's contents
  // Answers that arrive after the copier is gone find this expired.
  std::shared_ptr<CodeCopier*> self_ = std::make_shared<CodeCopier*>(this);
};

}  // namespace quelt::companion
