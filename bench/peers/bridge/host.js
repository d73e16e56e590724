#!/usr/bin/env node
// The same job as browser-bridge, written the way a Node.js native-messaging host would be:
// one framed status request in, the companion's status from its file and /proc, one
// framed reply out, then exit.
'use strict';
const fs = require('fs');
const path = require('path');
const nativeMessage = require('chrome-native-messaging');

const appId = process.env.QUELT_APP_ID || 'org.quelt.Quelt';

function statusFile() {
  const xdg = process.env.XDG_DATA_HOME;
  const base = xdg && xdg.startsWith('/') ? xdg : process.env.HOME && path.join(process.env.HOME, '.local/share');
  return base ? path.join(base, appId, 'native-status.json') : null;
}

function companionRunning() {
  try {
    const file = statusFile();
    const s = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (typeof s !== 'object' || s === null || Array.isArray(s)) return null;
    if (typeof s.account_id !== 'string' || typeof s.device_id !== 'string') return null;
    if (typeof s.can_notify !== 'boolean' || !Number.isInteger(s.pid) || s.pid <= 0) return null;
    const proc = fs.readFileSync(`/proc/${s.pid}/status`, 'utf8');
    const state = /^State:\s*(\S)/m.exec(proc);
    const uid = /^Uid:\s*(\d+)/m.exec(proc);
    if (!state || state[1] === 'Z' || state[1] === 'X') return null;
    if (!uid || Number(uid[1]) !== process.getuid()) return null;
    const exe = fs.readlinkSync(`/proc/${s.pid}/exe`).replace(/ \(deleted\)$/, '');
    if (path.basename(exe) !== appId) return null;
    return s;
  } catch (e) {
    return null;
  }
}

const input = new nativeMessage.Input();
const output = new nativeMessage.Output();
const answer = new nativeMessage.Transform(function (msg, push, done) {
  if (msg && typeof msg === 'object' && msg.v === 1 && msg.kind === 'status') {
    const s = companionRunning();
    push(s ? { v: 1, running: true, account_id: s.account_id, device_id: s.device_id,
               can_notify: s.can_notify, phone_notifications: s.phone_notifications === true }
           : { v: 1, running: false });
  }
  done();
  // One request per start: stop reading, as the browser keeps the pipe open.
  process.stdin.unpipe(input);
  process.stdin.destroy();
  answer.end();
});
process.stdin.pipe(input).pipe(answer).pipe(output).pipe(process.stdout);
