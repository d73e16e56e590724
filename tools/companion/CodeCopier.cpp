#include "tools/companion/CodeCopier.h"

#include "QueltShared/codes/OneTimeCode.h"

namespace quelt::companion {
namespace {

double wallClock() {
  return static_cast<double>(g_get_real_time()) / G_USEC_PER_SEC;
}

}  // namespace

CodeCopier::CodeCopier(CodeBoard& board, CodeAutoCopy::Clock now)
    : board_(board), autoCopy_(now ? std::move(now) : CodeAutoCopy::Clock(wallClock)) {}

CodeCopier::~CodeCopier() {
  if (timer_) g_source_remove(timer_);
}

CodeCopier::Outcome CodeCopier::notice(std::string_view source, std::string_view key,
                                       std::string_view title, std::string_view text,
                                       std::int64_t postedAt, std::int64_t serverNow, bool replay) {
  Outcome out;
  out.code = OneTimeCode::find(title, text);
  if (autoCopy_.shouldCopy(out.code, replay, postedAt, serverNow, source, key)) {
    copy(*out.code);
    out.copied = true;
  }
  return out;
}

void CodeCopier::copy(const std::string& code) {
  autoCopy_.copy(code, board_);
  armTimer();
}

bool CodeCopier::giveBack() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  return autoCopy_.clearNow(board_);
}

// Once a second while a copy waits: the give-back is due 90 seconds after the copy.
void CodeCopier::armTimer() {
  if (!timer_) timer_ = g_timeout_add_seconds(1, &CodeCopier::onTick, this);
}

gboolean CodeCopier::onTick(gpointer self) {
  auto* copier = static_cast<CodeCopier*>(self);
  copier->autoCopy_.clearIfDue(copier->board_);
  if (copier->autoCopy_.pending()) return G_SOURCE_CONTINUE;
  copier->timer_ = 0;
  return G_SOURCE_REMOVE;
}

}  // namespace quelt::companion
