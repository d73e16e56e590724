// Any text: reflow only joins and trims lines, so no line is added and everything that
// is not white space stays in order.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QueltShared/links/LicenceText.h"
#include "platform/Text.h"

namespace {
std::u16string withoutWhiteSpace(std::string_view s) {
  std::u16string out;
  for (char16_t c : quelt::text::toUtf16(s)) {
    if (!quelt::text::isWhiteSpace(c)) out += c;
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string out = quelt::LicenceText::reflow(input);
  if (std::count(out.begin(), out.end(), '\n') > std::count(input.begin(), input.end(), '\n')) {
    std::abort();
  }
  if (withoutWhiteSpace(quelt::text::repairedUtf8(input)) != withoutWhiteSpace(out)) std::abort();
  return 0;
}
