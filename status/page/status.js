"use strict";
// The status page: the server pushes its status document whenever it
// changes (/events); each one redraws the page. Every text goes in as text.

function $(id) { return document.getElementById(id); }

function el(tag, text, attrs) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  return e;
}

function fill(parent, children) { parent.replaceChildren(...children); }

// A list that says "none" rather than nothing.
function fillList(parent, items) { fill(parent, items.length ? items : [el("li", "none", {"class": "none"})]); }

function hex(n) { return "0x" + n.toString(16).toUpperCase().padStart(2, "0"); }

function stateText(o) { return o.stateName ? o.stateName : hex(o.state); }

function party(p) { return p.name !== undefined ? p.name : String(p.code); }

function render(s) {
  document.title = s.server.program + " status";
  $("title").textContent = s.server.program + " " + s.server.version;
  for (const [name, lit] of Object.entries(s.lamps)) $("lamp-" + name).dataset.lit = String(lit);
  $("link-state").textContent = s.link.state + (s.link.port ? " on " + s.link.port : "") +
      (s.link.tablesLoaded ? "" : ", PBX tables not loaded");
  $("mode").textContent = s.mode.value + (s.mode.name ? " (" + s.mode.name + ")" : "");
  $("pbx-clock").textContent = s.pbxClock || "not seen yet";
  $("app-count").textContent = s.applications.connected + " connected, " + s.applications.loggedOn +
      " logged on (limit " + s.applications.limit + ")";
  $("queue-count").textContent = s.queue.count + (s.queue.count === 1 ? " call" : " calls");
  $("started").textContent = s.server.startTime;
  $("summary").textContent = s.summary;

  // Every extension with a number, and any other that is not idle.
  fill($("extensions"), s.extensions.filter(e => e.number || e.state !== 0).map(e => {
    const t = el("div", null, {"class": "tile", "data-ext": e.code, "data-state": e.state,
                               "data-family": (e.state >> 4).toString(16)});
    t.append(el("b", e.number || "ext" + e.code), el("span", stateText(e)));
    if (e.line !== null) t.append(el("span", " line " + e.line));
    return t;
  }));

  fill($("lines").tBodies[0], s.lines.filter(l => l.state !== 0).map(l => {
    const r = el("tr", null, {"data-line": l.line, "data-state": l.state});
    for (const v of [l.line, stateText(l), party(l.a), party(l.b), party(l.c), l.digits]) r.append(el("td", v));
    return r;
  }));

  fillList($("queue"), s.queue.calls.map(c => el("li", "line " + c.line + ", from " + party(c.caller),
                                            {"data-line": c.line})));
  fillList($("applications"), s.applications.list.map(a =>
      el("li", a.address + ":" + a.port + (a.loggedOn ? ", logged on" : ", not logged on"))));
  fillList($("alarms"), s.alarms.map(a =>
      el("li", a.time + " " + a.caption + ": " + a.text + (a.times ? " (" + a.times + " times, last " +
                                                                     a.lastTime + ")" : ""))));
}

function poll() {
  fetch("/status.json", {cache: "no-store"})
    .then(r => r.json())
    .then(s => { render(s); $("feed").textContent = "polled " + new Date().toLocaleTimeString(); })
    .catch(() => { $("feed").textContent = "server not reachable"; })
    .finally(() => setTimeout(poll, 2000));
}

if (window.EventSource) {
  const feed = new EventSource("/events");
  feed.addEventListener("status", e => {
    render(JSON.parse(e.data));
    $("feed").textContent = "live, " + new Date().toLocaleTimeString();
  });
  feed.onerror = () => { $("feed").textContent = "reconnecting…"; };
} else {
  poll();
}
