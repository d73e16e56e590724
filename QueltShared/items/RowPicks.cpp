/*
 * Keeps a set of picked rows, ordered and matched through text::compare, and words the message
 * shown after a deletion.
 */
#include "QueltShared/items/RowPicks.h"

#include "platform/Text.h"

namespace quelt {

bool RowPicks::Order::operator()(const std::string& a, const std::string& b) const {
  return text::compare(a, b) < 0;
}

void RowPicks::toggle(const std::string& id) {
  auto it = ids.find(id);
  if (it != ids.end()) {
    ids.erase(it);
  } else {
    ids.insert(id);
  }
}

std::string RowPicks::deletedMessage(std::int64_t count, bool allCanceled) {
  if (count == 1) return allCanceled ? "Send canceled" : "Deleted";
  return "Deleted " + std::to_string(count) + " forwards";
}

bool RowPicks::operator==(const RowPicks& other) const {
  if (ids.size() != other.ids.size()) return false;
  // With equal sizes, one-way containment proves equality; count looks ids up through Order, so
  // byte-different ids that compare equal still match.
  for (const std::string& id : ids) {
    if (!other.ids.count(id)) return false;
  }
  return true;
}

}  // namespace quelt
