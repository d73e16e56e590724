/*
 * Reads and writes this computer's choices in the defaults store passed in. A text size is loaded
 * by saved, which hands the stored text to of, which asks fromRawValue to match it against
 * rawValue; a miss at any step ends in default_. Saving writes the same rawValue text, so the two
 * directions agree as long as its words stay unchanged. The link setting is a Boolean, and erase
 * removes the keys in erasedOnLeave.
 */
#include "QueltShared/LocalPreferences.h"

#include <string>

namespace quelt {

std::optional<TextSizeChoice> TextSizeChoice::fromRawValue(std::string_view raw) {
  for (Case c : allCases) {
    if (TextSizeChoice(c).rawValue() == raw) return TextSizeChoice(c);
  }
  return std::nullopt;
}

TextSizeChoice TextSizeChoice::of(std::optional<std::string_view> raw) {
  if (!raw) return default_;
  return fromRawValue(*raw).value_or(default_);
}

TextSizeChoice TextSizeChoice::saved(const platform::Defaults& defaults) {
  auto stored = defaults.string(std::string(key));
  if (!stored) return default_;
  return of(std::string_view(*stored));
}

void TextSizeChoice::save(TextSizeChoice choice, platform::Defaults& defaults) {
  defaults.set(std::string(key), std::string(choice.rawValue()));
}

std::string_view TextSizeChoice::rawValue() const {
  switch (case_) {
    case default_:
      return "default";
    case medium:
      return "medium";
    case large:
      return "large";
  }
  return "default";
}

std::string_view TextSizeChoice::label() const {
  switch (case_) {
    case default_:
      return "Default";
    case medium:
      return "Medium";
    case large:
      return "Large";
  }
  return "Default";
}

double TextSizeChoice::scale() const {
  switch (case_) {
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

void erase(platform::Defaults& defaults) {
  // After this the link setting reads as true again, since its key is in the list.
  for (std::string_view key : erasedOnLeave) defaults.remove(std::string(key));
}

}  // namespace LocalPreferences

}  // namespace quelt
