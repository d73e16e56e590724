// The panel reads the companion's links file, which anyone with the user's rights can
// write. Whatever it holds, the reading ends without a crash, and a file read as signed
// in is a JSON object with a non-empty list of links.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tools/companion/panel/LinksFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!quelt::panel::signedInFrom(text)) return 0;
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("links") || !doc["links"].is_array() ||
      doc["links"].empty())
    std::abort();
  return 0;
}
