// Throughput of an npm one-time code detector over the same messages, measured inside
// this process: many passes over the corpus after a warm-up, then long bodies.
'use strict';
const fs = require('fs');
const path = require('path');
const { extractOTPFromEmail } = require('@onedaydevelopers/otp-detector');

const corpusFile = process.argv[2];
const minSeconds = Number(process.argv[3] || 1);
const messages = fs.readFileSync(corpusFile, 'utf8').split('\n').filter(Boolean).map(JSON.parse);

function measure(run, units) {
  for (let i = 0; i < 3; i++) run();  // warm-up: let the JIT settle
  let passes = 0;
  const start = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  let elapsed = 0;
  do {
    run();
    passes++;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  } while (elapsed < minSeconds);
  const cpu = process.cpuUsage(cpuStart);
  const cpuSeconds = (cpu.user + cpu.system) / 1e6;
  return { nsPerUnit: (elapsed * 1e9) / (passes * units), cpuNsPerUnit: (cpuSeconds * 1e9) / (passes * units), passes };
}

let found = 0;
const corpus = measure(() => {
  found = 0;
  for (const m of messages) if (extractOTPFromEmail({ subject: m.title, text: m.text })) found++;
}, messages.length);
console.log(JSON.stringify({
  peer: '@onedaydevelopers/otp-detector', messages: messages.length, with_code: found,
  ns_per_message: corpus.nsPerUnit, cpu_ns_per_message: corpus.cpuNsPerUnit,
  messages_per_second: 1e9 / corpus.nsPerUnit, cpu_messages_per_second: 1e9 / corpus.cpuNsPerUnit,
}));

for (const size of [1024, 10240, 102400]) {
  let text = '';
  while (text.length < size) for (const m of messages) { text += m.text + '\n'; if (text.length >= size) break; }
  text = text.slice(0, size);
  const r = measure(() => extractOTPFromEmail({ subject: '', text }), 1);
  console.log(JSON.stringify({ peer_body_bytes: size, us_per_body: r.nsPerUnit / 1000, cpu_us_per_body: r.cpuNsPerUnit / 1000 }));
}
