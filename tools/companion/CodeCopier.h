// Puts the sign-in code of a mirrored notification on a clipboard, once per notice, and
// gives the clipboard back 90 seconds later (unless the user copied something since):
// the library's code finder and auto-copy policy on a real board, with a GLib timer that
// calls clearIfDue while a copy waits to be undone.
//
// The notice path calls `notice` with what identifies and says the notification; any
// source of notifications may call it. Main thread only (the board's and the timer's).
#pragma once

#include <glib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
  // before.
  Outcome notice(std::string_view source, std::string_view key, std::string_view title,
                 std::string_view text, std::int64_t postedAt, std::int64_t serverNow, bool replay);
  // Copies a code the user asked for, with the same give-back as an automatic copy.
  void copy(const std::string& code);
  // Gives the board back now if a copy waits and the board still holds it untouched;
  // for a clean stop. True when it restored or cleared the board.
  bool giveBack();

  [[nodiscard]] bool pending() const { return autoCopy_.pending().has_value(); }

 private:
  static gboolean onTick(gpointer self);
  void armTimer();

  CodeBoard& board_;
  CodeAutoCopy autoCopy_;
  guint timer_ = 0;
};

}  // namespace quelt::companion
