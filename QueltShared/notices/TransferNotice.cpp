/*
 * Words the progress notices of file transfers and paces their posting. TransferPacing::step only
 * answers; the caller posts when told to and then calls didPost, because until that record exists
 * step keeps applying the first-notice delay rather than the interval between updates.
 */
#include "QueltShared/notices/TransferNotice.h"

#include <algorithm>
#include <cmath>

namespace quelt {

std::string_view TransferKind::verb() const {
  return *this == download ? "Downloading" : "Sending";
}

namespace TransferNotice {

std::string identifier(TransferKind kind, std::string_view id) {
  std::string out = "transfer:";
  out.append(kind.rawValue()).append(":").append(id);
  return out;
}

std::string title(TransferKind kind, const std::vector<std::string>& names) {
  std::string out(kind.verb());
  if (names.size() == 1) return out + " " + names.front();
  if (names.empty()) return out + " a file";
  return out + " " + std::to_string(names.size()) + " files";
}

std::string body(TransferKind kind, std::optional<std::int64_t> percent, std::string_view device) {
  std::string where = (kind == TransferKind::send ? "to " : "from ") + std::string(device);
  if (percent) return std::to_string(*percent) + "% \u00b7 " + where;
  if (kind == TransferKind::send) return "Encrypting \u00b7 " + where;
  return "0% \u00b7 " + where;
}

std::optional<int> percent(std::optional<double> of) {
  if (!of) return std::nullopt;
  // Checked before the clamp, which would turn positive infinity into 100 and pass NaN on to the
  // integer cast.
  if (!std::isfinite(*of)) return 0;
  double clamped = std::clamp(*of, 0.0, 1.0);
  return static_cast<int>(clamped * 100.0);
}

}  // namespace TransferNotice

TransferPacing::Step TransferPacing::step(double at, std::optional<std::int64_t> percent) const {
  if (muted_) return Idle{};
  if (!posted_) {
    double due = startedAt_ + TransferNotice::showAfter;
    if (at >= due) return Post{};
    return Wait{due};
  }
  // Two absent percents compare equal, so a notice without one is not repeated until a percent
  // arrives. With a post at 12 showing 5, step(13, 6) gives Wait{15}.
  if (percent == posted_->percent) return Idle{};
  double due = posted_->at + TransferNotice::every;
  if (at >= due) return Post{};
  return Wait{due};
}

void TransferPacing::didPost(double at, std::optional<std::int64_t> percent) {
  posted_ = Posted{at, percent};
}

}  // namespace quelt
