// Device names and identifiers come from other devices: order any of them, and the result
// must be a permutation that the comparison agrees is sorted. Also batch dismissals of any
// sources and keys. Input: lines of "id\tname\ttime".
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QueltShared/devices/TargetOrder.h"
#include "QueltShared/notices/DismissalBatch.h"
#include "platform/Text.h"

namespace {

// The position is the item's index in the input. It tells apart items whose id and name are both
// equal.
struct Item {
  std::string id;
  std::string name;
  std::size_t position;
};

void check(bool ok) {
  if (!ok) std::abort();
}

// The result starts with one empty piece, so it is never empty and n separators give n + 1 pieces:
// "a,,b" split at ',' gives "a", "" and "b".
std::vector<std::string> split(std::string_view s, char at) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == at) {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<Item> items;
  std::map<std::string, std::int64_t> used;
  for (const std::string& line : split(input, '\n')) {
    auto fields = split(line, '\t');
    // Short lines are padded with empty fields; fields past the third are kept but not read.
    fields.resize(std::max<std::size_t>(fields.size(), 3));
    items.push_back({fields[0], fields[1], items.size()});
    // The time is the third field's length less two, so "x" gives -1, "xx" gives 0 and "xxx" gives
    // 1. When an id repeats, the last line with a time wins.
    if (!fields[2].empty()) used[fields[0]] = static_cast<std::int64_t>(fields[2].size()) - 2;
  }
  std::optional<std::string> last;
  // Taking the last used id from the middle item means it always names something in the list; with
  // five items it is index 2.
  if (!items.empty()) last = items[items.size() / 2].id;

  for (quelt::TargetSort sort : quelt::TargetSort::allCases) {
    auto out = quelt::TargetOrder::order(
        items, sort, used, last, [](const Item& i) { return i.id; },
        [](const Item& i) { return i.name; });
    check(out.size() == items.size());
    std::vector<bool> seen(items.size(), false);
    for (const Item& i : out) {
      // With the sizes equal, no position seen twice means that no item was lost or doubled.
      check(!seen[i.position]);
      seen[i.position] = true;
    }
    // Sorting the result again by the same rule must not move anything.
    auto again = quelt::TargetOrder::order(
        out, sort, used, last, [](const Item& i) { return i.id; },
        [](const Item& i) { return i.name; });
    // Names compare without case, then ids, then input positions. "Bob" with id "2" therefore
    // comes after "bob" with id "1".
    if (sort == quelt::TargetSort::name) {
      for (std::size_t k = 0; k + 1 < out.size(); ++k) {
        int byName = quelt::text::compare(quelt::text::lowercased(out[k].name),
                                          quelt::text::lowercased(out[k + 1].name));
        check(byName < 0 || (byName == 0 && (quelt::text::compare(out[k].id, out[k + 1].id) < 0 ||
                                             (quelt::text::compare(out[k].id, out[k + 1].id) == 0 &&
                                              out[k].position < out[k + 1].position))));
      }
    }
    // Positions are left out here: items alike in id and name count as the same.
    for (std::size_t k = 0; k < out.size(); ++k) {
      check(again[k].id == out[k].id && again[k].name == out[k].name);
    }
  }

  quelt::DismissalBatch batch;
  for (const Item& i : items) batch.add(i.id, i.name);
  auto groups = batch.drain();
  check(batch.isEmpty());
  std::size_t keys = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    keys += groups[g].keys.size();
    // Each source may head one group only, so all pairs are compared.
    for (std::size_t h = g + 1; h < groups.size(); ++h) {
      check(!quelt::text::equal(groups[g].source, groups[h].source));
    }
  }
  // Repeated pairs may be merged, so there can be fewer keys than items, but some input must leave
  // at least one.
  check(keys <= items.size() && (items.empty() || keys >= 1));
  return 0;
}
