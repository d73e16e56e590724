/*
 * Converts a forward request to and from JSON and checks it against the limits below. decode only
 * establishes the shape: keys present, types right, one case an item; its failures travel as
 * DecodeFailure and come out as an Expected error. validated then applies the rules on version,
 * names, lengths and counts, and gives a copy or nullopt. A reader needs both steps, in that
 * order, because decode accepts a request with no items or an unusable name.
 */
#include "QueltShared/OutboxRequest.h"

#include "QueltShared/Handoff.h"
#include "QueltShared/Json.h"
#include "platform/Url.h"

namespace quelt {
namespace {

constexpr std::size_t maxItems = 7;
constexpr std::size_t maxNameBytes = 128;
constexpr std::size_t maxUrlBytes = 8192;
constexpr std::size_t maxTitleBytes = 4096;
constexpr std::size_t maxFileNameBytes = 1024;

// Accepts an http or https URL that has a host. The scheme is lowered by hand for A to Z, so HTTPS
// passes whatever the locale, and ftp does not.
bool isWebLink(const std::string& text) {
  auto url = platform::Url::parse(text);
  if (!url) return false;
  auto scheme = url->scheme();
  if (!scheme) return false;
  std::string lower;
  for (char c : *scheme) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return (lower == "http" || lower == "https") && url->host().has_value();
}

bool validItem(const OutboxRequest::Item& item) {
  if (auto* link = std::get_if<OutboxRequest::Link>(&item.value)) {
    // Lengths first: they are cheap and bound the work of parsing.
    return link->url.size() <= maxUrlBytes && link->title.size() <= maxTitleBytes &&
           isWebLink(link->url);
  }
  if (auto* text = std::get_if<OutboxRequest::Text>(&item.value)) {
    return !text->text.empty() && text->text.size() <= static_cast<std::size_t>(Handoff::maxText);
  }
  const auto& file = std::get<OutboxRequest::File>(item.value);
  // file.file is held to safeName, while file.name may hold any bytes and only has to be 1 to 1024
  // long.
  return OutboxRequest::safeName(file.file) && !file.name.empty() &&
         file.name.size() <= maxFileNameBytes;
}

OutboxRequest::Item decodeItem(const json::Json& value, const std::string& path) {
  const json::Json& o = json::object(value, path);
  // The item must hold one of the three known keys: link together with text counts 2 and fails, an
  // empty object counts 0 and fails. Other keys are not counted, so an extra unknown one does not
  // fail the item.
  int cases = int(o.contains("link")) + int(o.contains("text")) + int(o.contains("file"));
  if (cases != 1) {
    throw json::DecodeFailure{json::decodingError(platform::coderReadCorrupt,
                                                  "Invalid number of keys found, expected one.")};
  }
  if (o.contains("link")) {
    std::string p = json::member(path, "link");
    const json::Json& l = json::object(o.at("link"), p);
    return OutboxRequest::Item::link(
        json::string(json::required(l, "url", p), json::member(p, "url")),
        json::string(json::required(l, "title", p), json::member(p, "title")));
  }
  if (o.contains("text")) {
    std::string p = json::member(path, "text");
    const json::Json& t = json::object(o.at("text"), p);
    return OutboxRequest::Item::text(json::string(json::required(t, "_0", p), json::member(p, "_0")));
  }
  std::string p = json::member(path, "file");
  const json::Json& f = json::object(o.at("file"), p);
  return OutboxRequest::Item::file(
      json::string(json::required(f, "file", p), json::member(p, "file")),
      json::string(json::required(f, "name", p), json::member(p, "name")));
}

json::OrderedJson encodeItem(const OutboxRequest::Item& item) {
  if (auto* link = std::get_if<OutboxRequest::Link>(&item.value)) {
    return {{"link", {{"url", link->url}, {"title", link->title}}}};
  }
  if (auto* text = std::get_if<OutboxRequest::Text>(&item.value)) {
    return {{"text", {{"_0", text->text}}}};
  }
  const auto& file = std::get<OutboxRequest::File>(item.value);
  return {{"file", {{"file", file.file}, {"name", file.name}}}};
}

}  // namespace

OutboxRequest::OutboxRequest(std::string id, std::int64_t createdAt,
                             std::optional<std::string> recipient, std::vector<Item> items)
    : id(std::move(id)),
      createdAt(createdAt),
      recipient(std::move(recipient)),
      items(std::move(items)) {}

// A name passes with 1 to 128 bytes of ASCII letters, digits, dot, underscore or hyphen and no
// leading dot. With no slash either, it stays a single path component and cannot mean the current
// or parent folder: a-1.png passes, .a and a/b do not.
bool OutboxRequest::safeName(std::string_view name) {
  if (name.empty() || name.size() > maxNameBytes || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<OutboxRequest> OutboxRequest::validated() const {
  if (v != 1 || !safeName(id)) return std::nullopt;
  if (items.empty() || items.size() > maxItems) return std::nullopt;
  std::int64_t files = 0;
  for (const Item& item : items) {
    if (!validItem(item)) return std::nullopt;
    if (std::holds_alternative<File>(item.value)) ++files;
  }
  // Files have their own limit besides the 7 for items of all kinds, so a request can pass one and
  // fail the other.
  if (files > Handoff::maxFiles) return std::nullopt;
  return *this;
}

platform::Expected<OutboxRequest> OutboxRequest::decode(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  try {
    const json::Json& root = json::object(*parsed, "");
    OutboxRequest r;
    r.v = json::int64(json::required(root, "v", ""), "v");
    r.id = json::string(json::required(root, "id", ""), "id");
    r.createdAt = json::int64(json::required(root, "createdAt", ""), "createdAt");
    r.recipient = json::optionalString(root, "recipient", "");
    const json::Json& list = json::array(json::required(root, "items", ""), "items");
    // The index goes into the path for error messages, so a fault in the second item is reported
    // under items[1].
    std::size_t i = 0;
    for (const json::Json& item : list) {
      r.items.push_back(decodeItem(item, "items[" + std::to_string(i++) + "]"));
    }
    return r;
  } catch (const json::DecodeFailure& f) {
    return f.error;
  }
}

std::string OutboxRequest::encode() const {
  json::OrderedJson list = json::OrderedJson::array();
  for (const Item& item : items) list.push_back(encodeItem(item));
  json::OrderedJson o{{"v", v}, {"id", id}, {"createdAt", createdAt}};
  // Without a recipient the key is left out, not written as null; decode reads it as optional.
  if (recipient) o["recipient"] = *recipient;
  o["items"] = std::move(list);
  return json::dump(o);
}

}  // namespace quelt
