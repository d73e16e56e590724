// What the share sheet's summary card shows: a symbol, a title and a detail line
// (an empty detail means no second line).
#pragma once

#include <string>

namespace quelt {

struct ShareSummary {
  std::string symbol;  // name of a system symbol image
  std::string title;
  std::string detail;

  ShareSummary() = default;
  ShareSummary(std::string symbol, std::string title, std::string detail)
      : symbol(std::move(symbol)), title(std::move(title)), detail(std::move(detail)) {}
  bool operator==(const ShareSummary&) const = default;
};

}  // namespace quelt
