"""Events from a flooding agent to the page: the stand-in agent (QUORVAN_SIM_FLOOD=1) writes
numbered events stamped with the wall clock at a set rate; a listener in the page counts them and
takes each one's delay (the page's Date.now() against the stamp)."""

FLOOD_JS = r"""
const done = arguments[arguments.length - 1];
const rate = arguments[0], count = arguments[1], quietMs = arguments[2];
const q = window.__QUORVAN__;
const delays = new Float64Array(count);
let got = 0, first = 0, last = 0, previous = -1, disorder = 0, settled = false, unlisten = null;
let lastGot = 0, quietSince = performance.now();
function finish(reason) {
  if (settled) return;
  settled = true;
  clearInterval(watch);
  if (unlisten) unlisten();
  const n = Math.min(got, count);
  const sorted = Array.from(delays.subarray(0, n)).sort((a, b) => a - b);
  const at = (p) => (n ? sorted[Math.min(n - 1, Math.ceil(p * n) - 1)] : null);
  done({ rate, count, received: got, disorder, reason, elapsed_ms: last - first,
         per_s: got > 1 ? ((got - 1) * 1000) / (last - first) : 0,
         p50_ms: at(0.5), p99_ms: at(0.99), max_ms: n ? sorted[n - 1] : null });
}
function onEvent(p) {
  if (!p || p.event !== "sim.flood") return;
  const now = performance.now();
  if (got === 0) first = now;
  last = now;
  if (got < count) delays[got] = Date.now() - p.t;
  got++;
  if (p.n <= previous) disorder++;
  previous = p.n;
  if (got >= count) finish("all");
}
const watch = setInterval(() => {
  if (got !== lastGot) { lastGot = got; quietSince = performance.now(); }
  else if (performance.now() - quietSince > quietMs) finish("quiet");
}, 200);
q.event.listen("agent-event", onEvent)
  .then((u) => { unlisten = u; return q.core.invoke("agent_request", { cmd: "sim.flood", args: { rate, count } }); })
  .catch((e) => { if (!settled) { settled = true; clearInterval(watch); done({ error: String(e) }); } });
"""


def flood(driver, plans, quiet_ms=3000):
    """Runs each (rate, count) of `plans` in the page of `driver`; answers one result each:
    received, per_s (from the first to the last event seen), p50/p99/max delay in ms."""
    results = []
    for rate, count in plans:
        result = driver.web.execute_async_script(FLOOD_JS, rate, count, quiet_ms)
        results.append(result)
    return results
