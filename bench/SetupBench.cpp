// Reading stored shortcuts, splitting display texts into key caps, and checking e-mail
// addresses typed into the invite form.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "QueltShared/preferences/Shortcut.h"
#include "QueltShared/setup/SetupCopy.h"

namespace {

void BM_ShortcutDecode(benchmark::State& state) {
  // Encoding happens once, outside the loop, so only decode is timed. The same string's size then
  // gives the bytes handled per iteration.
  const std::string stored = quelt::Shortcut{96, 0x1b00, "F5"}.encode();
  for (auto _ : state) benchmark::DoNotOptimize(quelt::Shortcut::decode(stored));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stored.size()));
}
BENCHMARK(BM_ShortcutDecode);

void BM_SavedShortcut(benchmark::State& state) {
  quelt::platform::MemoryDefaults defaults;
  // Saved before the timing starts, so each iteration reads back a shortcut that is already in the
  // store.
  quelt::Shortcut::save(quelt::Shortcut{40, 0x1100, "K"}, quelt::ShortcutAction::openPanel,
                        defaults);
  for (auto _ : state) {
    benchmark::DoNotOptimize(quelt::Shortcut::saved(quelt::ShortcutAction::openPanel, defaults));
  }
}
BENCHMARK(BM_SavedShortcut);

void BM_Keycaps(benchmark::State& state) {
  const std::vector<std::string> displays = {"⌃⌥⇧⌘V", "⌘F10", "⌥⌘Space", "⌘ ⇧ K"};
  for (auto _ : state) {
    for (const auto& d : displays) benchmark::DoNotOptimize(quelt::keycaps(d));
  }
  // One iteration splits all four texts, so 1000 iterations count as 4000 items and the rate is
  // per text.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * displays.size()));
}
BENCHMARK(BM_Keycaps);

void BM_IsEmail(benchmark::State& state) {
  // The inputs differ in shape: outer whitespace with a plus tag, two dots in a row, no at sign,
  // and non-ASCII letters.
  const std::vector<std::string> inputs = {"  first.last+tag@mail.example.org\n", "a@b..c",
                                           "no at sign", "ü@例え.テスト"};
  for (auto _ : state) {
    for (const auto& i : inputs) benchmark::DoNotOptimize(quelt::SetupCopy::isEmail(i));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}
BENCHMARK(BM_IsEmail);

}  // namespace
