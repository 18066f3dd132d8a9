// The one call the start-up measurement waits for: the real page's first request is its status
// poll, so the bare page makes the same kind of call as soon as its scripts run.
(function () {
  const handler = window.webkit.messageHandlers.bare;
  // Calls travel as JSON text: the cheapest value to carry to the program.
  const call = (message) => handler.postMessage(JSON.stringify(message));
  const state = document.getElementById("state");
  call({ cmd: "status", args: {} }).then(() => { state.textContent = "Ready"; });
  const query = new URLSearchParams(location.search);
  // The same timer as the program's status poll, for comparing the cost of an idle page.
  const poll = Number(query.get("poll") || "0");
  if (poll > 0) setInterval(() => call({ cmd: "status", args: {} }), poll);
  const n = Number(query.get("bench") || "0");
  if (n > 0) {
    window.quorvanRoundTrip((i) => call({ cmd: "echo", args: { i: i } }), n).then((result) => {
      document.title = "bench " + JSON.stringify(result);
      return call({ cmd: "bench-result", args: result });
    });
  }
})();
