// The kept list is read from a defaults file anyone can edit. The input is that file (a
// property list); whatever it holds, the loaded list has at most ten distinct non-empty
// identifiers, and saving and loading it again gives the same list.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "QueltShared/items/KeptItems.h"
#include "platform/PropertyList.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelt;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto root = platform::plist::parse(bytes);
  if (!root) return 0;
  platform::MemoryDefaults defaults;
  if (const auto* all = root->as<platform::Dictionary>()) {
    for (const auto& [key, value] : *all) defaults.set(key, value);
  } else {
    defaults.set("kept", *root);
  }

  KeptItems kept = KeptItems::load(defaults);
  if (kept.ids.size() > KeptItems::maxKept) std::abort();
  for (std::size_t i = 0; i < kept.ids.size(); ++i) {
    if (kept.ids[i].empty()) std::abort();
    for (std::size_t j = 0; j < i; ++j) {
      if (text::equal(kept.ids[i], kept.ids[j])) std::abort();
    }
  }
  platform::MemoryDefaults again;
  kept.save(again);
  if (!(KeptItems::load(again) == kept)) std::abort();
  return 0;
}
