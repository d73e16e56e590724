// The one request format between the share extension and the companion app: a JSON
// file named <id>.json in the outbox folder, next to the payload files staged for it.
// The companion app checks every request with validated() before acting on it.
//
// JSON (compact UTF-8): {"v", "id", "createdAt", "recipient"?, "items": [item…]} where an
// item is exactly one of {"link": {"url", "title"}}, {"text": {"_0"}} or
// {"file": {"file", "name"}}. Decoding does not check the version; validated() does.
// Plain values; pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Error.h"

namespace quelt {

struct OutboxRequest {
  struct Link {
    std::string url;    // an absolute web address
    std::string title;  // as the sharing app offered it; may be empty
    bool operator==(const Link&) const = default;
  };
  struct Text {
    std::string text;  // sent inline
    bool operator==(const Text&) const = default;
  };
  struct File {
    std::string file;  // the staged payload's name in the outbox folder
    std::string name;  // the name the receiver shows and saves it under
    bool operator==(const File&) const = default;
  };
  // One shared item: link, text or file.
  struct Item {
    std::variant<Link, Text, File> value;
    [[nodiscard]] static Item link(std::string url, std::string title) {
      return {Link{std::move(url), std::move(title)}};
    }
    [[nodiscard]] static Item text(std::string text) { return {Text{std::move(text)}}; }
    [[nodiscard]] static Item file(std::string file, std::string name) {
      return {File{std::move(file), std::move(name)}};
    }
    bool operator==(const Item&) const = default;
  };

  std::int64_t v = 1;
  std::string id;                        // request id; also the stem of the request's file names
  std::int64_t createdAt = 0;            // milliseconds since 1970 UTC
  std::optional<std::string> recipient;  // target device id; absent for all devices
  std::vector<Item> items;

  OutboxRequest() = default;
  // A request with v 1.
  OutboxRequest(std::string id, std::int64_t createdAt, std::optional<std::string> recipient,
                std::vector<Item> items);

  // The same request when every rule holds, else nullopt; never repairs anything:
  // v is 1; id is a safe name; 1 to 7 items; links parse with scheme http or https
  // (any letter case), have a host, url ≤ 8192 and title ≤ 4096 bytes; texts are 1 to
  // 100000 bytes; files have a safe staged name and a display name of 1 to 1024 bytes;
  // at most 5 files.
  [[nodiscard]] std::optional<OutboxRequest> validated() const;

  // The first rule the request breaks, in the order validated() checks them, so a sender
  // can say why before it writes anything: the item's position when one item breaks it,
  // the field ("v", "id", "items", "url", "title", "text", "file", "name") and the rule
  // ("is 5000 bytes; at most 4096"). nullopt when validated() gives the request.
  struct Problem {
    std::optional<std::size_t> item;
    std::string field;
    std::string rule;
    bool operator==(const Problem&) const = default;
  };
  [[nodiscard]] std::optional<Problem> problem() const;

  // The most bytes the encoding of a valid request can take: every item at its largest
  // with every character escaped. A larger file is no valid request and need not be read.
  static const std::int64_t maxEncodedBytes;

  // True when the name may name a file in the outbox folder: 1 to 128 bytes of ASCII
  // letters, digits, ".", "_" and "-", not starting with ".".
  //   safeName("E621E1F8-C36C-495A-93FC-0C247A3E6E5F-1") == true; safeName(".x") == false
  [[nodiscard]] static bool safeName(std::string_view name);

  // The decoder's error on failure; an item with other than one case key fails with
  // "Invalid number of keys found, expected one.".
  [[nodiscard]] static platform::Expected<OutboxRequest> decode(std::string_view json);
  [[nodiscard]] std::string encode() const;

  bool operator==(const OutboxRequest&) const = default;
};

}  // namespace quelt
