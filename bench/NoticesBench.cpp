// Wording mirrored notices from real notification texts, and ordering device lists.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QueltShared/devices/TargetOrder.h"
#include "QueltShared/notices/MirrorNotice.h"

namespace {

// Times two unrelated jobs: wording notices from a message corpus that is loaded once, and
// ordering made-up device lists. Inputs are prepared before each timed loop, so only the library
// calls are measured. The device lists are computed from the index without randomness, which makes
// runs repeatable.
struct Message {
  std::string title;
  std::string text;
};

const std::vector<Message>& messages() {
  static const std::vector<Message> all = [] {
    std::vector<Message> out;
    std::ifstream in(std::string(QUELT_CORPUS_DIR) + "/otp/messages.jsonl");
    for (std::string line; std::getline(in, line);) {
      // With exceptions turned off, a malformed line gives a discarded value, which is not an
      // object and is therefore skipped. Missing fields become empty texts.
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object()) out.push_back({j.value("title", ""), j.value("text", "")});
    }
    return out;
  }();
  return all;
}

void BM_MirrorNoticeBody(benchmark::State& state) {
  const auto& all = messages();
  std::size_t bytes = 0;
  // Counts each title and text once per pass, although the title goes into both calls below.
  for (const auto& m : all) bytes += m.title.size() + m.text.size();
  for (auto _ : state) {
    for (const auto& m : all) {
      benchmark::DoNotOptimize(quelt::MirrorNotice::title(m.title, "Messages"));
      benchmark::DoNotOptimize(
          quelt::MirrorNotice::body(m.title, m.text, {}, std::string("ok"), true, true));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["messages"] = static_cast<double>(all.size());
}
BENCHMARK(BM_MirrorNoticeBody);

void BM_MirrorNoticeActionsCategory(benchmark::State& state) {
  // Built once outside the loop, so creating the strings does not count towards the measured time.
  std::vector<quelt::MirrorNotice::Action> actions = {{"reply", "Reply", true},
                                                      {"mark_read", "Mark as read", false},
                                                      {"archive", "Archive", false}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(quelt::MirrorNotice::actionsCategory(false, actions));
  }
}
BENCHMARK(BM_MirrorNoticeActionsCategory);

struct Device {
  std::string id;
  std::string name;
};

// Makes `n` devices with distinct ids in scrambled order for the sizes used here: 7919 shares no
// factor with 8 or 1000. With n = 8 the ids run 0, 7, 6, 5 and so on. Names repeat every 104
// devices (8 names times 13 numbers), so the long list also holds equal names.
std::vector<Device> devices(std::size_t n) {
  // Mixed case, accents and the "STRASSE" and "straße" pair keep the name ordering from seeing
  // plain ASCII alone.
  const char* names[] = {"Pixel",       "\u00c9milie\u2019s tablet",
                         "work laptop", "Anna",
                         "STRASSE",     "stra\u00dfe",
                         "Zo\u00eb",    "phone"};
  std::vector<Device> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({"dev-" + std::to_string(i * 7919 % n),
                   std::string(names[i % 8]) + " " + std::to_string(i % 13)});
  }
  return out;
}

void BM_TargetOrder(benchmark::State& state) {
  auto items = devices(static_cast<std::size_t>(state.range(0)));
  std::map<std::string, std::int64_t> used;
  // Only every third device gets a last-used value; the others have no entry. For 8 devices those
  // are indexes 0, 3 and 6. In the long list values repeat, as indexes 0 and 51 both get 0.
  for (std::size_t i = 0; i < items.size(); i += 3)
    used[items[i].id] = static_cast<std::int64_t>(i % 17);
  const quelt::TargetSort sort =
      state.range(1) ? quelt::TargetSort::name : quelt::TargetSort::recent;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quelt::TargetOrder::order(
        items, sort, used, items.front().id, [](const Device& d) { return d.id; },
        [](const Device& d) { return d.name; }));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * items.size()));
}
// Runs all four combinations: 8 and 1000 devices, each by recent use (0) and by name (1).
BENCHMARK(BM_TargetOrder)->ArgNames({"devices", "byName"})->ArgsProduct({{8, 1000}, {0, 1}});

}  // namespace
