#!/bin/sh
# Link finding and page parsing, quelt against general-purpose peers, over the same
# corpus inputs, each side in its own process. Prints both throughputs and the ratio.
#   bench/peers/links/run.sh [BUILD_DIR]     (default: build/default)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build=$(cd "${1:-$root/build/default}" && pwd)
corpus=$(cd "$root/../shared/corpus" && pwd)

cd "$here"
if [ ! -d node_modules ]; then
  if [ -f package-lock.json ]; then npm ci --no-audit --no-fund --silent; else npm install --no-audit --no-fund --silent; fi
fi

ours=$(mktemp)
trap 'rm -f "$ours"' EXIT
"$build/bench/bench_links" --benchmark_filter='BM_(LinksCorpus|ParseCorpus)/real_time$' \
  --benchmark_min_time="${QUELT_MIN_TIME:-2}" --benchmark_format=json >"$ours" 2>/dev/null
linkify=$(node peers.js links "$corpus")
ogs=$(node peers.js parse "$corpus")

node - "$ours" "$linkify" "$ogs" <<'JS'
const fs = require('fs');
const [oursFile, linkify, ogs] = process.argv.slice(2);
const ours = JSON.parse(fs.readFileSync(oursFile, 'utf8')).benchmarks;
const rate = (name) => ours.find((b) => b.name === name).bytes_per_second;
// Both sides measure wall-clock time.
const mb = (x) => (x / 1e6).toFixed(1).padStart(8) + ' MB/s';
const rows = [
  ['links(in:)', rate('BM_LinksCorpus/real_time'), 'linkify-it', JSON.parse(linkify).bytes_per_second],
  ['PageMeta.parse', rate('BM_ParseCorpus/real_time'), 'open-graph-scraper', JSON.parse(ogs).bytes_per_second],
];
for (const [what, q, peer, p] of rows) {
  console.log(`${what.padEnd(15)} quelt ${mb(q)}   ${peer.padEnd(18)} ${mb(p)}   ratio ${(q / p).toFixed(1)}x`);
}
JS
