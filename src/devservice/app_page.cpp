#include "devservice/app_page.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace tallowmere::devservice {
namespace {

// The script finds its elements by the ids claim-form, claim-code, claim-message, refresh-state
// and devices, so renaming one here means changing it there too. The script tag stands last in the
// body because the script looks up the form as soon as it runs, and the form must exist by then.
// The upper-case style on the input changes only what is displayed: typing abcd2345 shows
// ABCD2345, but the script sends abcd2345, trimmed. The literal ends at the first closing
// parenthesis followed by page and a double quote, so the markup must not contain that sequence.
constexpr std::string_view page = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Tallowmere devservice</title>
<style>
body { font: 15px/1.4 system-ui, sans-serif; margin: 0; background: #f4f5f7; color: #1d2330; }
header { background: #1d2330; color: #fff; padding: 12px 24px; }
header h1 { font-size: 18px; margin: 0; }
header p { margin: 2px 0 0; font-size: 13px; color: #b8c0d0; }
main { padding: 16px 24px; max-width: 1100px; }
section.card { background: #fff; border: 1px solid #d8dce3; border-radius: 6px; padding: 12px 16px; margin-bottom: 16px; }
h2 { font-size: 16px; margin: 0 0 8px; }
form { display: flex; gap: 8px; align-items: center; }
input { font: inherit; padding: 6px 8px; width: 14em; text-transform: uppercase; letter-spacing: 1px; }
button { font: inherit; padding: 5px 12px; cursor: pointer; }
.message { min-height: 1.4em; margin: 8px 0 0; }
.message.ok { color: #17703a; } .message.error { color: #b3261e; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 2px 16px; margin: 8px 0; }
dt { color: #5b6475; } dd { margin: 0; overflow-wrap: anywhere; }
table { border-collapse: collapse; width: 100%; font-size: 14px; }
th, td { text-align: left; padding: 3px 6px; border-bottom: 1px solid #e5e8ee; vertical-align: top; }
td.detail { font-family: ui-monospace, monospace; font-size: 12px; overflow-wrap: anywhere; }
.pending { color: #8a5a00; } .done { color: #17703a; } .failed { color: #b3261e; }
.muted { color: #5b6475; }
section.device { border-top: 1px solid #e5e8ee; padding-top: 4px; }
.actions { display: flex; gap: 8px; }
</style>
</head>
<body>
<header><h1>Tallowmere devservice</h1>
<p>A development tool on this computer, not the Tallowmere service.</p></header>
<main>
<section class="card">
<h2>Claim a device</h2>
<form id="claim-form">
<label for="claim-code">Claim code</label>
<input id="claim-code" name="claim_code" autocomplete="off" spellcheck="false" placeholder="ABCD2345">
<button id="claim-button" type="submit">Claim</button>
</form>
<p id="claim-message" class="message" role="status"></p>
</section>
<section class="card">
<h2>Devices</h2>
<p id="refresh-state" class="muted">Loading…</p>
<div id="devices"></div>
</section>
</main>
<script src="/app/app.js"></script>
</body>
</html>
)page";

// Writes agent-supplied text only through textContent.
constexpr std::string_view script = R"script("use strict";
async function call(method, path, body) {
  const options = { method, headers: {} };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const response = await fetch(path, options);
  let data = null;
  try { data = await response.json(); } catch (e) { data = null; }
  if (!response.ok) throw new Error(data && data.error ? data.error : "HTTP " + response.status);
  return data;
}

// A value from an agent as text: strings as they are, anything else (an
// object where a string was expected included) as its JSON text.
function shown(value) {
  if (value === undefined || value === null || value === "") return "—";
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value);
  } catch (e) {
    return "?";
  }
}

function el(tag, text, className) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = typeof text === "string" ? text : shown(text);
  if (className) node.className = className;
  return node;
}

function when(seconds) {
  return seconds ? new Date(seconds * 1000).toLocaleString() : "—";
}

// A yes/no field: anything but a boolean shown as its JSON text, so that the
// string "yes" does not pass for true.
function yesNo(value) {
  if (value === true) return "yes";
  if (value === false) return "no";
  return typeof value === "string" ? JSON.stringify(value) : shown(value);
}

function snapshotRows(body) {
  const ports = Array.isArray(body.ports) ? body.ports : [];
  const open = ports.filter((p) => p && p.listening === true);
  const portText = open.length + "/" + ports.length + " (" +
      ports.map((p) => shown(p && typeof p === "object" ? p.port : p) +
                       (p && p.listening === true ? " open" : " closed")).join(", ") + ")";
  return [
    ["Node online", yesNo(body.node_online)],
    ["Docker", yesNo(body.docker_ok)],
    ["Desktop app", yesNo(body.pi_desktop_ok)],
    ["Ports", portText],
    ["Sync lag", shown(body.sync_lag)],
    ["Core version", shown(body.core_version)],
  ];
}

function renderDevice(device) {
  const card = el("section", undefined, "device");
  card.dataset.deviceId = String(device.id);
  card.appendChild(el("h3", device.name || "(no name)", "name"));
  const rows = [
    ["UID", device.device_uid],
    ["Platform", device.platform],
    ["Agent version", device.agent_version],
    ["Bound", device.bound ? "bound" : "not bound"],
  ];
  if (!device.bound) rows.push(["Claim code expires", when(device.claim_expires_at)]);
  const beat = device.last_heartbeat;
  rows.push(["Last heartbeat", beat ? when(beat.at) : "none yet"]);
  if (beat && beat.body && typeof beat.body === "object") rows.push(...snapshotRows(beat.body));
  const list = el("dl");
  for (const [label, value] of rows) {
    list.appendChild(el("dt", label));
    const dd = el("dd", value);
    dd.dataset.field = label;
    list.appendChild(dd);
  }
  card.appendChild(list);

  const actions = el("div", undefined, "actions");
  for (const action of ["recheck", "start_docker"]) {
    const button = el("button", action === "recheck" ? "Recheck" : "Start Docker", "queue-" + action);
    button.type = "button";
    button.addEventListener("click", () => queue(device.id, action));
    actions.appendChild(button);
  }
  card.appendChild(actions);
  card.appendChild(el("p", "", "message device-message"));

  const commands = (device.commands || []).slice(-10).reverse();
  if (commands.length) {
    const table = el("table", undefined, "commands");
    const head = el("tr");
    for (const title of ["#", "Action", "Status", "Time", "Result or error"]) head.appendChild(el("th", title));
    table.appendChild(head);
    for (const command of commands) {
      const row = el("tr");
      row.dataset.commandId = String(command.id);
      row.appendChild(el("td", command.id));
      row.appendChild(el("td", command.action));
      row.appendChild(el("td", command.status, "status " + (["pending", "done", "failed"].includes(command.status) ? command.status : "")));
      row.appendChild(el("td", when(command.reported_at || command.created_at)));
      const detail = command.error !== undefined ? command.error :
          command.result !== undefined ? JSON.stringify(command.result) : "";
      row.appendChild(el("td", detail, "detail"));
      table.appendChild(row);
    }
    card.appendChild(table);
  }
  return card;
}

// One device that cannot be drawn must not blank the others.
function renderEach(devices) {
  return devices.map((device) => {
    try {
      return renderDevice(device);
    } catch (e) {
      const card = el("section", undefined, "device");
      card.dataset.deviceId = shown(device && device.id);
      card.appendChild(el("p", "This device could not be shown: " + e.message, "message error"));
      return card;
    }
  });
}

let lastMessages = new Map();

async function refresh() {
  const state = document.getElementById("refresh-state");
  try {
    const data = await call("GET", "/dev/devices");
    const devices = document.getElementById("devices");
    const cards = renderEach(Array.isArray(data.devices) ? data.devices : []);
    for (const card of cards) {
      const kept = lastMessages.get(card.dataset.deviceId);
      if (kept) {
        const message = card.querySelector(".device-message");
        message.textContent = kept.text;
        message.className = "message device-message " + kept.kind;
      }
    }
    devices.replaceChildren(...cards);
    state.textContent = cards.length ? "Updated " + new Date().toLocaleTimeString() + "; refreshes every 3 s."
                                     : "No device has registered yet; start the agent with -server pointing here.";
  } catch (e) {
    state.textContent = "Cannot reach the devservice: " + e.message;
  }
}

async function queue(deviceId, action) {
  let text, kind;
  try {
    const command = await call("POST", "/dev/devices/" + deviceId + "/commands", { action });
    text = "Queued " + action + " as command " + command.id + "; the agent picks it up at its next poll.";
    kind = "ok";
  } catch (e) {
    text = "Could not queue " + action + ": " + e.message;
    kind = "error";
  }
  lastMessages.set(String(deviceId), { text, kind });
  await refresh();
}

document.getElementById("claim-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const message = document.getElementById("claim-message");
  const code = document.getElementById("claim-code").value.trim();
  try {
    const device = await call("POST", "/dev/claim", { claim_code: code });
    message.textContent = "Bound " + (device.name || device.device_uid) + " (" + device.device_uid + ").";
    message.className = "message ok";
  } catch (e) {
    message.textContent = e.message;
    message.className = "message error";
  }
  await refresh();
});

// The launcher's QR code opens /app?code=XXXX: the field is filled, and the
// owner still presses the button, so that a link alone claims nothing.
const linkedCode = new URLSearchParams(window.location.search).get("code");
if (linkedCode) document.getElementById("claim-code").value = linkedCode;

refresh();
setInterval(refresh, 3000);
)script";

// The policy starts from nothing allowed and opens what the page uses: script-src for /app/app.js,
// connect-src for the fetch calls to /dev/ paths, and inline styles for the style element in the
// head. A new image, font or outside address would stay blocked until it is added here. With
// form-action 'none' the claim form cannot submit natively; it works because the script cancels
// the submit event and uses fetch. Since nosniff stops the browser from guessing types,
// content_type must be right, or the script is refused. With no-store, a reload fetches the text
// of the running program.
Reply served(std::string_view body, std::string content_type) {
  // Only the page's own script runs: no inline script or handler, so markup
  // that slipped into the page could not run either.
  return Reply{200,
               std::string(body),
               {{"Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; connect-src 'self'; "
                 "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
                {"X-Content-Type-Options", "nosniff"},
                {"Referrer-Policy", "no-referrer"},
                {"Cache-Control", "no-store"}},
               std::move(content_type)};
}

}  // namespace

// The reply is the same for each request, as device data arrives later through the script. Until
// the first refresh ends, the page shows "Loading…". The charset in the header matches the page's
// meta tag and is needed for that ellipsis, which is not ASCII.
Reply app_page() { return served(page, "text/html; charset=utf-8"); }

// On load and every 3 seconds the script rebuilds all device cards, so text put into a card by
// hand would vanish at the next refresh. Queue messages therefore live in lastMessages, keyed by
// the device id as a string to match the card's data attribute, and are copied into the new cards.
// Each card lists the last ten commands, newest first: of 14 in order, 14 down to 5. Port 80
// listening and 443 not gives "1/2 (80 open, 443 closed)". Times arrive in seconds and are
// multiplied by 1000 for Date; zero or a missing time shows a dash.
Reply app_script() { return served(script, "text/javascript; charset=utf-8"); }

}  // namespace tallowmere::devservice
