// Throughput of the peer libraries over the same corpus inputs the C++ benchmark reads.
//   node peers.js links CORPUS_DIR   -> {"bytes_per_second": …, "items": …}
//   node peers.js parse CORPUS_DIR
'use strict';
const fs = require('fs');
const path = require('path');

const [mode, corpus] = process.argv.slice(2);
const minSeconds = Number(process.env.PEER_MIN_SECONDS || 2);

function readIndex(file) {
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

// Runs `pass` until at least minSeconds have gone by, after one warm-up pass when the
// passes are short enough for that to matter.
async function measure(pass, bytes, warmUp) {
  if (warmUp) await pass();
  let passes = 0;
  const start = process.hrtime.bigint();
  let seconds = 0;
  do {
    await pass();
    passes += 1;
    seconds = Number(process.hrtime.bigint() - start) / 1e9;
  } while (seconds < minSeconds);
  return { bytes_per_second: (bytes * passes) / seconds, passes, seconds };
}

async function main() {
  if (mode === 'links') {
    const { LinkifyIt } = await import('linkify-it');
    const linkify = new LinkifyIt();
    const texts = readIndex(path.join(corpus, 'links', 'texts.jsonl')).map((e) => e.text);
    const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t, 'utf8'), 0);
    let found = 0;
    const result = await measure(() => {
      found = 0;
      for (const t of texts) {
        const m = linkify.match(t);
        if (m) found += m.length;
      }
    }, bytes);
    console.log(JSON.stringify({ ...result, items: texts.length, found }));
  } else if (mode === 'parse') {
    const ogs = (await import('open-graph-scraper')).default;
    const pages = readIndex(path.join(corpus, 'html', 'index.jsonl')).map((e) =>
      fs.readFileSync(path.join(corpus, 'html', e.file), 'utf8'));
    const bytes = pages.reduce((n, p) => n + Buffer.byteLength(p, 'utf8'), 0);
    let titled = 0;
    const result = await measure(async () => {
      titled = 0;
      for (const html of pages) {
        try {
          const { result } = await ogs({ html });
          if (result && result.ogTitle) titled += 1;
        } catch (e) {
          // A page the scraper rejects still cost its time.
        }
      }
    }, bytes, false);
    console.log(JSON.stringify({ ...result, items: pages.length, titled }));
  } else {
    console.error('usage: node peers.js links|parse CORPUS_DIR');
    process.exit(2);
  }
}

main();
