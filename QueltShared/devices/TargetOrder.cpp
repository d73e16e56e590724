/*
 * Supplies the comparison behind TargetOrder::order and keeps the send times it can sort by.
 * sentTo writes a time under a device's identifier and used reads the times back; for the recent
 * sort, order merges them with normalisedTimes and then compares keys with before. Nothing is
 * cached: each call goes to the store.
 */
#include "QueltShared/devices/TargetOrder.h"

namespace quelt {

namespace TargetOrder::detail {

std::map<std::string, std::int64_t> normalisedTimes(
    const std::map<std::string, std::int64_t>& used) {
  std::map<std::string, std::int64_t> out;
  for (const auto& [id, at] : used) {
    // Two spellings of one identifier meet on the same NFC key, so times 5 and 9 leave 9.
    auto [it, isNew] = out.try_emplace(text::nfc(id), at);
    if (!isNew) it->second = std::max(it->second, at);
  }
  return out;
}

bool before(const Keys& a, std::size_t ia, const Keys& b, std::size_t ib, TargetSort sort) {
  if (sort == TargetSort::recent) {
    if (a.time != b.time) return a.time > b.time;
    if (a.isLast != b.isLast) return a.isLast;
    // std::sort is not stable, so the input positions settle full ties; an item compared with
    // itself gives false, as a strict ordering needs.
    return ia < ib;
  }
  // NFC UTF-8 in byte order is NFC scalar order.
  if (a.name != b.name) return a.name < b.name;
  if (a.id != b.id) return a.id < b.id;
  return ia < ib;
}

}  // namespace TargetOrder::detail

TargetSort TargetOrderStore::sort() const {
  return TargetSort::saved(defaults);
}

void TargetOrderStore::setSort(TargetSort sort) {
  TargetSort::save(sort, defaults);
}

std::map<std::string, std::int64_t> TargetOrderStore::used() const {
  std::map<std::string, std::int64_t> out;
  auto stored = defaults.dictionary(std::string(usedKey));
  if (!stored) return out;
  for (const auto& [id, value] : *stored) {
    if (const auto* at = value.as<std::int64_t>()) out.emplace(id, *at);
  }
  return out;
}

void TargetOrderStore::sentTo(const std::optional<std::string>& identifier, std::int64_t at) {
  if (!identifier || text::equal(*identifier, TargetOrder::all)) return;
  platform::Dictionary stored =
      defaults.dictionary(std::string(usedKey)).value_or(platform::Dictionary{});
  // One device, one time: drop a canonically equivalent spelling of the same identifier.
  for (auto it = stored.begin(); it != stored.end();) {
    // The exact spelling stays, since the assignment below overwrites it. erase returns the next
    // valid iterator.
    if (it->first != *identifier && text::equal(it->first, *identifier)) {
      it = stored.erase(it);
    } else {
      ++it;
    }
  }
  stored[*identifier] = at;
  defaults.set(std::string(usedKey), std::move(stored));
}

void TargetOrderStore::reset() {
  defaults.remove(std::string(TargetSort::key));
  defaults.remove(std::string(usedKey));
}

}  // namespace quelt
