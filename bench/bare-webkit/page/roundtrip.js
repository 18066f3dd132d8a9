// The page round trip, shared by the bare program and the measurement of the real program:
// `call(message)` is one page → native call that answers with a promise. Runs `sequential` calls
// one after the other, then bursts of 1,000 and 10,000 calls started at once, and answers the
// elapsed milliseconds of each.
async function quorvanRoundTrip(call, sequential) {
  const out = { sequential: sequential };
  let t = performance.now();
  for (let i = 0; i < sequential; i++) await call(i);
  out.sequential_ms = performance.now() - t;
  for (const size of [1000, 10000]) {
    const calls = new Array(size);
    t = performance.now();
    for (let i = 0; i < size; i++) calls[i] = call(i);
    await Promise.all(calls);
    out["burst_" + size + "_ms"] = performance.now() - t;
  }
  return out;
}
if (typeof window !== "undefined") window.quorvanRoundTrip = quorvanRoundTrip;
