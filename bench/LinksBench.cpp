// Throughput of the link finder, the page parser, text cleaning and reflow over the
// saved corpora, and the parser's cost against page size for real and hostile pages
// (many unclosed "<script", "<style", "<!--" and "<title" openings): the fitted
// complexity must come out linear.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "QueltShared/links/LicenceText.h"
#include "QueltShared/links/Linkify.h"
#include "QueltShared/links/PageMeta.h"
#include "platform/Url.h"

namespace {

using quelt::platform::Url;

// Loads saved pages, link texts and licences from the corpus directory, then times the finder, the
// parser and the text functions on them. Each corpus sits in a function static that is filled on
// first use and shared by later runs. The benchmarks touch their corpus before the timed loop, so
// disk reads and JSON parsing are not measured. The size-dependent runs build one page per run
// from a page maker and report its length for the complexity fit.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Reads one JSON value per line and skips empty lines. A malformed line throws, so a damaged index
// stops the run instead of quietly shrinking the corpus.
std::vector<nlohmann::json> readIndex(const std::string& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

struct Page {
  std::string html;
  Url url;
};

// Pairs each saved page with the address listed for it in the index, since the parser takes both.
// The index must name a parsable URL for each entry, because the result is dereferenced unchecked.
const std::vector<Page>& pages() {
  static const std::vector<Page> all = [] {
    std::vector<Page> out;
    const std::string dir = std::string(QUELT_CORPUS_DIR) + "/html/";
    for (const auto& entry : readIndex(dir + "index.jsonl")) {
      out.push_back({readFile(dir + entry.at("file").get<std::string>()),
                     *Url::parse(entry.at("url").get<std::string>())});
    }
    return out;
  }();
  return all;
}

const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (const auto& entry : readIndex(std::string(QUELT_CORPUS_DIR) + "/links/texts.jsonl")) {
      out.push_back(entry.at("text"));
    }
    return out;
  }();
  return all;
}

void BM_LinksCorpus(benchmark::State& state) {
  std::size_t bytes = 0;
  // Sums the input of one pass, and by calling texts() here also loads the corpus before timing
  // starts.
  for (const auto& t : texts()) bytes += t.size();
  for (auto _ : state) {
    // One iteration is a pass over the whole corpus, so the reported time is per corpus, not per
    // text. DoNotOptimize keeps the compiler from dropping the unused result.
    for (const auto& t : texts()) benchmark::DoNotOptimize(quelt::Linkify::links(t));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["texts"] = static_cast<double>(texts().size());
}
// UseRealTime bases the throughput on wall-clock time instead of CPU time.
BENCHMARK(BM_LinksCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseCorpus(benchmark::State& state) {
  std::size_t bytes = 0;
  for (const auto& p : pages()) bytes += p.html.size();
  for (auto _ : state) {
    for (const auto& p : pages()) benchmark::DoNotOptimize(quelt::PageMeta::parse(p.html, p.url));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // Shows the corpus size beside the timing; results compare fairly only when they ran over the
  // same pages.
  state.counters["pages"] = static_cast<double>(pages().size());
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond)->UseRealTime();

// Real pages glued together up to the size asked for.
std::string realPage(std::size_t size) {
  std::string out;
  // The modulo starts again at the first page once all have been used, so a small corpus can still
  // fill 10 MB.
  for (std::size_t i = 0; out.size() < size; ++i) out += pages()[i % pages().size()].html;
  // The last page usually overshoots. Cutting to exactly `size` keeps the input equal to the N
  // used in the complexity fit, even if the cut lands inside a tag.
  out.resize(size);
  return out;
}

// Openings that never close, each of which a backtracking search would follow to the end.
std::string hostilePage(std::size_t size) {
  static const std::string unit =
      "<script type=x><style><!-- <title>x<meta name=a content=b>&#x41;&amp;\n";
  // The prefix appears once and the unit repeats after it, so the number of unclosed openings
  // grows in step with the page size.
  std::string out = "<html><head>";
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

// Shared body of the two size runs; `make` builds a page of exactly the requested length, once,
// outside the timed loop.
void parseBySize(benchmark::State& state, std::string (*make)(std::size_t)) {
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string html = make(size);
  const Url url = *Url::parse("https://example.com/a");
  for (auto _ : state) benchmark::DoNotOptimize(quelt::PageMeta::parse(html, url));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  // Complexity() at registration fits the measured times against this N, so it must be set in each
  // run.
  state.SetComplexityN(static_cast<std::int64_t>(size));
}

void BM_ParseRealBySize(benchmark::State& state) {
  parseBySize(state, realPage);
}
void BM_ParseHostileBySize(benchmark::State& state) {
  parseBySize(state, hostilePage);
}
// Sizes a factor of ten apart make the growth easy to read: linear cost takes about ten times
// longer per step. Complexity() without an argument picks the best-fitting curve itself.
BENCHMARK(BM_ParseRealBySize)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_ParseHostileBySize)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Arg(10'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_TextMetaContents(benchmark::State& state) {
  // Mixes named and numeric character references with runs of spaces, a newline and a tab, so one
  // short input covers both decoding and white space.
  const std::string sample =
      "  The quick &amp; brown &#x1F98A; jumps&nbsp;over\n\t the lazy &lt;dog&gt; &#8212; again  ";
  for (auto _ : state) benchmark::DoNotOptimize(quelt::PageMeta::text(sample));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sample.size()));
}
BENCHMARK(BM_TextMetaContents);

void BM_ReflowCorpus(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count; the
  // static keeps the files from being read again each time.
  static const std::vector<std::string> licences = [] {
    std::vector<std::string> out;
    const std::string dir = std::string(QUELT_CORPUS_DIR) + "/licences/";
    for (const auto& entry : readIndex(dir + "index.jsonl")) {
      out.push_back(readFile(dir + entry.at("file").get<std::string>()));
    }
    return out;
  }();
  std::size_t bytes = 0;
  for (const auto& l : licences) bytes += l.size();
  for (auto _ : state) {
    for (const auto& l : licences) benchmark::DoNotOptimize(quelt::LicenceText::reflow(l));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReflowCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
