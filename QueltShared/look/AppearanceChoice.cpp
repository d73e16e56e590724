/*
 * Maps the choice to a platform appearance; the return after the switch treats any unlisted value
 * like system.
 */
#include "QueltShared/look/AppearanceChoice.h"

namespace quelt {

std::optional<platform::AppearanceName> AppearanceChoice::nsAppearance() const {
  switch (*this) {
    case system:
      return std::nullopt;
    case light:
      return platform::AppearanceName::aqua;
    case dark:
      return platform::AppearanceName::darkAqua;
  }
  return std::nullopt;
}

}  // namespace quelt
