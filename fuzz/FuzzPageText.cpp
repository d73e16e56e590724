// Any text: the cleaned text is well-formed UTF-8 with single spaces between pieces and
// none at either end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QueltShared/links/PageMeta.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string cleaned = quelt::PageMeta::text(input);
  if (!quelt::text::isValidUtf8(cleaned)) std::abort();
  if (cleaned.empty()) return 0;
  if (cleaned.front() == ' ' || cleaned.back() == ' ') std::abort();
  if (cleaned.find("  ") != std::string::npos) std::abort();
  if (cleaned.find_first_of("\t\n\r") != std::string::npos) std::abort();
  return 0;
}
