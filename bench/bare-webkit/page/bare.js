// The one call the start-up measurement waits for: the real page's first request is its status
// poll, so the bare page makes the same kind of call as soon as its scripts run.
(function () {
  const handler = window.webkit.messageHandlers.bare;
  // Calls travel as JSON text: the cheapest value to carry to the program.
  const call = (message) => handler.postMessage(JSON.stringify(message));
  const state = document.getElementById("state");
  call({ cmd: "status", args: {} }).then(() => { state.textContent = "Ready"; });
  const n = Number(new URLSearchParams(location.search).get("bench") || "0");
  if (n > 0) {
    window.quorvanRoundTrip((i) => call({ cmd: "echo", args: { i: i } }), n).then((result) => {
      document.title = "bench " + JSON.stringify(result);
      return call({ cmd: "bench-result", args: result });
    });
  }
})();
