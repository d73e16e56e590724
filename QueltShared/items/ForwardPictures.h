// Which files of a forward are pictures, whether one is small enough to preview, and
// which pictures to load while the user pages through them. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelt::ForwardPictures {

// The largest picture, in bytes, that is loaded for preview.
inline constexpr std::int64_t limit = 10000000;

// Positions (from 0) of the files whose content type, lower-cased, begins with "image/".
//   indices({"IMAGE/PNG", "text/plain", "image/jpeg"}) == {0, 2}
[[nodiscard]] std::vector<std::int64_t> indices(const std::vector<std::string>& contentTypes);

// True for 1 … limit bytes; an empty or unknown (negative) size is never loaded.
[[nodiscard]] bool loads(std::int64_t size);

// The picture shown, then the next one, each only when it exists; never the previous.
//   loadOrder(4, 5) == {4}   loadOrder(-1, 3) == {0}
[[nodiscard]] std::vector<std::int64_t> loadOrder(std::int64_t page, std::int64_t count);

}  // namespace quelt::ForwardPictures
