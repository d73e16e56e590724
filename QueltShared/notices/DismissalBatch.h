// The mirrored notices the user dismissed on this desktop since the last send, gathered per
// source (the phone a notice came from) so each phone gets one message with its keys.
// Sources and keys keep the order in which they first arrived and never repeat; texts are
// compared under canonical equivalence. A plain value; its owner serialises add and drain.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quelt {

class DismissalBatch {
 public:
  // What a drain hands out for one source.
  struct Group {
    std::string source;
    std::vector<std::string> keys;  // first-arrival order, no repeats
    bool operator==(const Group&) const = default;
  };

  DismissalBatch() = default;

  // True when nothing was added since creation or the last drain.
  [[nodiscard]] bool isEmpty() const { return order_.empty(); }
  // Records one dismissal; a key already held for its source changes nothing.
  //   add("A", "k1"); add("A", "k1");  // A holds k1 once
  void add(const std::string& source, const std::string& key);
  // Everything collected, one group per source in first-arrival order; leaves the batch
  // empty. An empty batch drains to an empty list.
  [[nodiscard]] std::vector<Group> drain();

  // The sources in first-arrival order.
  [[nodiscard]] const std::vector<std::string>& order() const { return order_; }
  // Every source's keys, keyed by the source as it first arrived.
  [[nodiscard]] std::map<std::string, std::vector<std::string>> keys() const;

  bool operator==(const DismissalBatch& other) const;

 private:
  struct Entry {
    std::vector<std::string> keys;
    std::set<std::string> seen;  // NFC forms of keys
  };
  std::vector<std::string> order_;
  std::vector<Entry> entries_;                // parallel to order_
  std::map<std::string, std::size_t> index_;  // NFC form of a source -> position in order_
};

}  // namespace quelt
