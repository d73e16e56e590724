// Progress notices of file transfers: the notification's category, identifier, title and
// body, the whole percent of a progress fraction, and TransferPacing, which decides on each
// progress tick whether to post the notice now, ask again at a given time, or stay quiet.
// The first notice waits TransferNotice::showAfter seconds after the start; a notice is
// re-posted at most every TransferNotice::every seconds and only when its percent changed.
// Pure values; times are seconds on one clock the caller chooses; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QueltShared/base/Cases.h"

namespace quelt {

struct TransferKindCases {
  enum Case : std::uint8_t { send, download };
};

class TransferKind : public RawCases<TransferKind, TransferKindCases, 2> {
 public:
  using RawCases::RawCases;

  static constexpr Texts rawValues = {"send", "download"};

  // The title's verb: "Sending" or "Downloading".
  [[nodiscard]] std::string_view verb() const;
};

namespace TransferNotice {

inline constexpr double showAfter = 2.0;
inline constexpr double every = 3.0;
inline constexpr std::string_view category = "transfer";

// identifier(TransferKind::send, "t1") == "transfer:send:t1"
[[nodiscard]] std::string identifier(TransferKind kind, std::string_view id);
// title(TransferKind::download, {"a.pdf", "b.pdf"}) == "Downloading 2 files"
[[nodiscard]] std::string title(TransferKind kind, const std::vector<std::string>& names);
// body(TransferKind::send, 42, "Pixel") == "42% · to Pixel"; without a percent a send reads
// "Encrypting · to Pixel" and a download "0% · from Pixel".
[[nodiscard]] std::string body(TransferKind kind, std::optional<std::int64_t> percent,
                               std::string_view device);
// The fraction clamped to 0…1 as a whole percent, truncated: 0.999 gives 99. NaN and
// infinities give 0; no fraction gives nullopt.
[[nodiscard]] std::optional<int> percent(std::optional<double> of);

}  // namespace TransferNotice

class TransferPacing {
 public:
  // The last post.
  struct Posted {
    double at = 0;
    std::optional<std::int64_t> percent;  // nullopt when the notice showed no percent
    bool operator==(const Posted&) const = default;
  };

  // Ask again at `at` (an absolute time on the caller's clock).
  struct Wait {
    double at = 0;
    bool operator==(const Wait&) const = default;
  };
  struct Post {
    bool operator==(const Post&) const = default;
  };
  struct Idle {
    bool operator==(const Idle&) const = default;
  };
  using Step = std::variant<Wait, Post, Idle>;

  explicit TransferPacing(double startedAt) : startedAt_(startedAt) {}

  // What to do at `at` with the notice now showing `percent`; does not change the record.
  // Muted: idle. Before the first post: post from startedAt + showAfter on, else wait for
  // it. After: idle while the percent is unchanged, else post from the last post + every
  // on, else wait for it.
  [[nodiscard]] Step step(double at, std::optional<std::int64_t> percent) const;
  // The caller posted a notice showing `percent` at `at`.
  void didPost(double at, std::optional<std::int64_t> percent);
  // Silences this transfer for good.
  void mute() { muted_ = true; }

  [[nodiscard]] bool hasPosted() const { return posted_.has_value(); }
  [[nodiscard]] double startedAt() const { return startedAt_; }
  [[nodiscard]] const std::optional<Posted>& posted() const { return posted_; }
  [[nodiscard]] bool muted() const { return muted_; }

  bool operator==(const TransferPacing&) const = default;

 private:
  double startedAt_;
  std::optional<Posted> posted_;
  bool muted_ = false;
};

}  // namespace quelt
