// Runs the real-client checks against client_check_server and prints one line per check:
//   node run-checks.js SERVER PAGES_DIR NODE_MODULES_DIR
// Headless Chromium runs the page's checks (found on PATH, or named by VELMOR_CHROMIUM);
// then Node's ws client runs its own. Exits 1 when any check fails or never reports.
"use strict";

const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const readline = require("readline");

const [serverPath, pagesDir, nodeModulesDir] = process.argv.slice(2);
if (!serverPath || !pagesDir || !nodeModulesDir) {
  console.error("usage: node run-checks.js SERVER PAGES_DIR NODE_MODULES_DIR");
  process.exit(2);
}
const WebSocket = require(path.join(path.resolve(nodeModulesDir), "ws"));

// The whole browser run; each of the page's checks has a bound of its own well within it.
const kBrowserRunMs = 120000;
// One ws check.
const kWsCheckMs = 30000;
// The server's largest WebSocket message is 16 MiB; this one is past it.
const kOversizedMessage = 17 * 1024 * 1024;

// What the page reports, in its order. A name missing at the end is a failure.
const kBrowserChecks = [
  "eventsource-ten-events", "eventsource-reconnect",
  "websocket-text-ascii", "websocket-text-multibyte",
  ...[1, 125, 126, 65535, 65536, 1 << 20].map((size) => "websocket-binary-" + size),
  "websocket-clean-close",
  "formdata-upload", "urlsearchparams-form",
  "range-closed", "range-open-end", "range-suffix", "range-end-past-length", "range-first-past-length", "range-list",
  "many-resources",
];

// Checks that fail for a fault someone is fixing now: printed as KNOWN-FAIL with the reason,
// and not counted as failures. Empty once those fixes have landed.
const kKnownFailures = {};

const results = new Map();

function record(name, ok, detail) {
  if (!results.has(name)) results.set(name, { ok, detail });
}

function findChromium() {
  if (process.env.VELMOR_CHROMIUM) return process.env.VELMOR_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {}
    }
  }
  return null;
}

function startServer() {
  const server = childProcess.spawn(serverPath, [pagesDir], { stdio: ["ignore", "pipe", "inherit"] });
  let onCheck = () => {};
  const port = new Promise((resolve, reject) => {
    server.on("error", reject);
    server.on("exit", (code, signal) => reject(new Error("server ended early: " + (signal ?? code))));
    readline.createInterface({ input: server.stdout }).on("line", (line) => {
      if (line.startsWith("PORT ")) resolve(Number(line.slice(5)));
      else if (line.startsWith("CHECK ")) onCheck(line.slice(6));
      else console.log("server: " + line);
    });
  });
  return { server, port, setCheckListener: (fn) => (onCheck = fn) };
}

function stopProcess(child, signal) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    const killer = setTimeout(() => child.kill("SIGKILL"), 10000);
    child.once("exit", () => {
      clearTimeout(killer);
      resolve();
    });
    child.kill(signal);
  });
}

async function runBrowser(port, setCheckListener, serverEnded) {
  const chromium = findChromium();
  if (!chromium) {
    for (const name of kBrowserChecks) record(name, false, "no chromium on PATH and VELMOR_CHROMIUM not set");
    return;
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velmor-chromium-"));
  const flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile];
  // Chromium will not start as root with its sandbox; for anyone else the sandbox stays on.
  if (process.getuid?.() === 0) flags.push("--no-sandbox");
  const allDone = new Promise((resolve) => {
    setCheckListener((json) => {
      let result;
      try {
        result = JSON.parse(json);
      } catch {
        console.log("unreadable result: " + json);
        return;
      }
      if (result.name === "all-done") return resolve(true);
      record(result.name, Boolean(result.ok), result.detail ?? "");
    });
  });
  const browser = childProcess.spawn(chromium, [...flags, "http://127.0.0.1:" + port + "/"],
    { stdio: ["ignore", "ignore", "pipe"], detached: true });
  let browserLog = "";
  browser.stderr.on("data", (data) => (browserLog = (browserLog + data).slice(-4000)));
  const exited = new Promise((resolve) => {
    browser.on("exit", () => resolve(false));
    browser.on("error", (error) => {
      browserLog += "cannot start " + chromium + ": " + error.message;
      resolve(false);
    });
  });
  let timer;
  const timedOut = new Promise((resolve) => (timer = setTimeout(() => resolve(false), kBrowserRunMs)));
  const finished = await Promise.race([allDone, exited, timedOut, serverEnded.then(() => false)]);
  clearTimeout(timer);
  if (!finished) {
    console.log("the browser run did not finish; its last output:\n" + browserLog);
    for (const name of kBrowserChecks) record(name, false, "no result from the page");
  }
  const leaderEnded = stopProcess(browser, "SIGKILL");
  try {
    process.kill(-browser.pid, "SIGKILL");  // the whole group: Chromium starts helpers
  } catch {}
  await leaderEnded;
  try {
    fs.rmSync(profile, { recursive: true, force: true });
  } catch (error) {
    console.log("left the browser profile " + profile + ": " + error.message);
  }
}

// ---- Node's ws client ------------------------------------------------------------------

function openWs(port) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket("ws://127.0.0.1:" + port + "/ws");
    socket.once("open", () => resolve(socket));
    socket.once("error", reject);
  });
}

function nextEvent(socket, event) {
  return new Promise((resolve) => socket.once(event, (...args) => resolve(args)));
}

async function wsCheck(name, port, body) {
  let socket;
  let timer;
  try {
    socket = await openWs(port);
    const timeout = new Promise((_, reject) => (timer = setTimeout(() => reject(new Error("timed out")), kWsCheckMs)));
    record(name, true, await Promise.race([body(socket), timeout]));
  } catch (error) {
    record(name, false, error.message);
  } finally {
    clearTimeout(timer);
    if (socket) socket.terminate();
  }
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

async function runWs(port) {
  await wsCheck("ws-fragmented-text", port, async (socket) => {
    const reply = nextEvent(socket, "message");
    socket.send("Hel", { fin: false });
    socket.send("lo, fragm", { fin: false });
    socket.send("ented wörld", { fin: true });
    const [data, isBinary] = await reply;
    expect(!isBinary && data.toString() === "Hello, fragmented wörld", "got " + JSON.stringify(data.toString()));
    return "3 frames, one message back";
  });
  await wsCheck("ws-fragmented-binary-with-ping", port, async (socket) => {
    const parts = [Buffer.alloc(5000, 1), Buffer.alloc(3, 2), Buffer.alloc(70000, 3)];
    const reply = nextEvent(socket, "message");
    const pong = nextEvent(socket, "pong");
    socket.send(parts[0], { binary: true, fin: false });
    socket.ping(Buffer.from("between"));
    socket.send(parts[1], { binary: true, fin: false });
    socket.send(parts[2], { binary: true, fin: true });
    const [data, isBinary] = await reply;
    expect(isBinary && Buffer.concat(parts).equals(data), "got " + data.length + " bytes, binary " + isBinary);
    const [pongData] = await pong;
    expect(pongData.toString() === "between", "pong " + JSON.stringify(pongData.toString()));
    return "a ping between the fragments, the message whole";
  });
  await wsCheck("ws-ping-payload", port, async (socket) => {
    const payloads = [Buffer.from("ping payload 1"), Buffer.alloc(125, 0xab)];
    for (const payload of payloads) {
      const pong = nextEvent(socket, "pong");
      socket.ping(payload);
      const [data] = await pong;
      expect(data.equals(payload), "pong of " + data.length + " bytes for a ping of " + payload.length);
    }
    return "pongs carry the pings' 14 and 125 bytes";
  });
  await wsCheck("ws-clean-close", port, async (socket) => {
    const closed = nextEvent(socket, "close");
    socket.close(1000, "done");
    const [code] = await closed;
    expect(code !== 1006, "closed without a close frame (1006)");
    return "close frame answered, code " + code;
  });
  await wsCheck("ws-message-too-big", port, async (socket) => {
    const closed = nextEvent(socket, "close");
    socket.on("error", () => {});  // a reset while sending shows in the close code
    socket.send(Buffer.alloc(kOversizedMessage, 7));
    const [code, reason] = await closed;
    expect(code === 1009, "close code " + code + (reason.length ? " " + reason : ""));
    return "close code 1009";
  });
}

const kWsChecks = ["ws-fragmented-text", "ws-fragmented-binary-with-ping", "ws-ping-payload", "ws-clean-close",
  "ws-message-too-big"];
const kServerChecks = ["server-stops-cleanly"];

// ---- The run ---------------------------------------------------------------------------

async function main() {
  const { server, port: portPromise, setCheckListener } = startServer();
  let port;
  try {
    port = await portPromise;
  } catch (error) {
    console.error("the check server did not start: " + error.message);
    process.exit(1);
  }
  server.removeAllListeners("exit");
  const serverEnded = new Promise((resolve) => server.once("exit", resolve));
  await runBrowser(port, setCheckListener, serverEnded);
  await runWs(port);
  await stopProcess(server, "SIGTERM");
  // A sanitizer report or a crash ends the server with another status.
  const ended = server.signalCode ?? server.exitCode;
  record("server-stops-cleanly", ended === 0, "ended with " + ended);

  let passed = 0;
  let failed = 0;
  for (const name of [...kBrowserChecks, ...kWsChecks, ...kServerChecks]) {
    const result = results.get(name) ?? { ok: false, detail: "never reported" };
    if (result.ok) {
      passed += 1;
      console.log("PASS " + name + ": " + result.detail);
    } else if (kKnownFailures[name]) {
      console.log("KNOWN-FAIL " + name + ": " + result.detail + " (" + kKnownFailures[name] + ")");
    } else {
      failed += 1;
      console.log("FAIL " + name + ": " + result.detail);
    }
  }
  console.log("clients: " + passed + " passed, " + failed + " failed");
  process.exit(failed ? 1 : 0);
}

main();
