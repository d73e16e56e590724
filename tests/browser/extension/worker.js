// Asks the native host for the companion app's status once, at start-up, and reports the
// reply (or the browser's error) to the loopback address named in config.json, which the
// test writes beside this file.
(async () => {
  const config = await (await fetch(chrome.runtime.getURL('config.json'))).json();
  const report = { extension: chrome.runtime.id };
  try {
    report.reply = await chrome.runtime.sendNativeMessage(config.host, { v: 1, kind: 'status' });
  } catch (e) {
    report.error = String((e && e.message) || e);
  }
  await fetch(`http://127.0.0.1:${config.port}/report`, {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain' },
    body: JSON.stringify(report),
  });
})();
