// The code finder over real notifications: time per message and throughput over the
// whole corpus, and the cost of 1 KB, 10 KB and 100 KB bodies built from the same
// messages (which should grow linearly with the length).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "QueltShared/codes/OneTimeCode.h"

namespace {

// Runs the code finder over the message corpus in two ways: message by message, and on single long
// bodies glued together from the same texts. Both draw on one static list that is loaded on first
// use, before the timed loops start. Custom counters turn the totals into time per message and
// time per byte.
struct Message {
  std::string title, text;
};

const std::vector<Message>& corpus() {
  static const std::vector<Message> messages = [] {
    std::vector<Message> out;
    std::ifstream in(std::string(QUELT_CORPUS_DIR) + "/otp/messages.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line);
      out.push_back({j["title"], j["text"]});
    }
    // An empty corpus would leave the per-message figures without meaning, so the run ends with a
    // failure status instead.
    if (out.empty()) {
      std::cerr << "no messages in " << QUELT_CORPUS_DIR << "/otp/messages.jsonl\n";
      std::exit(1);
    }
    return out;
  }();
  return messages;
}

void Corpus(benchmark::State& state) {
  const auto& messages = corpus();
  std::size_t bytes = 0;
  for (const auto& m : messages) bytes += m.title.size() + m.text.size();
  std::size_t found = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter shows the hits of one pass, however many iterations ran.
    found = 0;
    for (const auto& m : messages) {
      auto code = quelt::OneTimeCode::find(m.title, m.text);
      found += code.has_value();
      benchmark::DoNotOptimize(code);
    }
  }
  const auto n = static_cast<double>(messages.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["messages"] = n;
  state.counters["with_code"] = static_cast<double>(found);
  // The rate flag multiplies by the iterations and divides by the elapsed time; kInvert turns that
  // into time per message, and 1e-9 scales it to nanoseconds. For 1000 messages at 2 ms a pass:
  // 1e-6 / 0.002 = 0.0005, inverted 2000 ns.
  state.counters["ns_per_message"] = benchmark::Counter(
      n * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(Corpus)->Unit(benchmark::kMicrosecond);

// Corpus texts one per line, repeated until the body reaches the wanted size.
std::string body(std::size_t size) {
  std::string out;
  while (out.size() < size) {
    for (const auto& m : corpus()) {
      out += m.text;
      out += '\n';
      if (out.size() >= size) break;
    }
  }
  out.resize(size);
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  return out;
}

void LongBody(benchmark::State& state) {
  const std::string text = body(static_cast<std::size_t>(state.range(0)));
  // The empty title leaves the body as the only input that varies.
  for (auto _ : state) benchmark::DoNotOptimize(quelt::OneTimeCode::find("", text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // Same inverted rate as in Corpus, per byte of the actual body length. If it stays flat from 1
  // KB to 100 KB, the cost is linear.
  state.counters["ns_per_byte"] = benchmark::Counter(
      static_cast<double>(text.size()) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(LongBody)->Arg(1 << 10)->Arg(10 << 10)->Arg(100 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace
