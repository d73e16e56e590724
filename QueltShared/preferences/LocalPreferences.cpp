/*
 * Maps a text size choice to its scale factor, and reads, saves and wipes single keys in a
 * defaults store the caller passes in.
 */
#include "QueltShared/preferences/LocalPreferences.h"

#include <string>

namespace quelt {

double TextSizeChoice::scale() const {
  switch (*this) {
    case default_:
      return 1.0;
    case medium:
      return 1.15;
    case large:
      return 1.3;
  }
  return 1.0;
}

namespace TapOpensLinks {

bool saved(const platform::Defaults& defaults) {
  return defaults.boolean(std::string(key)).value_or(true);
}

void save(bool value, platform::Defaults& defaults) {
  defaults.set(std::string(key), value);
}

}  // namespace TapOpensLinks

namespace LocalPreferences {

// Removing keys, rather than writing values, makes TapOpensLinks::saved read true again.
void erase(platform::Defaults& defaults) {
  for (std::string_view key : erasedOnLeave) defaults.remove(std::string(key));
}

}  // namespace LocalPreferences

}  // namespace quelt
