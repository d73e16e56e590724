// The sign-in code auto-copy policy: see CodeAutoCopy.h.
#include "QueltShared/codes/CodeAutoCopy.h"

#include <string>
#include <utility>

#include "platform/Text.h"

namespace quelt {

CodeAutoCopy::CodeAutoCopy(Clock now) : now_(std::move(now)) {}

bool CodeAutoCopy::shouldCopy(const std::optional<std::string>& code, bool replay,
                              std::int64_t postedAt, std::int64_t serverNow,
                              std::string_view source, std::string_view key) {
  if (!code || replay) return false;
  // A difference that does not fit in 64 bits is far beyond two minutes.
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(serverNow, postedAt, &difference)) return false;
  if (difference < -maxAgeMs || difference > maxAgeMs) return false;
  // Each part under canonical equivalence, as every identifier in the library compares,
  // and prefixed with its length: a source or key holding the separator cannot make two
  // notifications one.
  std::string identity;
  for (std::string_view part : {source, key, std::string_view(*code)}) {
    const std::string normal = text::nfc(part);
    identity.append(std::to_string(normal.size())).append(":").append(normal);
  }
  return copied_.insert(std::move(identity)).second;
}

void CodeAutoCopy::copy(const std::string& code, CodeBoard& board) {
  std::optional<std::vector<CodeBoard::Item>> before;
  if (needsSnapshot(board)) before = board.snapshot();
  copy(code, board, std::move(before));
}

bool CodeAutoCopy::needsSnapshot(CodeBoard& board) {
  return !(pending_ && pending_->before && board.changeCount() == pending_->changeCount);
}

void CodeAutoCopy::copy(const std::string& code, CodeBoard& board,
                        std::optional<std::vector<CodeBoard::Item>> before) {
  if (!needsSnapshot(board)) before = std::move(pending_->before);
  const std::int64_t changeCount = board.write(code);
  pending_ = Pending{code, changeCount, now_(), std::move(before)};
}

bool CodeAutoCopy::clearIfDue(CodeBoard& board) {
  if (!pending_) return false;
  if (now_() - pending_->at < clearAfter) return false;
  return clearNow(board);
}

bool CodeAutoCopy::clearNow(CodeBoard& board) {
  if (!pending_) return false;
  const Pending due = std::move(*pending_);
  pending_.reset();
  if (board.changeCount() != due.changeCount) return false;
  const std::optional<std::string> current = board.currentString();
  if (!current || *current != due.code) return false;
  if (due.before) {
    board.restore(*due.before);
  } else {
    board.clear();
  }
  return true;
}

void CodeAutoCopy::reset() {
  copied_.clear();
  pending_.reset();
}

std::optional<std::string> MemoryCodeBoard::currentString() {
  for (const Item& item : items_) {
    auto text = item.find(std::string(plainTextType));
    if (text != item.end()) return std::string(text->second.begin(), text->second.end());
  }
  return std::nullopt;
}

std::int64_t MemoryCodeBoard::write(const std::string& code) {
  items_ = {
      Item{{std::string(plainTextType), std::vector<std::uint8_t>(code.begin(), code.end())}}};
  return ++changeCount_;
}

void MemoryCodeBoard::clear() {
  items_.clear();
  ++changeCount_;
}

std::optional<std::vector<CodeBoard::Item>> MemoryCodeBoard::snapshot() {
  // An empty board has nothing to give back: the undo then clears instead of restoring.
  if (snapshotNil_ || items_.empty()) return std::nullopt;
  return items_;
}

void MemoryCodeBoard::restore(const std::vector<Item>& items) {
  setItems(items);
}

void MemoryCodeBoard::userCopies(const std::string& text) {
  write(text);
}

void MemoryCodeBoard::setItems(std::vector<Item> items) {
  items_ = std::move(items);
  ++changeCount_;
}

}  // namespace quelt
