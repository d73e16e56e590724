// The code finder reads notification texts from another device: any bytes, split at the
// first NUL into title and text. Whatever it returns must be a code written in them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QueltShared/codes/OneTimeCode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string_view title =
      cut == std::string_view::npos ? std::string_view() : input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? input : input.substr(cut + 1);
  const auto code = quelt::OneTimeCode::find(title, text);
  const auto again = quelt::OneTimeCode::find(title, text);
  if (code != again) std::abort();
  if (code && (code->size() < 4 || code->size() > 40)) std::abort();
  if (title.empty() && quelt::OneTimeCode::find(text) != code) std::abort();
  return 0;
}
