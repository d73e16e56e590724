/*
 * Converts the look choice between its enum case, its stored text, its label and the platform
 * appearance. Reading narrows step by step: saved fetches the text, of supplies the fallback, and
 * fromRawValue compares it with rawValue for the cases in allCases. rawValue is therefore the one
 * place that spells the stored words, and changing one there makes choices already saved under it
 * read back as system.
 */
#include "QueltShared/AppearanceChoice.h"

#include <string>

namespace quelt {

std::optional<AppearanceChoice> AppearanceChoice::fromRawValue(std::string_view raw) {
  for (Case c : allCases) {
    if (AppearanceChoice(c).rawValue() == raw) return AppearanceChoice(c);
  }
  return std::nullopt;
}

AppearanceChoice AppearanceChoice::of(std::optional<std::string_view> raw) {
  if (!raw) return system;
  return fromRawValue(*raw).value_or(system);
}

AppearanceChoice AppearanceChoice::saved(const platform::Defaults& defaults) {
  auto stored = defaults.string(std::string(key));
  if (!stored) return system;
  return of(std::string_view(*stored));
}

void AppearanceChoice::save(AppearanceChoice choice, platform::Defaults& defaults) {
  defaults.set(std::string(key), std::string(choice.rawValue()));
}

std::string_view AppearanceChoice::rawValue() const {
  switch (case_) {
    case system:
      return "system";
    case light:
      return "light";
    case dark:
      return "dark";
  }
  // Reached only if case_ holds a value outside the enum.
  return "system";
}

std::string_view AppearanceChoice::label() const {
  switch (case_) {
    case system:
      return "System";
    case light:
      return "Light";
    case dark:
      return "Dark";
  }
  return "System";
}

std::optional<platform::AppearanceName> AppearanceChoice::nsAppearance() const {
  switch (case_) {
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
