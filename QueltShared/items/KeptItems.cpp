/*
 * Maintains a short list of kept identifiers and decides which received items are saved
 * automatically. A list is read with load, changed through keep and forget, and reaches the
 * defaults again only when save is called. Identifiers are compared by canonical equality, not
 * byte by byte, and lookups in this code have to do the same or one item could be kept twice.
 */
#include "QueltShared/items/KeptItems.h"

#include <algorithm>

#include "platform/Text.h"

namespace quelt {
namespace {

bool contains(const std::vector<std::string>& ids, std::string_view id) {
  return std::any_of(ids.begin(), ids.end(),
                     [&](const std::string& e) { return text::equal(e, id); });
}

}  // namespace

std::string KeptItems::fullMessage() {
  return std::to_string(maxKept) + " kept already. Click Done on one to keep this.";
}

KeptItems::KeptItems(const std::vector<std::string>& given) {
  for (const std::string& id : given) {
    // Skipped entries do not use up a place: the limit counts what was taken, not what was read.
    if (ids.size() >= maxKept) break;
    if (id.empty() || contains(ids, id)) continue;
    ids.push_back(id);
  }
}

bool KeptItems::isKept(std::string_view id) const {
  return contains(ids, id);
}

KeptItems::Result KeptItems::keep(const std::string& id) {
  if (contains(ids, id)) return Result::alreadyKept;
  if (ids.size() >= maxKept) return Result::full;
  ids.push_back(id);
  return Result::kept;
}

bool KeptItems::forget(std::string_view id) {
  auto it = std::find_if(ids.begin(), ids.end(),
                         [&](const std::string& e) { return text::equal(e, id); });
  if (it == ids.end()) return false;
  ids.erase(it);
  return true;
}

std::vector<std::string> KeptItems::notShowing(const std::set<std::string>& showing) const {
  // A set compares bytes, so both sides are brought to NFC first to agree with text::equal. The
  // identifiers returned keep their stored spelling.
  std::set<std::string> shown;
  for (const std::string& s : showing) shown.insert(text::nfc(s));
  std::vector<std::string> out;
  for (const std::string& id : ids) {
    if (!shown.count(text::nfc(id))) out.push_back(id);
  }
  return out;
}

KeptItems KeptItems::load(const platform::Defaults& defaults) {
  auto stored = defaults.array(std::string(key));
  if (!stored) return {};
  std::vector<std::string> texts;
  texts.reserve(stored->size());
  for (const platform::Value& v : *stored) {
    const std::string* s = v.as<std::string>();
    // One element that is not a text discards the whole list, not just that element.
    if (!s) return {};
    texts.push_back(*s);
  }
  // The constructor drops empty and repeated identifiers and cuts the list at the limit.
  return KeptItems(texts);
}

void KeptItems::save(platform::Defaults& defaults) const {
  if (ids.empty()) {
    defaults.remove(std::string(key));
    return;
  }
  platform::Array stored;
  stored.reserve(ids.size());
  for (const std::string& id : ids) stored.emplace_back(id);
  defaults.set(std::string(key), std::move(stored));
}

std::string_view name(KeptItems::Result result) {
  switch (result) {
    case KeptItems::Result::kept:
      return "kept";
    case KeptItems::Result::alreadyKept:
      return "alreadyKept";
    case KeptItems::Result::full:
      return "full";
  }
  // Reached only by a value outside the enumerators.
  return "kept";
}

namespace AutoSave {

bool saves(bool on, std::int64_t since, std::string_view kind, std::string_view sender,
           const std::optional<std::string>& recipient, const std::optional<std::string>& me,
           bool unsupported, bool deleted, std::int64_t receivedAt) {
  // This test and the next one must come first, because the comparisons below dereference both
  // optionals.
  if (!me || !on) return false;
  if (kind != "file" || !recipient) return false;
  if (!text::equal(*recipient, *me)) return false;
  if (text::equal(sender, *me)) return false;
  if (unsupported) return false;
  if (receivedAt < since) return false;
  return !deleted;
}

}  // namespace AutoSave

}  // namespace quelt
