// Script for the page of the window benchmarks: records every call over the
// shell's channel with its times (`window.__kbBench.calls`), and the reply's text
// for the commands named, so a side can be timed or a request replayed.
export const channelProbe = (keepReplies = []) => `
if (!window.__kbBench) {
  const keep = ${JSON.stringify(keepReplies)};
  const ipc = window.webkit.messageHandlers.ipc;
  const post = ipc.postMessage.bind(ipc);
  // The handler's wrapper is held: a collected one comes back without the hook.
  window.__kbBench = { calls: [], ipc };
  ipc.postMessage = (text) => {
    // stamped before the probe's own parse, which is no part of the page's time
    const sent = performance.now();
    const msg = JSON.parse(text);
    const rec = { cmd: msg.cmd, args: msg.args, sent, replied: null, reply: null };
    window.__kbBench.calls.push(rec);
    const end = () => (rec.replied = performance.now());
    return post(text).then(
      (r) => (end(), keep.includes(msg.cmd) && (rec.reply = String(r)), r),
      (e) => (end(), Promise.reject(e)),
    );
  };
}`;
