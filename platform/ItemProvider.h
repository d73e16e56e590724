// What a sharing program hands the share extension: extension items, each with
// attachments (item providers) that offer values under uniform type identifiers.
//
// A provider holds registrations, one loader per type identifier. Loads run the loader
// on a worker thread and deliver the result on the GLib main context that was the
// caller's thread default when the load started, so callers on the main thread see
// their completions there, one at a time. A load may report a value, an error, or
// neither. Providers are used from the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Defaults.h"
#include "platform/Error.h"
#include "platform/Folder.h"
#include "platform/Url.h"

namespace quelt::platform {

// Uniform type identifiers of shared content.
namespace uti {
inline constexpr std::string_view url = "public.url";
inline constexpr std::string_view fileURL = "public.file-url";  // conforms to public.url
inline constexpr std::string_view plainText = "public.plain-text";
inline constexpr std::string_view image = "public.image";
inline constexpr std::string_view png = "public.png";  // conforms to public.image

// True when `type` is `to` or conforms to it.  conforms("public.png", "public.image")
[[nodiscard]] bool conforms(std::string_view type, std::string_view to);
}  // namespace uti

// A value of a kind the reader does not know (say, a dictionary).
struct OtherValue {
  bool operator==(const OtherValue&) const = default;
};
// A text too large to hold in memory is offered as a spool (platform/Folder.h).
using ItemValue = std::variant<Url, std::string, Bytes, OtherValue, std::shared_ptr<const Spool>>;

struct LoadResult {
  std::optional<ItemValue> value;
  std::optional<Error> error;  // neither set: the load reported nothing
};

class ItemProvider {
 public:
  using Loader = std::function<LoadResult()>;

  // Registers a loader for one type identifier; it runs on a worker thread.
  void registerItem(std::string type, Loader loader);
  // Shorthand for a loader that yields a fixed value.
  void registerValue(std::string type, ItemValue value);

  // True when some registration's type conforms to `type`.
  [[nodiscard]] bool hasItemConformingToTypeIdentifier(std::string_view type) const;

  // Loads the first registration conforming to `type`; without one, completes with an
  // error.
  void loadItem(std::string_view type, std::function<void(LoadResult)> completion) const;
  // The bytes of the first registration conforming to `type`: bytes as they are, a text's
  // UTF-8, or the content of a file URL; anything else completes with an error.
  void loadDataRepresentation(
      std::string_view type,
      std::function<void(std::optional<Bytes>, std::optional<Error>)> completion) const;

  std::optional<std::string> suggestedName;

 private:
  struct Registration {
    std::string type;
    Loader loader;
  };
  [[nodiscard]] const Registration* find(std::string_view type) const;
  std::vector<Registration> registrations_;
};

struct ExtensionItem {
  std::optional<std::string> attributedTitle;        // as plain text
  std::optional<std::string> attributedContentText;  // as plain text
  std::optional<std::vector<std::shared_ptr<ItemProvider>>> attachments;
};

// An input item of some other kind than ExtensionItem.
struct ForeignItem {};
using InputItem = std::variant<ExtensionItem, ForeignItem>;

// The share request: its input items, and how it ended. It ends once; later attempts
// to end it are ignored.
class ExtensionContext {
 public:
  enum class Outcome { pending, completed, cancelled };

  explicit ExtensionContext(std::vector<InputItem> inputItems = {})
      : inputItems(std::move(inputItems)) {}

  std::vector<InputItem> inputItems;

  void completeRequest();
  void cancelRequest(Error error);

  [[nodiscard]] Outcome outcome() const { return outcome_; }
  [[nodiscard]] const std::optional<Error>& cancelError() const { return cancelError_; }
  // Called once when the request ends (the host stops its loop there).
  std::function<void(Outcome)> onEnd;

 private:
  void end(Outcome outcome);
  Outcome outcome_ = Outcome::pending;
  std::optional<Error> cancelError_;
};

// The error a cancelled request carries: Cocoa domain, code 3072 (user cancelled).
[[nodiscard]] Error userCancelledError();

}  // namespace quelt::platform
