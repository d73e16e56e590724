#!/bin/sh
# Side by side: the npm detector and our finder over the same corpus, each measured in
# its own process on one core, and the throughput ratio.
#   bench/peers/codes/run.sh [path/to/bench_one_time_code] [seconds per measurement]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
bench=$(realpath "${1:-$root/build/default/bench/bench_one_time_code}")
seconds=${2:-1}
corpus=$root/../shared/corpus/otp/messages.jsonl

cd "$here"
# No lock file is kept: it would name the registry it resolved from.
npm install --no-package-lock --no-audit --no-fund --silent

peer=$(taskset -c 0 node peer.js "$corpus" "$seconds")
echo "$peer"
ours=$(taskset -c 0 "$bench" --benchmark_min_time="$seconds" --benchmark_format=json 2>/dev/null)
PEER="$peer" OURS="$ours" node -e '
const peer = JSON.parse(process.env.PEER.split("\n")[0]);
const ours = JSON.parse(process.env.OURS).benchmarks;
const corpus = ours.find(b => b.name === "Corpus");
const wallNs = corpus.real_time * 1000 / corpus.messages, cpuNs = corpus.cpu_time * 1000 / corpus.messages;
console.log(JSON.stringify({ ours: "OneTimeCode.find", messages: corpus.messages, with_code: corpus.with_code,
  ns_per_message: wallNs, cpu_ns_per_message: cpuNs, messages_per_second: 1e9 / wallNs, cpu_messages_per_second: 1e9 / cpuNs }));
for (const b of ours.filter(b => b.name.startsWith("LongBody/")))
  console.log(JSON.stringify({ ours_body_bytes: Number(b.name.split("/")[1]), us_per_body: b.real_time, cpu_us_per_body: b.cpu_time }));
console.log("throughput ratio, ours / peer: wall " + (peer.ns_per_message / wallNs).toFixed(2) +
            ", cpu " + (peer.cpu_ns_per_message / cpuNs).toFixed(2));
'
