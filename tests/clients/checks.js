// The browser's checks against client_check_server. Each check posts one result to /result
// ({name, ok, detail}); the last post is "all-done". The script that drives the run knows
// the names it expects, so a check that never reports is a failure too.
"use strict";

const kCheckTimeoutMs = 30000;

async function report(name, ok, detail) {
  await fetch("/result", { method: "POST", body: JSON.stringify({ name, ok, detail: String(detail) }) });
}

function withTimeout(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error("timed out: " + what)), kCheckTimeoutMs);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

async function check(name, body) {
  try {
    const detail = await withTimeout(body(), name);
    await report(name, true, detail ?? "");
  } catch (error) {
    await report(name, false, error && error.message ? error.message : error);
  }
}

function expect(condition, message) {
  if (!condition) throw new Error(message);
}

function pattern(size, seed) {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; ++i) bytes[i] = (i * 7 + seed) & 255;
  return bytes;
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// JSON text with object keys in sorted order, so that two values compare whatever order the
// server wrote their members in.
function canonical(value) {
  if (Array.isArray(value)) return "[" + value.map(canonical).join(",") + "]";
  if (value && typeof value === "object")
    return "{" + Object.keys(value).sort().map((k) => JSON.stringify(k) + ":" + canonical(value[k])).join(",") + "}";
  return JSON.stringify(value);
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

// ---- Event stream ----------------------------------------------------------------------

// Resolves the two checks' results: the ten events of the first connection, then the
// event the server sends once the client has come back with "Last-Event-ID".
function runEventSource() {
  return new Promise((resolve, reject) => {
    const source = new EventSource("/events");
    const received = [];
    let opens = 0;
    let firstDone = null;
    source.onopen = () => {
      opens += 1;
      if (opens === 2) {
        fetch("/events/reconnected", { method: "POST" }).then(async (answer) => {
          if (!answer.ok) reject(new Error("broadcast: " + answer.status + " " + (await answer.text())));
        }, reject);
      }
    };
    source.onmessage = (event) => {
      received.push({ id: event.lastEventId, data: event.data });
      if (received.length === 10) {
        const expected = Array.from({ length: 10 }, (_, i) => ({ id: String(i + 1), data: "event " + (i + 1) }));
        firstDone = JSON.stringify(received) === JSON.stringify(expected)
          ? { ok: true, detail: "ids 1 to 10 in order" }
          : { ok: false, detail: "got " + JSON.stringify(received) };
      }
    };
    source.addEventListener("reconnected", (event) => {
      source.close();
      resolve({ first: firstDone, lastEventId: event.data, id: event.lastEventId, opens });
    });
  });
}

async function checkEventSource() {
  let outcome;
  try {
    outcome = await withTimeout(runEventSource(), "event stream");
  } catch (error) {
    await report("eventsource-ten-events", false, error.message);
    await report("eventsource-reconnect", false, error.message);
    return;
  }
  const first = outcome.first ?? { ok: false, detail: "fewer than ten events before the reconnect" };
  await report("eventsource-ten-events", first.ok, first.detail);
  const ok = outcome.lastEventId === "10" && outcome.id === "11";
  await report("eventsource-reconnect", ok,
    "reconnected with Last-Event-ID " + JSON.stringify(outcome.lastEventId) + ", next id " + outcome.id);
}

// ---- WebSocket -------------------------------------------------------------------------

// A socket whose incoming messages are taken one at a time with next().
function openSocket() {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket("ws://" + location.host + "/ws");
    socket.binaryType = "arraybuffer";
    const messages = [];
    const waiters = [];
    socket.onmessage = (event) => {
      if (waiters.length) waiters.shift()(event.data);
      else messages.push(event.data);
    };
    socket.next = () => (messages.length ? Promise.resolve(messages.shift()) : new Promise((r) => waiters.push(r)));
    socket.closed = new Promise((r) => socket.addEventListener("close", r));
    socket.onopen = () => resolve(socket);
    socket.onerror = () => reject(new Error("the WebSocket did not open"));
  });
}

async function checkWebSocket() {
  let socket;
  try {
    socket = await withTimeout(openSocket(), "WebSocket open");
  } catch (error) {
    for (const name of webSocketCheckNames()) await report(name, false, error.message);
    return;
  }
  for (const [name, text] of [["websocket-text-ascii", "Hello, echo!"],
                              ["websocket-text-multibyte", "grüße, 日本語, emoji 😀"]]) {
    await check(name, async () => {
      socket.send(text);
      const reply = await socket.next();
      expect(reply === text, "got " + JSON.stringify(reply));
      return new TextEncoder().encode(text).length + " bytes";
    });
  }
  for (const size of kBinarySizes) {
    await check("websocket-binary-" + size, async () => {
      const bytes = pattern(size, size);
      socket.send(bytes);
      const reply = await socket.next();
      expect(reply instanceof ArrayBuffer, "not binary: " + typeof reply);
      expect(sameBytes(new Uint8Array(reply), bytes), "different bytes (" + reply.byteLength + " back)");
      return size + " bytes";
    });
  }
  await check("websocket-clean-close", async () => {
    socket.close(1000, "done");
    const event = await socket.closed;
    expect(event.wasClean, "not clean, code " + event.code);
    return "clean, code " + event.code;
  });
}

const kBinarySizes = [1, 125, 126, 65535, 65536, 1 << 20];

function webSocketCheckNames() {
  return ["websocket-text-ascii", "websocket-text-multibyte", ...kBinarySizes.map((s) => "websocket-binary-" + s),
    "websocket-clean-close"];
}

// ---- Forms -----------------------------------------------------------------------------

async function checkFormData() {
  const big = pattern(3 * 1024 * 1024, 3);
  const small = new TextEncoder().encode("a small file\nwith two lines\n");
  const form = new FormData();
  form.append("title", "Hello wörld & co");
  form.append("big", new Blob([big], { type: "application/octet-stream" }), "big.bin");
  form.append("count", "42");
  form.append("small", new Blob([small], { type: "text/plain" }), "résumé \"draft\".txt");
  const answer = await fetch("/upload", { method: "POST", body: form });
  expect(answer.status === 200, "status " + answer.status);
  const parsed = await answer.json();
  expect(canonical(parsed.fields) === canonical({ count: ["42"], title: ["Hello wörld & co"] }),
    "fields " + JSON.stringify(parsed.fields));
  const expected = [
    { field: "big", filename: "big.bin", type: "application/octet-stream", size: big.length, sha256: await sha256Hex(big) },
    { field: "small", filename: "résumé \"draft\".txt", type: "text/plain", size: small.length, sha256: await sha256Hex(small) },
  ];
  expect(canonical(parsed.files) === canonical(expected), "files " + JSON.stringify(parsed.files));
  return "2 files (" + big.length + " and " + small.length + " bytes), 2 fields";
}

async function checkUrlSearchParams() {
  const params = new URLSearchParams();
  params.append("plain", "1");
  params.append("text", "a b&c=d+e%f");
  params.append("unicode", "ünï 😀");
  params.append("twice", "x");
  params.append("twice", "y");
  const answer = await fetch("/form", { method: "POST", body: params });
  expect(answer.status === 200, "status " + answer.status);
  const parsed = await answer.json();
  const expected = { plain: ["1"], text: ["a b&c=d+e%f"], twice: ["x", "y"], unicode: ["ünï 😀"] };
  expect(canonical(parsed.fields) === canonical(expected),
    "fields " + JSON.stringify(parsed.fields) + " for Content-Type " + JSON.stringify(parsed.contentType));
  return "4 fields, Content-Type " + parsed.contentType;
}

// ---- Byte ranges -----------------------------------------------------------------------

// The server's body is the 100 bytes 0 to 99.
const kRanges = [
  { name: "range-closed", range: "bytes=10-19", status: 206, contentRange: "bytes 10-19/100", first: 10, count: 10 },
  { name: "range-open-end", range: "bytes=90-", status: 206, contentRange: "bytes 90-99/100", first: 90, count: 10 },
  { name: "range-suffix", range: "bytes=-5", status: 206, contentRange: "bytes 95-99/100", first: 95, count: 5 },
  { name: "range-end-past-length", range: "bytes=95-200", status: 206, contentRange: "bytes 95-99/100", first: 95, count: 5 },
  { name: "range-first-past-length", range: "bytes=100-", status: 416, contentRange: "bytes */100" },
  { name: "range-list", range: "bytes=0-1,4-5", status: 400 },
];

async function checkRange(row) {
  const answer = await fetch("/range", { headers: { Range: row.range } });
  const body = new Uint8Array(await answer.arrayBuffer());
  const got = answer.status + " " + (answer.headers.get("Content-Range") ?? "no Content-Range");
  expect(answer.status === row.status, row.range + ": " + got);
  if (row.contentRange) expect(answer.headers.get("Content-Range") === row.contentRange, row.range + ": " + got);
  if (row.count !== undefined) {
    const expected = Uint8Array.from({ length: row.count }, (_, i) => row.first + i);
    expect(sameBytes(body, expected), row.range + ": body of " + body.length + " bytes differs");
  }
  return row.range + ": " + got;
}

// ---- A page of many resources ----------------------------------------------------------

async function checkManyResources() {
  const frame = document.createElement("iframe");
  const loaded = new Promise((resolve) => (frame.onload = resolve));
  frame.src = "/many.html";
  document.body.appendChild(frame);
  await loaded;
  const win = frame.contentWindow;
  const doc = frame.contentDocument;
  const scripts = (win.loadedScripts ?? []).slice().sort((a, b) => a - b);
  expect(JSON.stringify(scripts) === JSON.stringify([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]), "scripts " + JSON.stringify(scripts));
  const images = Array.from(doc.querySelectorAll("img.pixel"));
  const shown = images.filter((img) => img.complete && img.naturalWidth === 1).length;
  expect(images.length === 10 && shown === 10, shown + " of " + images.length + " images");
  let styled = 0;
  for (let i = 0; i < 10; ++i) {
    const probe = doc.createElement("div");
    probe.className = "w" + i;
    doc.body.appendChild(probe);
    if (win.getComputedStyle(probe).width === i + 1 + "px") styled += 1;
  }
  expect(styled === 10, styled + " of 10 style sheets applied");
  const fetched = win.performance.getEntriesByType("resource").length;
  expect(fetched === 30, fetched + " resources fetched");
  return "10 scripts, 10 style sheets, 10 images";
}

// ---- The run ---------------------------------------------------------------------------

(async () => {
  await checkEventSource();
  await checkWebSocket();
  await check("formdata-upload", checkFormData);
  await check("urlsearchparams-form", checkUrlSearchParams);
  for (const row of kRanges) await check(row.name, () => checkRange(row));
  await check("many-resources", checkManyResources);
  document.getElementById("state").textContent = "done";
  await report("all-done", true, "");
})();
