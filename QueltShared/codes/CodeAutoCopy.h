// Copying a notification's sign-in code to the clipboard, with an undo 90 seconds later
// that gives the user back what the clipboard held before (unless the user has copied
// something else since).
//
// `CodeAutoCopy` holds the policy and its little state; it never touches a clipboard
// itself but works through a `CodeBoard`. It has no timer: while `pending()` is present
// the caller calls `clearIfDue` now and then (say once a second). One instance is used
// from one thread, or the caller serialises every call; board calls run on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

// A clipboard as the auto-copy sees it. Implementations: `MemoryCodeBoard` below (tests,
// scripting) and the desktop clipboard in platform/gtk.
class CodeBoard {
 public:
  // One clipboard item: every representation it offers, by type identifier.
  using Item = std::map<std::string, std::vector<std::uint8_t>>;

  virtual ~CodeBoard() = default;
  // Moves whenever anyone writes to the board, and never otherwise.
  [[nodiscard]] virtual std::int64_t changeCount() = 0;
  // The board's plain text, or nullopt when it holds none.
  [[nodiscard]] virtual std::optional<std::string> currentString() = 0;
  // Replaces the contents with the code as plain text; returns the change count after.
  virtual std::int64_t write(const std::string& code) = 0;
  virtual void clear() = 0;
  // Every item with every representation; nullopt when the board is empty or cannot tell.
  [[nodiscard]] virtual std::optional<std::vector<Item>> snapshot() = 0;
  // The same, handed to `done`: at once here, later (from the caller's main loop) on a
  // board whose contents come from other programs, which never waits for them. `done` is
  // not called when the board is destroyed first.
  virtual void readSnapshot(std::function<void(std::optional<std::vector<Item>>)> done) {
    done(snapshot());
  }
  // Replaces the contents with the items, as `snapshot` returned them.
  virtual void restore(const std::vector<Item>& items) = 0;
};

class CodeAutoCopy {
 public:
  // Seconds since 1970 (fractions allowed).
  using Clock = std::function<double()>;

  // The copy waiting to be undone.
  struct Pending {
    std::string code;
    std::int64_t changeCount = 0;  // the board's change count right after the write
    double at = 0;                 // when the code was written, by the clock
    std::optional<std::vector<CodeBoard::Item>> before;  // the user's contents; absent: none known
    bool operator==(const Pending&) const = default;
  };

  // A notification further than this from the server's time is not copied (2 minutes).
  static constexpr std::int64_t maxAgeMs = 120000;
  // Seconds after which a pending copy is undone.
  static constexpr double clearAfter = 90;
  // The type name by which clipboard tools recognise a concealed (secret) item.
  static constexpr std::string_view concealedType = "org.nspasteboard.ConcealedType";

  explicit CodeAutoCopy(Clock now);

  // Whether to copy the code now; remembers a yes, so each source + key + code is copied
  // at most once (until reset); texts that are canonically equivalent count as one. No for an
  // absent code, a replay, or a posting time more than maxAgeMs away from the server's time in
  // either direction.
  //   shouldCopy("482913", false, t, t + 500, "phone", "k1") == true, and false the second time
  [[nodiscard]] bool shouldCopy(const std::optional<std::string>& code, bool replay,
                                std::int64_t postedAt, std::int64_t serverNow,
                                std::string_view source, std::string_view key);

  // Writes the code to the board and makes it the pending copy. When a code written
  // earlier is still on the board untouched, the contents saved then stay the ones to
  // give back.
  void copy(const std::string& code, CodeBoard& board);
  // The same in two steps, for a board read with `readSnapshot`: whether the contents must
  // be read first (not while a code written earlier is still on the board untouched), then
  // the write, with what was read (ignored when it was not needed).
  [[nodiscard]] bool needsSnapshot(CodeBoard& board);
  void copy(const std::string& code, CodeBoard& board,
            std::optional<std::vector<CodeBoard::Item>> before);

  // Once clearAfter seconds have passed: drops the pending copy and, if the board still
  // holds exactly that write, restores the saved contents (or clears the board when none
  // were saved). True only when it restored or cleared.
  bool clearIfDue(CodeBoard& board);
  // The same at once, whatever the pending copy's age: for a clean stop.
  bool clearNow(CodeBoard& board);

  // Forgets every copied notification and any pending copy.
  void reset();

  [[nodiscard]] const std::optional<Pending>& pending() const { return pending_; }

 private:
  Clock now_;
  std::set<std::string> copied_;
  std::optional<Pending> pending_;
};

// A clipboard in memory, with the same change-count rules as the system one. Plain text
// lives under `plainTextType`. For tests and `quelt eval`.
class MemoryCodeBoard final : public CodeBoard {
 public:
  static constexpr std::string_view plainTextType = "public.utf8-plain-text";

  std::int64_t changeCount() override { return changeCount_; }
  std::optional<std::string> currentString() override;
  std::int64_t write(const std::string& code) override;
  void clear() override;
  std::optional<std::vector<Item>> snapshot() override;
  void restore(const std::vector<Item>& items) override;

  // Someone else puts plain text on the board.
  void userCopies(const std::string& text);
  // Someone else puts these items on the board.
  void setItems(std::vector<Item> items);
  [[nodiscard]] const std::vector<Item>& items() const { return items_; }
  // When set, `snapshot` answers nullopt, as a board that cannot read its contents does.
  void setSnapshotNil(bool nil) { snapshotNil_ = nil; }

 private:
  std::vector<Item> items_;
  std::int64_t changeCount_ = 0;
  bool snapshotNil_ = false;
};

}  // namespace quelt
