/*
 * Converts outbox requests to and from JSON and checks them against the format's limits. The two
 * jobs are separate: decode tests only the shape and types of the JSON, and problem tests the
 * values, first of the request, then of each item in order, then the number of files. validated is
 * problem with the explanation dropped, so both accept the same requests. A receiver therefore
 * calls decode and then validated, and a sender can call problem before encode.
 */
#include "QueltShared/handoff/OutboxRequest.h"

#include "QueltShared/base/Json.h"
#include "QueltShared/handoff/Handoff.h"
#include "platform/Url.h"

namespace quelt {
namespace {

// maxItems and maxNameBytes also feed maxEncodedBytes, which works out as 7 * 600064 + 768 + 256 =
// 4201472 bytes, so raising either one raises that bound too.
constexpr std::size_t maxItems = 7;
constexpr std::size_t maxNameBytes = 128;
constexpr std::size_t maxUrlBytes = 8192;
constexpr std::size_t maxTitleBytes = 4096;
constexpr std::size_t maxFileNameBytes = 1024;

// Both a scheme and a host are needed, so "mailto:a" fails even though it may parse as an address.
bool isWebLink(const std::string& text) {
  auto url = platform::Url::parse(text);
  if (!url) return false;
  auto scheme = url->scheme();
  if (!scheme) return false;
  std::string lower;
  // Lower-cases ASCII letters by hand, so the result does not depend on the process locale and
  // "HTTPS" is accepted.
  for (char c : *scheme) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return (lower == "http" || lower == "https") && url->host().has_value();
}

std::string bytesRule(std::size_t size, std::size_t most) {
  return "is " + std::to_string(size) + " bytes; at most " + std::to_string(most);
}

// The first rule one item breaks, or nullopt.
std::optional<OutboxRequest::Problem> itemProblem(const OutboxRequest::Item& item,
                                                  std::size_t position) {
  using Problem = OutboxRequest::Problem;
  if (auto* link = std::get_if<OutboxRequest::Link>(&item.value)) {
    // Lengths first: they are cheap and bound the work of parsing.
    if (link->url.size() > maxUrlBytes) {
      return Problem{position, "url", bytesRule(link->url.size(), maxUrlBytes)};
    }
    // Only the upper bound is tested, as an empty title is allowed.
    if (link->title.size() > maxTitleBytes) {
      return Problem{position, "title", bytesRule(link->title.size(), maxTitleBytes)};
    }
    if (!isWebLink(link->url)) {
      return Problem{position, "url", "is not an http or https address with a host"};
    }
    return std::nullopt;
  }
  if (auto* text = std::get_if<OutboxRequest::Text>(&item.value)) {
    if (text->text.empty()) return Problem{position, "text", "is empty"};
    // Sizes are counted in bytes, so a letter that takes two bytes in UTF-8 counts twice.
    if (text->text.size() > static_cast<std::size_t>(Handoff::maxText)) {
      return Problem{position, "text",
                     bytesRule(text->text.size(), static_cast<std::size_t>(Handoff::maxText))};
    }
    return std::nullopt;
  }
  // Link and text have returned by now, so the variant holds a File; a new alternative would need
  // its own branch above, or std::get would throw here.
  const auto& file = std::get<OutboxRequest::File>(item.value);
  // file names an entry in the outbox folder and must be a safe name; the display name below is
  // free text and is bounded only in length.
  if (!OutboxRequest::safeName(file.file)) {
    return Problem{position, "file", "is not a safe name for the outbox"};
  }
  if (file.name.empty()) return Problem{position, "name", "is empty"};
  if (file.name.size() > maxFileNameBytes) {
    return Problem{position, "name", bytesRule(file.name.size(), maxFileNameBytes)};
  }
  return std::nullopt;
}

// Throws DecodeFailure on a bad item, so it must run inside the try block of decode.
OutboxRequest::Item decodeItem(const json::Json& value, const std::string& path) {
  const json::Json& o = json::object(value, path);
  // Adds up which of the three case keys are present: an item with both "link" and "text" gives 2,
  // one with none of them gives 0, and both are refused.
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
    return OutboxRequest::Item::text(
        json::string(json::required(t, "_0", p), json::member(p, "_0")));
  }
  // The count above leaves "file" as the one case key present, so at() finds it.
  std::string p = json::member(path, "file");
  const json::Json& f = json::object(o.at("file"), p);
  return OutboxRequest::Item::file(
      json::string(json::required(f, "file", p), json::member(p, "file")),
      json::string(json::required(f, "name", p), json::member(p, "name")));
}

// The mirror of decodeItem: the keys, "_0" included, must match the ones read there, or requests
// written here no longer decode.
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

// No slash can pass, and the ban on a leading dot rules out "." and "..", so a safe name stays
// within its folder. It also keeps ids apart from the dotted transient names of OutboxNames.
bool OutboxRequest::safeName(std::string_view name) {
  if (name.empty() || name.size() > maxNameBytes || name.front() == '.') return false;
  for (char c : name) {
    // Plain ranges in place of isalnum, which depends on the locale and is undefined for negative
    // char values.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Each of the seven items at its largest (a text of maxText bytes), every byte escaped
// as \u00XX, with room for the keys, the id and the numbers.
const std::int64_t OutboxRequest::maxEncodedBytes =
    static_cast<std::int64_t>(maxItems) * (6 * Handoff::maxText + 64) + 6 * maxNameBytes + 256;

// The order decides which rule is reported: with six files of which one has an empty name, the
// empty name is named and not the number of files.
std::optional<OutboxRequest::Problem> OutboxRequest::problem() const {
  if (v != 1) return Problem{std::nullopt, "v", "is " + std::to_string(v) + "; only 1 is known"};
  if (!safeName(id)) return Problem{std::nullopt, "id", "is not a safe name for the outbox"};
  if (items.empty()) return Problem{std::nullopt, "items", "has no item"};
  // Comes before the loop, so an overlong list is refused without looking at its items.
  if (items.size() > maxItems) {
    return Problem{
        std::nullopt, "items",
        "has " + std::to_string(items.size()) + " items; at most " + std::to_string(maxItems)};
  }
  std::int64_t files = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto p = itemProblem(items[i], i)) return p;
    if (std::holds_alternative<File>(items[i].value)) ++files;
  }
  // Six files fit within the seven items allowed, so the number of files needs its own test.
  if (files > Handoff::maxFiles) {
    return Problem{
        std::nullopt, "items",
        "has " + std::to_string(files) + " files; at most " + std::to_string(Handoff::maxFiles)};
  }
  return std::nullopt;
}

std::optional<OutboxRequest> OutboxRequest::validated() const {
  if (problem()) return std::nullopt;
  return *this;
}

// Accepts well-formed requests that break the rules: an empty "items" array or a "v" of 2 decodes
// and is only caught by problem.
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
    std::size_t i = 0;
    for (const json::Json& item : list) {
      // A bad item throws out of the loop, so no request is returned with only some of its items.
      r.items.push_back(decodeItem(item, "items[" + std::to_string(i++) + "]"));
    }
    return r;
  } catch (const json::DecodeFailure& f) {
    return f.error;
  }
}

// Does not check the request, so an invalid one is encoded as it stands.
std::string OutboxRequest::encode() const {
  json::OrderedJson list = json::OrderedJson::array();
  for (const Item& item : items) list.push_back(encodeItem(item));
  json::OrderedJson o{{"v", v}, {"id", id}, {"createdAt", createdAt}};
  if (recipient) o["recipient"] = *recipient;
  // Added last so that "items" follows the optional "recipient"; an absent recipient, meaning all
  // devices, leaves its key out.
  o["items"] = std::move(list);
  return json::dump(o);
}

}  // namespace quelt
