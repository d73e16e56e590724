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

void CodeCopier::copy(std::string code) {
  queue_.push_back(std::move(code));
  next();
}

// Starts the oldest copy asked for, unless one waits already. Each reads what the board
// holds only when the give-back needs it; the answer may come at once or from the loop.
void CodeCopier::whenWritten(std::function<void()> then) {
  if (!writing()) {
    then();
    return;
  }
  written_.push_back(std::move(then));
}

void CodeCopier::next() {
  while (!reading_ && !queue_.empty()) {
    std::string code = std::move(queue_.front());
    queue_.pop_front();
    if (!autoCopy_.needsSnapshot(board_)) {
      autoCopy_.copy(code, board_, std::nullopt);
      armTimer();
      continue;
    }
    reading_ = true;
    std::weak_ptr<CodeCopier*> alive = self_;
    board_.readSnapshot(
        [alive, code = std::move(code)](std::optional<std::vector<CodeBoard::Item>> before) {
          auto self = alive.lock();
          if (!self) return;
          CodeCopier& copier = **self;
          copier.reading_ = false;
          copier.autoCopy_.copy(code, copier.board_, std::move(before));
          copier.armTimer();
          copier.next();
        });
  }
  if (!writing() && !written_.empty()) {
    auto waiting = std::move(written_);
    written_.clear();
    for (auto& then : waiting) then();
  }
}

bool CodeCopier::giveBack() {
  if (timer_) g_source_remove(timer_);
  timer_ = 0;
  queue_.clear();
  written_.clear();
  self_ = std::make_shared<CodeCopier*>(this);  // a read still out is forgotten
  reading_ = false;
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
