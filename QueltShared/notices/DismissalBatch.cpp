/*
 * Gathers dismissals per source and hands them over in one sweep. The list of sources and the list
 * of entries grow together and share positions, while the index finds a position from a normalised
 * source. Draining moves the texts out and then clears all three, so they stay in step.
 */
#include "QueltShared/notices/DismissalBatch.h"

#include "platform/Text.h"

namespace quelt {

void DismissalBatch::add(const std::string& source, const std::string& key) {
  // NFC forms make canonically equivalent texts one source and one key, in O(log n).
  auto [at, isNew] = index_.try_emplace(text::nfc(source), order_.size());
  // The size was read before this push, so the stored index is the position the new source now
  // takes.
  if (isNew) {
    order_.push_back(source);
    entries_.emplace_back();
  }
  Entry& entry = entries_[at->second];
  // The set decides whether the key is new; the list keeps its first spelling.
  if (entry.seen.insert(text::nfc(key)).second) entry.keys.push_back(key);
}

std::vector<DismissalBatch::Group> DismissalBatch::drain() {
  std::vector<Group> groups;
  groups.reserve(order_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) {
    groups.push_back(Group{std::move(order_[i]), std::move(entries_[i].keys)});
  }
  order_.clear();
  entries_.clear();
  index_.clear();
  return groups;
}

std::map<std::string, std::vector<std::string>> DismissalBatch::keys() const {
  std::map<std::string, std::vector<std::string>> out;
  for (std::size_t i = 0; i < order_.size(); ++i) out.emplace(order_[i], entries_[i].keys);
  return out;
}

// Order counts: the same sources or keys in another sequence compare unequal.
bool DismissalBatch::operator==(const DismissalBatch& other) const {
  if (order_.size() != other.order_.size()) return false;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (!text::equal(order_[i], other.order_[i])) return false;
    const auto& a = entries_[i].keys;
    const auto& b = other.entries_[i].keys;
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (!text::equal(a[k], b[k])) return false;
    }
  }
  return true;
}

}  // namespace quelt
