/*
 * Picks the pictures out of a forward's files and decides which of them to load, using plain
 * positions and byte counts.
 */
#include "QueltShared/items/ForwardPictures.h"

#include <limits>
#include <string_view>

#include "platform/Text.h"

namespace quelt::ForwardPictures {

std::vector<std::int64_t> indices(const std::vector<std::string>& contentTypes) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < contentTypes.size(); ++i) {
    std::string lower = text::lowercased(contentTypes[i]);
    // A type shorter than six characters yields a shorter piece that compares unequal.
    if (std::string_view(lower).substr(0, 6) == "image/")
      out.push_back(static_cast<std::int64_t>(i));
  }
  return out;
}

bool loads(std::int64_t size) {
  return size > 0 && size <= limit;
}

std::vector<std::int64_t> loadOrder(std::int64_t page, std::int64_t count) {
  std::vector<std::int64_t> out;
  if (page >= 0 && page < count) out.push_back(page);
  // At the largest 64-bit value page + 1 would overflow, which is undefined for signed integers.
  if (page != std::numeric_limits<std::int64_t>::max()) {
    std::int64_t next = page + 1;
    if (next >= 0 && next < count) out.push_back(next);
  }
  return out;
}

}  // namespace quelt::ForwardPictures
