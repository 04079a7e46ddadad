// The admin console: signs in with an admin token kept in this tab's session
// storage, reads the admin API, and keeps the views up to date. Every text
// that comes from the server (host names, notes, events) is set as text,
// never parsed as HTML.
"use strict";

const TokenKey = "tarnwick-admin-token";
const RefreshEvery = 10000;   // overview, nodes and keys, besides the refresh an event brings
const EventWait = 25;         // seconds a request for new events waits
const Online = 2 * 60 * 1000; // a node seen this recently counts as online

const state = {
  nodes: [],
  keys: [],
  networkKeyDisabled: false,
  sort: { key: "hostname", ascending: true },
  lastEvent: 0,
  eventsRun: 0,
  refreshTimer: 0,
  overview: null,
};

const $ = (id) => document.getElementById(id);

// An element with attributes (properties for on-handlers and a few others)
// and children; strings become text nodes.
function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (name.startsWith("on")) e.addEventListener(name.slice(2), value);
    else if (name === "text") e.textContent = value;
    else if (name === "hidden") e.hidden = value;
    else e.setAttribute(name, value);
  }
  for (const child of children) {
    if (child === null || child === undefined) continue;
    e.append(typeof child === "string" ? document.createTextNode(child) : child);
  }
  return e;
}

function token() { return sessionStorage.getItem(TokenKey) || ""; }

class SignedOut extends Error {}

async function api(method, path, body) {
  const options = { method, headers: { Authorization: "Bearer " + token() }, cache: "no-store" };
  if (body !== undefined) {
    options.headers["Content-Type"] = "application/json";
    options.body = JSON.stringify(body);
  }
  const r = await fetch("/admin/api/" + path, options);
  let data = null;
  try { data = await r.json(); } catch (e) { data = null; }
  if (r.status === 401) throw new SignedOut((data && data.error) || "the token was refused");
  if (!r.ok) throw new Error((data && data.error) || ("the server answered " + r.status));
  return data;
}

// ---- figures as text

function formatCount(n) { return Number(n).toLocaleString("en"); }

function formatBytes(n) {
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let i = 0;
  let v = Number(n);
  while (v >= 1024 && i < units.length - 1) { v /= 1024; i++; }
  return (i === 0 ? String(v) : v.toFixed(v < 10 ? 1 : 0)) + " " + units[i];
}

function ago(iso) {
  if (!iso) return "never";
  const seconds = Math.max(0, Math.round((Date.now() - Date.parse(iso)) / 1000));
  if (seconds < 10) return "just now";
  if (seconds < 60) return seconds + " s ago";
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return minutes + " min ago";
  const hours = Math.round(minutes / 60);
  if (hours < 48) return hours + " h ago";
  return Math.round(hours / 24) + " days ago";
}

function localTime(iso) {
  if (!iso) return "";
  return new Date(iso).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

function isOnline(node) { return node.lastSeen && Date.now() - Date.parse(node.lastSeen) < Online; }

// ---- signing in and out

function showSignIn(message) {
  $("app").hidden = true;
  $("sign-out").hidden = true;
  $("sign-in").hidden = false;
  $("server-state").textContent = "";
  $("sign-in-error").textContent = message || "";
  $("token-input").value = "";
  $("token-input").focus();
}

function signOut(message) {
  sessionStorage.removeItem(TokenKey);
  state.eventsRun++;
  clearTimeout(state.refreshTimer);
  showSignIn(message);
}

async function signIn(candidate) {
  sessionStorage.setItem(TokenKey, candidate);
  try {
    await api("GET", "overview");
  } catch (e) {
    sessionStorage.removeItem(TokenKey);
    showSignIn(e instanceof SignedOut ? "That token was refused." : e.message);
    return;
  }
  startApp();
}

function failed(e) {
  if (e instanceof SignedOut) return signOut("The token is no longer accepted. Sign in again.");
  const banner = $("app-error");
  banner.textContent = e.message;
  banner.hidden = false;
}

function cleared() { $("app-error").hidden = true; }

function startApp() {
  $("sign-in").hidden = true;
  $("app").hidden = false;
  $("sign-out").hidden = false;
  state.lastEvent = 0;
  $("events-list").replaceChildren();
  selectTab("overview", false);
  refresh();
  followEvents(++state.eventsRun);
}

async function refresh() {
  clearTimeout(state.refreshTimer);
  try {
    const [overview, nodes, keys] = await Promise.all([api("GET", "overview"), api("GET", "nodes"), api("GET", "keys")]);
    state.overview = overview;
    state.nodes = nodes.nodes;
    state.keys = keys.keys;
    state.networkKeyDisabled = keys.networkKeyDisabled;
    cleared();
    renderOverview();
    renderNodes();
    renderKeys();
  } catch (e) {
    failed(e);
    if (e instanceof SignedOut) return;
  }
  state.refreshTimer = setTimeout(refresh, RefreshEvery);
}

// ---- tabs

const Tabs = ["overview", "nodes", "keys", "events"];

function selectTab(name, focus) {
  for (const t of Tabs) {
    const tab = $("tab-" + t);
    const selected = t === name;
    tab.setAttribute("aria-selected", String(selected));
    tab.tabIndex = selected ? 0 : -1;
    $("view-" + t).hidden = !selected;
    if (selected && focus) tab.focus();
  }
  if (name === "overview") drawChart();
}

function setUpTabs() {
  for (const t of Tabs) $("tab-" + t).addEventListener("click", () => selectTab(t, false));
  document.querySelector(".tabs").addEventListener("keydown", (e) => {
    const current = Tabs.findIndex((t) => $("tab-" + t).getAttribute("aria-selected") === "true");
    let next = -1;
    if (e.key === "ArrowRight") next = (current + 1) % Tabs.length;
    else if (e.key === "ArrowLeft") next = (current + Tabs.length - 1) % Tabs.length;
    else if (e.key === "Home") next = 0;
    else if (e.key === "End") next = Tabs.length - 1;
    if (next < 0) return;
    e.preventDefault();
    selectTab(Tabs[next], true);
  });
}

// ---- overview

function card(title, figure, detail, extra) {
  return el("article", { class: "panel card" }, el("h2", { text: title }), el("p", { class: "figure", text: figure }),
    detail ? el("p", { class: "detail", text: detail }) : null, extra || null);
}

function renderOverview() {
  const o = state.overview;
  if (!o) return;
  const total = o.used + o.free;
  const share = total ? Math.round((o.used / total) * 100) : 0;
  const meter = el("div", { class: "meter", role: "meter", "aria-label": "Addresses used", "aria-valuemin": "0",
    "aria-valuemax": String(total), "aria-valuenow": String(o.used) }, el("span"));
  meter.firstChild.style.width = share + "%";
  const saved = o.lastSave ? "last save " + ago(o.lastSave) : "no save since start";
  const save = el("p", { class: "figure " + (o.lastSaveFailed ? "state-bad" : "state-ok"),
    text: o.lastSaveFailed ? "Failing" : "Saved" });
  $("cards").replaceChildren(
    card("Nodes online", formatCount(o.nodesSeenRecently) + " / " + formatCount(o.nodes), "seen in the last 2 minutes"),
    card("Address range", o.range || "none", formatCount(o.used) + " used, " + formatCount(o.free) + " free (" + share + "%)", meter),
    card("Relay", formatCount(o.relaySessions) + " sessions",
      formatCount(o.datagramsPerSecond) + " datagrams/s, " + formatBytes(o.bytesPerSecond) + "/s"),
    el("article", { class: "panel card" }, el("h2", { text: "State" }), save, el("p", { class: "detail", text: saved })),
  );
  $("server-state").textContent = "Server " + o.version + " · " + o.role;
  $("nodes-count").textContent = String(o.nodes);
  drawChart();
}

function cssColor(name) { return getComputedStyle(document.documentElement).getPropertyValue(name).trim(); }

// The top of a scale for v: at least 4, a round figure, whose quarters are
// whole numbers.
function niceMax(v) {
  if (!(v > 4)) return 4;
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [4, 8, 12, 16]) if (m * p >= v) return m * p;
  return 20 * p;
}

// Bars: registrations per minute (left scale); line: relayed bytes per
// minute (right scale).
function drawChart() {
  const o = state.overview;
  const canvas = $("chart");
  if (!o || canvas.offsetParent === null) return;
  const hour = o.lastHour || [];
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext("2d");
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  const left = 36, right = 64, top = 8, bottom = 24;
  const plotW = Math.max(10, width - left - right);
  const plotH = Math.max(10, height - top - bottom);
  const maxReg = niceMax(Math.max(...hour.map((m) => m.registrations)));
  const maxBytes = niceMax(Math.max(...hour.map((m) => m.bytes)));
  const muted = cssColor("--muted");
  const line = cssColor("--line");
  g.font = "12px system-ui, sans-serif";
  g.lineWidth = 1;
  g.strokeStyle = line;
  g.fillStyle = muted;
  for (let i = 0; i <= 4; i++) {
    const y = top + plotH - (plotH * i) / 4;
    g.beginPath(); g.moveTo(left, y + 0.5); g.lineTo(left + plotW, y + 0.5); g.stroke();
    g.textAlign = "right";
    g.fillText(String(Math.round((maxReg * i) / 4)), left - 6, y + 4);
    g.textAlign = "left";
    g.fillText(formatBytes(Math.round((maxBytes * i) / 4)), left + plotW + 6, y + 4);
  }
  const step = plotW / Math.max(1, hour.length);
  g.fillStyle = cssColor("--chart-reg");
  hour.forEach((m, i) => {
    const h = (m.registrations / maxReg) * plotH;
    if (h > 0) g.fillRect(left + i * step + 1, top + plotH - h, Math.max(1, step - 2), h);
  });
  g.strokeStyle = cssColor("--chart-relay");
  g.lineWidth = 2;
  g.beginPath();
  hour.forEach((m, i) => {
    const x = left + i * step + step / 2;
    const y = top + plotH - (m.bytes / maxBytes) * plotH;
    if (i === 0) g.moveTo(x, y); else g.lineTo(x, y);
  });
  g.stroke();
  g.fillStyle = muted;
  g.textAlign = "center";
  for (const i of [0, 15, 30, 45, hour.length - 1]) {
    if (!hour[i]) continue;
    const label = i === hour.length - 1 ? "now" : "-" + (hour.length - 1 - i) + " min";
    g.fillText(label, left + i * step + step / 2, height - 6);
  }
  const registrations = hour.reduce((s, m) => s + m.registrations, 0);
  const bytes = hour.reduce((s, m) => s + m.bytes, 0);
  const summary = formatCount(registrations) + " registrations and " + formatBytes(bytes) + " relayed in the last hour";
  canvas.setAttribute("aria-label", "Chart of the last hour: " + summary);
  $("chart-summary").textContent = summary + ".";
}

// ---- nodes

function compareNodes(a, b) {
  const { key, ascending } = state.sort;
  let x = a[key] || "", y = b[key] || "";
  if (key === "address") {
    x = x.split(".").map((p) => p.padStart(3, "0")).join(".");
    y = y.split(".").map((p) => p.padStart(3, "0")).join(".");
  }
  const order = x < y ? -1 : x > y ? 1 : 0;
  return ascending ? order : -order;
}

function renderNodes() {
  const query = $("node-search").value.trim().toLowerCase();
  const shown = state.nodes
    .filter((n) => !query || [n.hostname, n.address, n.id, n.public].some((t) => (t || "").toLowerCase().includes(query)))
    .sort(compareNodes);
  $("nodes-body").replaceChildren(...shown.map((n) => el("tr", { "data-node": n.id },
    el("td", { class: "host first" }, el("strong", { text: n.hostname || "(no name)" })),
    el("td", { class: "mono", "data-label": "Address", text: n.address }),
    el("td", { class: "id wide", text: n.id }),
    el("td", { class: "mono wide", text: n.public || "–" }),
    el("td", { class: "seen", "data-label": "Last seen" },
      el("time", { datetime: n.lastSeen || "", title: localTime(n.lastSeen), text: ago(n.lastSeen) })),
    el("td", { class: "marks", "data-label": "Marks" },
      isOnline(n) ? el("span", { class: "badge online", text: "online" }) : null,
      n.relay ? el("span", { class: "badge relay", text: "relay" }) : null,
      n.ephemeral ? el("span", { class: "badge ephemeral", text: "ephemeral" }) : null),
    el("td", { class: "actions" }, el("button", { type: "button", class: "small danger", "aria-label": "Remove " + (n.hostname || n.id),
      onclick: () => removeNode(n), text: "Remove" })),
  )));
  $("nodes-empty").hidden = shown.length > 0;
  $("nodes-empty").textContent = state.nodes.length ? "No node matches the search." : "No nodes yet.";
  for (const th of document.querySelectorAll("#nodes-table th")) {
    const b = th.querySelector("button[data-sort]");
    if (!b) continue;
    if (b.dataset.sort === state.sort.key) th.setAttribute("aria-sort", state.sort.ascending ? "ascending" : "descending");
    else th.removeAttribute("aria-sort");
  }
}

function setUpNodes() {
  $("node-search").addEventListener("input", renderNodes);
  for (const b of document.querySelectorAll("#nodes-table button[data-sort]")) {
    b.addEventListener("click", () => {
      const key = b.dataset.sort;
      state.sort = { key, ascending: state.sort.key === key ? !state.sort.ascending : true };
      renderNodes();
    });
  }
}

// Asks before an action: resolves true when confirmed.
function confirmAction(title, text, action) {
  const dialog = $("confirm-dialog");
  $("confirm-title").textContent = title;
  $("confirm-text").textContent = text;
  $("confirm-ok").textContent = action;
  dialog.returnValue = "";
  dialog.showModal();
  return new Promise((resolve) => dialog.addEventListener("close", () => resolve(dialog.returnValue === "ok"), { once: true }));
}

async function removeNode(n) {
  const name = n.hostname || n.id;
  if (!await confirmAction("Remove " + name + "?",
    "The node " + name + " (" + n.address + ") loses its address and its token stops working. It can join again with a join key.",
    "Remove node")) return;
  try {
    await api("POST", "nodes/remove", { id: n.id });
    await refresh();
  } catch (e) { failed(e); }
}

// ---- join keys

function renderKeys() {
  $("keys-body").replaceChildren(...state.keys.slice().reverse().map((k) => el("tr", { "data-key": k.id },
    el("td", { class: "id", "data-label": "Key ID", text: k.id }),
    el("td", { class: "note", "data-label": "Note", text: k.note || "–" }),
    el("td", { class: "wide" }, el("time", { datetime: k.created, text: localTime(k.created) })),
    el("td", { "data-label": "Expires" }, k.expires ? el("time", { datetime: k.expires, text: localTime(k.expires) }) : "never"),
    el("td", { "data-label": "Uses left", text: k.reusable ? "unlimited" : String(k.usesLeft) }),
    el("td", { "data-label": "Admitted", text: String(k.admitted) }),
    el("td", { class: "state state-" + k.state, "data-label": "State", text: k.state }),
    el("td", { class: "actions" }, k.state === "revoked" ? null : el("button", { type: "button", class: "small danger",
      "aria-label": "Revoke key " + k.id, onclick: () => revokeKey(k), text: "Revoke" })),
  )));
  $("keys-empty").hidden = state.keys.length > 0;
  $("network-key-state").textContent = state.networkKeyDisabled
    ? "Disabled: only join keys of their own admit nodes until the key is rotated."
    : "In force: it admits any node that presents it.";
  $("disable-key").disabled = state.networkKeyDisabled;
}

async function revokeKey(k) {
  if (!await confirmAction("Revoke key " + k.id + "?", "Nodes can no longer join with it. Nodes it admitted stay.",
    "Revoke key")) return;
  try {
    await api("POST", "keys/revoke", { id: k.id });
    await refresh();
  } catch (e) { failed(e); }
}

function openKeyDialog() {
  $("key-form").reset();
  $("key-fields").hidden = false;
  $("key-secret-box").hidden = true;
  $("key-secret").value = "";
  $("copied").textContent = "";
  $("key-error").textContent = "";
  $("key-create").hidden = false;
  $("key-cancel").textContent = "Cancel";
  $("key-uses").disabled = false;
  $("key-dialog").showModal();
  $("key-uses").focus();
}

async function createKey(e) {
  e.preventDefault();
  const reusable = $("key-reusable").checked;
  const body = {
    uses: reusable ? 1 : Number($("key-uses").value),
    reusable,
    expiresIn: Number($("key-expires").value),
    ephemeral: $("key-ephemeral").checked,
    note: $("key-note").value,
  };
  try {
    const made = await api("POST", "keys/create", body);
    $("key-fields").hidden = true;
    $("key-secret-box").hidden = false;
    $("key-secret").value = made.secret;
    $("key-create").hidden = true;
    $("key-cancel").textContent = "Done";
    $("key-secret").focus();
    $("key-secret").select();
    refresh();
  } catch (err) {
    if (err instanceof SignedOut) { $("key-dialog").close(); return failed(err); }
    $("key-error").textContent = err.message;
  }
}

async function copySecret() {
  const field = $("key-secret");
  try {
    await navigator.clipboard.writeText(field.value);
  } catch (e) {
    field.select();
    document.execCommand("copy");
  }
  $("copied").textContent = "Copied to the clipboard.";
}

function closeKeyDialog() {
  $("key-secret").value = "";
  $("key-dialog").close();
  $("new-key").focus();
}

async function rotateNetworkKey() {
  if (!await confirmAction("Rotate the network's join key?",
    "The current key stops admitting new nodes at once; registered nodes stay. The new key is shown once.",
    "Rotate key")) return;
  try {
    const rotated = await api("POST", "network-key/rotate", {});
    $("key-form").reset();
    $("key-fields").hidden = true;
    $("key-secret-box").hidden = false;
    $("key-secret").value = rotated.key;
    $("copied").textContent = "";
    $("key-create").hidden = true;
    $("key-cancel").textContent = "Done";
    $("key-dialog-title").textContent = "The network's new join key";
    $("key-dialog").showModal();
    $("key-secret").select();
    refresh();
  } catch (e) { failed(e); }
}

async function disableNetworkKey() {
  if (!await confirmAction("Disable the network's join key?",
    "It admits nobody until it is rotated; join keys of their own still admit nodes.", "Disable key")) return;
  try {
    await api("POST", "network-key/disable", {});
    await refresh();
  } catch (e) { failed(e); }
}

function setUpKeys() {
  $("new-key").addEventListener("click", () => { $("key-dialog-title").textContent = "Create a join key"; openKeyDialog(); });
  $("key-form").addEventListener("submit", createKey);
  $("key-cancel").addEventListener("click", closeKeyDialog);
  $("key-dialog").addEventListener("close", () => { $("key-secret").value = ""; });
  $("copy-secret").addEventListener("click", copySecret);
  $("key-reusable").addEventListener("change", () => { $("key-uses").disabled = $("key-reusable").checked; });
  $("rotate-key").addEventListener("click", rotateNetworkKey);
  $("disable-key").addEventListener("click", disableNetworkKey);
}

// ---- events

const EventNames = {
  "node.joined": "Node joined",
  "node.reregistered": "Node registered again",
  "node.removed": "Node removed",
  "key.created": "Key created",
  "key.revoked": "Key revoked",
  "key.spent": "Key spent",
  "key.rotated": "Network key rotated",
  "key.disabled": "Network key disabled",
  "registrations.refused": "Registrations refused",
  "save.failed": "Save failed",
  "server.active": "Server active",
  "server.standby": "Server standing by",
  "events.dropped": "Events dropped",
};

function eventItem(e) {
  const facts = el("span", { class: "facts" });
  for (const [name, value] of Object.entries(e)) {
    if (name === "time" || name === "event") continue;
    if (facts.childNodes.length) facts.append(" · ");
    facts.append(name + " ", el("b", { text: String(value) }));
  }
  const time = new Date(e.time);
  return el("li", {},
    el("time", { datetime: e.time, title: time.toLocaleString(), text: time.toLocaleTimeString() }),
    el("span", { class: "kind", text: EventNames[e.event] || e.event }),
    facts);
}

function setLive(on, text) {
  $("live-state").classList.toggle("on", on);
  $("live-text").textContent = text;
}

// Asks for the events after the last one seen, each answer as soon as there
// is one; a run ends when a newer one starts (a new sign-in) or on sign-out.
async function followEvents(run) {
  while (run === state.eventsRun) {
    try {
      const path = "events?after=" + state.lastEvent + (state.lastEvent ? "&wait=" + EventWait : "");
      const got = await api("GET", path);
      if (run !== state.eventsRun) return;
      setLive(true, "Live");
      if (got.last < state.lastEvent) $("events-list").replaceChildren();  // the server started again
      const list = $("events-list");
      const fresh = got.events.map(eventItem).reverse();
      list.prepend(...fresh);
      const first = state.lastEvent === 0;
      state.lastEvent = got.last;
      if (!first && got.events.length) refresh();
    } catch (e) {
      if (e instanceof SignedOut) return failed(e);
      setLive(false, "Reconnecting");
      await new Promise((resolve) => setTimeout(resolve, 3000));
    }
  }
}

// ---- start

function start() {
  setUpTabs();
  setUpNodes();
  setUpKeys();
  $("sign-in-form").addEventListener("submit", (e) => {
    e.preventDefault();
    signIn($("token-input").value.trim());
  });
  $("sign-out").addEventListener("click", () => signOut(""));
  window.addEventListener("resize", drawChart);
  setInterval(() => { if (!$("app").hidden) { renderNodes(); } }, 15000);
  if (token()) startApp(); else showSignIn("");
}

document.addEventListener("DOMContentLoaded", start);
