-- Wireshark dissector for vorn: the PBX serial link as the server and
-- vornlocate capture it (link type USER0, 147, docs/capture.md), the
-- application protocol on TCP (port 2000, and found by its frames on any
-- port) and the debug port's trace (port 13).
--
-- Every code is named from the project's code lists, which the build writes
-- beside this file as vorn_codes.lua (from `vornclient --dump-codes`); copy
-- both files into ~/.local/lib/wireshark/plugins/, or start Wireshark with
-- -X lua_script:/usr/share/vorn/wireshark/vorn.lua.

local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or ""
local ok, codes = pcall(dofile, here .. "vorn_codes.lua")
if not ok or type(codes) ~= "table" then
  error("vorn.lua: vorn_codes.lua is not beside it (" .. tostring(codes) .. "); the build makes it")
end

-- The bit operations of whichever Lua this Wireshark has.
local bit = bit or bit32 or load([[return {
  band = function(a, b) return a & b end, bxor = function(a, b) return a ~ b end,
  rshift = function(a, n) return a >> n end }]])()
local band, bxor, rshift = bit.band, bit.bxor, bit.rshift

---------------------------------------------------------------------------
-- The code lists

local function list(kind) return assert(codes[kind], "vorn_codes.lua has no list " .. kind) end

-- The row holding v, or nil.
local function row(kind, v)
  for _, r in ipairs(list(kind)) do
    if v >= r.value and v <= (r.last or r.value) then return r end
  end
end

-- The lists' constants by their C++ names: "link::kAppStart", and
-- "party::kExtension.last" for the last code of a run.
local C = {}
for _, rows in pairs(codes) do
  for _, r in ipairs(rows) do
    C[r.cpp] = r.value
    if r.last then C[r.cpp .. ".last"] = r.last end
  end
end
local function code(cpp) return assert(C[cpp], "no code " .. cpp) end

-- A list as Wireshark's value table: value to name, or, for a list with
-- runs of codes, {first, last, name} triples with base.RANGE_STRING.
local function value_names(kind)
  local ranges = false
  for _, r in ipairs(list(kind)) do ranges = ranges or r.last ~= nil end
  local t = {}
  for _, r in ipairs(list(kind)) do
    if ranges then t[#t + 1] = { r.value, r.last or r.value, r.name } else t[r.value] = r.name end
  end
  return t, ranges
end

-- The capture's own packet header (capture/link_packet.h), not a code of
-- the protocol.
local DIRECTIONS = { [0] = "server to PBX", [1] = "PBX to server", [2] = "link" }
local KINDS = { [1] = "frame", [2] = "acknowledgement", [3] = "event", [4] = "bytes" }
local EVENTS = {
  [0] = "none", [1] = "port opened", [2] = "silent second", [3] = "link reset", [4] = "frame given up",
  [5] = "poll gap", [6] = "frame refused, ring full", [7] = "shutdown", [8] = "port closed",
}
local TO_PBX, FROM_PBX = 0, 1
local K_FRAME, K_ACK, K_EVENT = 1, 2, 3
local FL_BODY_ONLY, FL_BAD_FCS, FL_CUT_OFF = 0x01, 0x02, 0x04
local EV_PORT_OPENED, EV_SILENT, EV_POLL_GAP, EV_REFUSED = 1, 2, 5, 6
-- The layouts' bits (codes/record_leads.h, codes/debug_records.h): masks, not codes.
local LINE_MASK, SELECTOR_MASK, FREED_BIT = 0x3F, 0x0F, 0x80
-- A debug record from the PBX's side led by a byte from here up is the link's own.
local FIRST_LINK_EVENT = 0x80
local FCS_STATUS = { [0] = "bad", [1] = "good", [2] = "unverified" }
local WEEKDAYS = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" }

---------------------------------------------------------------------------
-- Fields, each registered once

local p_link = Proto("vornlink", "vorn PBX link capture")
local p_pbx = Proto("vornpbx", "vorn PBX serial protocol")
local p_app = Proto("vornapp", "vorn application protocol")
local p_debug = Proto("vorndebug", "vorn debug port")

local F, NUMERIC, lists = {}, {}, { vornlink = {}, vornpbx = {}, vornapp = {}, vorndebug = {} }
local function field(key, f, numeric)
  F[key] = f
  NUMERIC[key] = numeric
  local proto = key:match("^(%w+)%.")
  table.insert(lists[proto], f)
end
-- A byte named from a code list (kind), or plain.
local function u8(key, label, kind, display, mask)
  local display = display or base.DEC
  local names
  if kind then
    local ranges
    names, ranges = value_names(kind)
    if ranges then display = display + base.RANGE_STRING end
  end
  field(key, ProtoField.uint8(key, label, display, names, mask), true)
end
local function u8t(key, label, names, display, mask)
  field(key, ProtoField.uint8(key, label, display or base.DEC, names, mask), true)
end
local function u16(key, label, display) field(key, ProtoField.uint16(key, label, display or base.DEC), true) end
local function u32(key, label) field(key, ProtoField.uint32(key, label, base.DEC), true) end
local function str(key, label) field(key, ProtoField.string(key, label)) end
local function bytes(key, label) field(key, ProtoField.bytes(key, label)) end
local function flag(key, label, mask) field(key, ProtoField.bool(key, label, 8, nil, mask), true) end

-- The capture's header.
u8("vornlink.version", "Version")
u8("vornlink.header_length", "Header length")
u8t("vornlink.direction", "Direction", DIRECTIONS)
u8t("vornlink.kind", "Kind", KINDS)
u8("vornlink.flags", "Flags", nil, base.HEX)
flag("vornlink.flags.body_only", "Body only", FL_BODY_ONLY)
flag("vornlink.flags.bad_fcs", "Bad FCS", FL_BAD_FCS)
flag("vornlink.flags.cut_off", "Cut off", FL_CUT_OFF)
u8t("vornlink.event", "Event", EVENTS)
u16("vornlink.reserved", "Reserved")
u8("vornlink.port_state", "Port", nil, base.HEX)
flag("vornlink.port_state.closed_first", "It was open and was closed first", 0x01)
flag("vornlink.port_state.open_now", "It is open now", 0x02)
u8("vornlink.silent_count", "Silent seconds")
u32("vornlink.poll_gap", "Gap between polls (ms)")
u32("vornlink.refused", "Frames refused so far")
bytes("vornlink.event_data", "Event data")
u8("vornlink.ack", "Acknowledgement", "framing", base.HEX)
bytes("vornlink.bytes", "Other bytes")

-- PBX frames and messages.
u8("vornpbx.start", "Start", "framing", base.HEX)
u8("vornpbx.header", "Header byte", "party")
u16("vornpbx.length", "Length")
u8("vornpbx.seq", "Sequence")
u16("vornpbx.fcs", "FCS", base.HEX)
u16("vornpbx.fcs.computed", "Computed FCS", base.HEX)
u8t("vornpbx.fcs.status", "FCS status", FCS_STATUS)
u8("vornpbx.msg_type", "Message type", "pbx-message")
u8("vornpbx.frame_type", "Frame", "pbx-frame", base.HEX)
u8("vornpbx.command", "Command", "pbx-command", base.HEX)
u8("vornpbx.notice", "Notice", "pbx-notice", base.HEX)
u8("vornpbx.own_extension", "Own extension", "party")
bytes("vornpbx.data", "Data")
u8("vornpbx.value", "Value")
u8("vornpbx.value2", "Second value")
u8("vornpbx.party", "Party", "party")
u8("vornpbx.table", "Table", "pbx-table")
u8("vornpbx.request", "Request")
-- Event records.
u8("vornpbx.rec.lead", "Lead byte", "record-lead", base.HEX)
u8("vornpbx.rec.line", "Line", nil, base.DEC, LINE_MASK)
u8("vornpbx.rec.p1", "Party 1", "party")
u8("vornpbx.rec.p2", "Party 2", "party")
u8("vornpbx.rec.p3", "Party 3", "party")
u8("vornpbx.rec.p4", "Party 4", "party")
u8("vornpbx.rec.kind", "Kind", "event-kind")
u8("vornpbx.rec.n", "Bytes that follow")
u8("vornpbx.rec.attr_a", "Attribute A", nil, base.HEX)
u8("vornpbx.rec.attr_b", "Attribute B", nil, base.HEX)
u8("vornpbx.rec.line_info", "Line info")
u8("vornpbx.rec.digit_count", "Digits")
str("vornpbx.rec.digits", "Number")
bytes("vornpbx.rec.rest", "Rest of the record")
u8("vornpbx.rec.seq", "Sequence")
u8("vornpbx.rec.selector", "Selector", "party-list-selector", base.DEC, SELECTOR_MASK)
u8("vornpbx.rec.state", "State", "state", base.HEX)
u8("vornpbx.rec.party", "Party", "party")
u8("vornpbx.rec.end", "End", "list-end", base.HEX)
-- Line lists, in event records and in the messages that pass them on.
u8("vornpbx.list.line", "Line", nil, base.DEC, 0x7F)
flag("vornpbx.list.freed", "Freed", FREED_BIT)
-- Tables and records the PBX sends and the server passes on.
str("vornpbx.number", "Number")
u8("vornpbx.access", "Access code", "access-code", base.HEX)
u8("vornpbx.group", "Hunt group")
u8("vornpbx.group.head", "First byte")
u8("vornpbx.group.member", "Member", "party")
u8("vornpbx.clock.second", "Second")
u8("vornpbx.clock.minute", "Minute")
u8("vornpbx.clock.hour", "Hour")
u8("vornpbx.clock.day", "Day")
u8("vornpbx.clock.month", "Month")
u8("vornpbx.clock.unused", "Unused")
u16("vornpbx.clock.year", "Year")
u8t("vornpbx.clock.weekday", "Day of week", WEEKDAYS)
u8("vornpbx.clock.marker", "Clock record", nil, base.HEX)
str("vornpbx.config.code", "PBX code")
u8("vornpbx.config.feature", "Feature digit")
str("vornpbx.display", "Display")
-- Frames to the PBX.
u8("vornpbx.key", "Key", "key", base.HEX)
u8("vornpbx.line", "Line")
u8("vornpbx.mode", "Mode", "init-mode")
u8("vornpbx.supervision", "Supervision", "supervision", base.HEX)
u8("vornpbx.extension", "Extension", "party")
u8("vornpbx.number_flag", "Flag", "number-flag", base.HEX)
u8("vornpbx.number_s", "s", nil, base.DEC, 0xE0)
u8("vornpbx.number_length", "Length", nil, base.DEC, 0x1F)
str("vornpbx.digits", "Digits")
u8("vornpbx.seconds", "Seconds")
u8("vornpbx.standing", "Standing request")
u8("vornpbx.key_count", "Keys")
u16("vornpbx.debug_a", "a")
u16("vornpbx.debug_b", "b")

-- The application protocol.
u8("vornapp.start", "Start", "framing", base.HEX)
u16("vornapp.length", "Length")
u8("vornapp.command", "Command", "app-command", base.HEX)
u8("vornapp.message", "Message", "app-message")
u8("vornapp.party", "Party", "party")
u8("vornapp.line", "Line")
u8("vornapp.value", "Value")
str("vornapp.text", "Text")
u8("vornapp.key", "Key", "key", base.HEX)
u8("vornapp.mode", "Mode", "init-mode")
u8("vornapp.table", "Table", "pbx-table")
u8("vornapp.key_count", "Keys")
u16("vornapp.data_length", "Data length")
bytes("vornapp.data", "Data")
u8("vornapp.id", "Id")
u8("vornapp.type", "Message type", "app-message")
u8("vornapp.password_length", "Password length")
str("vornapp.password", "Password")
u8("vornapp.query", "Query", "app-command", base.HEX)
u8("vornapp.state", "State", "state", base.HEX)
u8("vornapp.count", "Count")
u8("vornapp.party_a", "Party A", "party")
u8("vornapp.party_b", "Party B", "party")
u8("vornapp.party_c", "Party C", "party")
u8("vornapp.info", "Line info")
u8("vornapp.digit_count", "Digits")
str("vornapp.digits", "Number")
u8("vornapp.attr_a", "Attribute A", nil, base.HEX)
u8("vornapp.attr_b", "Attribute B", nil, base.HEX)
u8("vornapp.status", "Status", "status")
str("vornapp.status_text", "Status text")
flag("vornapp.granted", "Granted", 0xFF)
u8("vornapp.special_line", "Special line", nil, base.DEC, 0x7F)
bytes("vornapp.skipped", "Skipped bytes")

-- The debug port.
u8("vorndebug.start", "Start", "framing", base.HEX)
u16("vorndebug.length", "Length")
u8("vorndebug.type", "Type", "debug-record", base.HEX)
u8("vorndebug.event", "Link event", "link-event", base.HEX)
u8("vorndebug.ack", "Acknowledgement", "framing", base.HEX)
u32("vorndebug.value", "Value")
bytes("vorndebug.skipped", "Skipped bytes")

p_link.fields = lists.vornlink
p_pbx.fields = lists.vornpbx
p_app.fields = lists.vornapp
p_debug.fields = lists.vorndebug

local E = {
  bad_fcs = ProtoExpert.new("vornpbx.bad_fcs", "Bad FCS", expert.group.CHECKSUM, expert.severity.ERROR),
  cut_off = ProtoExpert.new("vornpbx.cut_off", "The frame never ended on the line", expert.group.MALFORMED,
    expert.severity.WARN),
  short = ProtoExpert.new("vornpbx.short", "Shorter than its layout", expert.group.MALFORMED, expert.severity.WARN),
  overrun = ProtoExpert.new("vornpbx.overrun", "A record runs past the end of the message: the walk ends here",
    expert.group.MALFORMED, expert.severity.WARN),
  link_event = ProtoExpert.new("vornlink.link_event", "Link event", expert.group.SEQUENCE, expert.severity.NOTE),
}
p_pbx.experts = { E.bad_fcs, E.cut_off, E.short, E.overrun }
p_link.experts = { E.link_event }
local E_APP = {
  bad_length = ProtoExpert.new("vornapp.bad_length", "A length no frame has: the receiver hunts for the next start",
    expert.group.MALFORMED, expert.severity.WARN),
  skipped = ProtoExpert.new("vornapp.skipped", "Bytes before a start byte, skipped", expert.group.MALFORMED,
    expert.severity.WARN),
}
p_app.experts = { E_APP.bad_length, E_APP.skipped }

---------------------------------------------------------------------------
-- Helpers

local crc_table = {}
for i = 0, 255 do
  local c = i
  for _ = 1, 8 do
    if band(c, 1) == 1 then c = bxor(rshift(c, 1), 0x8408) else c = rshift(c, 1) end
  end
  crc_table[i] = c
end
-- CRC-16/X-25, the link's frame check sequence.
local function fcs16(tvb, off, len)
  local c = 0xFFFF
  local b = tvb:bytes(off, len)
  for i = 0, len - 1 do c = bxor(rshift(c, 8), crc_table[band(bxor(c, b:get_index(i)), 0xFF)]) end
  return bxor(c, 0xFFFF)
end

-- The digit coding: one digit a nibble, 1-9 the digits, 10 the 0, the rest blank.
local function digit(n)
  if n >= 1 and n <= 9 then return string.char(48 + n) elseif n == 10 then return "0" end
  return " "
end
-- `count` digits packed two a byte from off, high nibble first.
local function unpack_digits(tvb, off, count)
  local s = {}
  for i = 0, count - 1 do
    local b = tvb(off + math.floor(i / 2), 1):uint()
    s[#s + 1] = digit(i % 2 == 0 and rshift(b, 4) or band(b, 0x0F))
  end
  return table.concat(s)
end
local function bcd(v) return rshift(v, 4) * 10 + band(v, 0x0F) end

local function name_of(kind, v)
  local r = row(kind, v)
  return r and r.name or tostring(v)
end

-- A cursor over a range of a buffer: fields take bytes one after the other.
local Cursor = {}
Cursor.__index = Cursor
local function cursor(tvb, off, len, tree, pinfo)
  return setmetatable({ tvb = tvb, off = off, stop = off + len, tree = tree, pinfo = pinfo }, Cursor)
end
function Cursor:left() return self.stop - self.off end
function Cursor:peek(at) return self.tvb(self.off + (at or 0), 1):uint() end
-- The next n bytes as field `key`: its value, range and item (nil when
-- the bytes are not there).
function Cursor:take(key, n, tree)
  n = n or 1
  if self:left() < n then return nil end
  local r = self.tvb(self.off, n)
  local item, v
  if NUMERIC[key] then
    v = r:le_uint()
    item = (tree or self.tree):add_le(F[key], r)
  else
    item = (tree or self.tree):add(F[key], r)
  end
  self.off = self.off + n
  return v, r, item
end
-- A line record's attribute: a byte, named where the list names its value.
function Cursor:attribute(key)
  local v, _, item = self:take(key)
  local r = v and row("line-attribute", v)
  if r then item:append_text(" (" .. r.name .. ")") end
end
-- The rest as bytes of field `key`.
function Cursor:rest(key, tree)
  if self:left() <= 0 then return end
  (tree or self.tree):add(F[key], self.tvb(self.off, self:left()))
  self.off = self.stop
end
-- A field with a value of its own over the next n bytes.
function Cursor:value(key, n, v, tree)
  local item = (tree or self.tree):add(F[key], self.tvb(self.off, n), v)
  self.off = self.off + n
  return item
end
-- Text up to a 0 byte within n bytes (the 0 taken too), Windows-1252.
function Cursor:text(key, n, tree)
  n = math.min(n or self:left(), self:left())
  local len = 0
  while len < n and self.tvb(self.off + len, 1):uint() ~= 0 do len = len + 1 end
  local s = len > 0 and self.tvb(self.off, len):string(ENC_WINDOWS_1252) or ""
  self:value(key, n, s, tree)
  return s
end
function Cursor:short(what)
  self.tree:add_proto_expert_info(E.short, what .. " is shorter than its layout")
end

---------------------------------------------------------------------------
-- What the PBX sends and the server passes on

-- The numbering: 96 two-byte entries, four packed digits or [0xFF, access code].
local function numbering(c)
  local t = c.tree:add(c.tvb(c.off, math.min(192, c:left())), "Numbering")
  for i = 0, 95 do
    if c:left() < 2 then break end
    if c:peek() == code("access::kNoNumber") then
      local sub = t:add(c.tvb(c.off, 2), "Extension " .. i .. ": " .. name_of("access-code", c:peek(1)))
      c.off = c.off + 1
      c:take("vornpbx.access", 1, sub)
    else
      local number = unpack_digits(c.tvb, c.off, 4):gsub(" +$", "")
      c:value("vornpbx.number", 2, number, t):prepend_text("Extension " .. i .. ": ")
    end
  end
end

-- The hunt groups: 8 rows of 16 bytes, the members from the second byte on.
local function groups(c)
  for g = 1, 8 do
    if c:left() < 16 then return end
    local t = c.tree:add(c.tvb(c.off, 16), "Hunt group " .. g)
    t:add(F["vornpbx.group"], c.tvb(c.off, 16), g):set_generated()
    c:take("vornpbx.group.head", 1, t)
    for _ = 1, 15 do
      if c:peek() < code("party::kExtension.last") + 1 then c:take("vornpbx.group.member", 1, t) else c.off = c.off + 1 end
    end
  end
end

-- The PBX's clock record: plain numbers.
local function clock(c)
  local t = c.tree:add(c.tvb(c.off, math.min(8, c:left())), "Clock")
  for _, k in ipairs({ "second", "minute", "hour", "day", "month", "unused" }) do c:take("vornpbx.clock." .. k, 1, t) end
  if c:left() >= 1 then c:value("vornpbx.clock.year", 1, 2000 + c:peek(), t) end
  c:take("vornpbx.clock.weekday", 1, t)
end

-- The configuration record: the PBX's code (bytes 13-14), the feature
-- digits (byte 26 + k) and the server's own extension (byte 38).
local CONFIG_CODE, CONFIG_OWN = 13, 38
local function config(c)
  local start = c.off
  local t = c.tree:add(c.tvb(start, math.min(39, c:left())), "Configuration")
  if c:left() < 39 then c.off = c.stop return end
  c.off = start + CONFIG_CODE
  c:value("vornpbx.config.code", 2, unpack_digits(c.tvb, c.off, 4), t)
  for _, r in ipairs(list("feature")) do
    c.off = start + r.configByte
    local _, _, item = c:take("vornpbx.config.feature", 1, t)
    item:prepend_text(r.name .. ": ")
  end
  c.off = start + CONFIG_OWN
  c:take("vornpbx.own_extension", 1, t)
  c.off = start + 39
end

local function display(c) c:text("vornpbx.display", 25) end

---------------------------------------------------------------------------
-- Event records (message type 1)

local LINE_FIELDS = { "vornpbx.rec.p1", "vornpbx.rec.p2", "vornpbx.rec.p3", "vornpbx.rec.p4", "vornpbx.rec.kind" }

local function line_record(c, t, long)
  c:take("vornpbx.rec.lead", 1, t)
  c.off = c.off - 1
  c:take("vornpbx.rec.line", 1, t)
  for _, k in ipairs(LINE_FIELDS) do c:take(k, 1, t) end
  if not long then return end
  local n = c:take("vornpbx.rec.n", 1, t)
  -- The record's own bytes: what it says it carries.
  local rc = cursor(c.tvb, c.off, n, t, c.pinfo)
  rc:attribute("vornpbx.rec.attr_a")
  rc:attribute("vornpbx.rec.attr_b")
  rc:take("vornpbx.rec.line_info")
  local count = rc:take("vornpbx.rec.digit_count")
  local room = math.min(10, rc:left())
  if count and room > 0 then
    local shown = math.min(count, 2 * room)
    rc:value("vornpbx.rec.digits", room, unpack_digits(c.tvb, rc.off, shown))
  end
  rc:rest("vornpbx.rec.rest")
  c.off = c.off + n
end

local function list_record(c, t, r)
  local lead = c:peek()
  c:take("vornpbx.rec.lead", 1, t)
  local party_list = r["end"] == code("lead::kPartyListEnd")
  if party_list then
    c.off = c.off - 1
    c:take("vornpbx.rec.selector", 1, t)
    local sel = row("party-list-selector", band(lead, SELECTOR_MASK))
    if sel then t:add(F["vornpbx.rec.state"], c.tvb(c.off - 1, 1), sel.state):set_generated() end
  end
  while c:peek() ~= r["end"] do
    if party_list then
      c:take("vornpbx.rec.party", 1, t)
    elseif lead == code("lead::kSpecialLineList") then
      c:take("vornpbx.list.line", 1, t)
    else
      local b = c.tvb(c.off, 1)
      c:take("vornpbx.list.line", 1, t)
      t:add(F["vornpbx.list.freed"], b)
    end
  end
  c:take("vornpbx.rec.end", 1, t)
end

-- How far the record at the cursor runs, or nil when it runs past the end.
local function record_length(c, r)
  local left = c:left()
  if r.form == "one-byte" then return 1 end
  if r.form == "two-bytes" then return left >= 2 and 2 or nil end
  if r.form == "short" then return left >= 6 and 6 or nil end
  if r.form == "long" then
    if left < 7 then return nil end
    local n = 7 + c:peek(6)
    return left >= n and n or nil
  end
  for i = 1, left - 1 do
    if c:peek(i) == r["end"] then return i + 1 end
  end
end

-- Returns a few words per record for the Info column.
local function event_records(c)
  local said = {}
  while c:left() > 0 do
    local lead = c:peek()
    local r = row("record-lead", lead)
    local len = record_length(c, r)
    if not len then
      local t = c.tree:add(c.tvb(c.off, c:left()), "Record: " .. r.name .. " (runs past the end)")
      t:add_proto_expert_info(E.overrun)
      c:take("vornpbx.rec.lead", 1, t)
      c:rest("vornpbx.data", t)
      said[#said + 1] = r.name .. " (cut)"
      return said
    end
    local t = c.tree:add(c.tvb(c.off, len), "Record: " .. r.name)
    local rc = cursor(c.tvb, c.off, len, t, c.pinfo)
    if r.form == "one-byte" then
      rc:take("vornpbx.rec.lead")
      rc.off = rc.off - 1
      rc:take("vornpbx.rec.line")
    elseif r.form == "two-bytes" then
      rc:take("vornpbx.rec.lead")
      rc:take("vornpbx.rec.seq")
    elseif r.form == "short" or r.form == "long" then
      line_record(rc, t, r.form == "long")
    else
      list_record(rc, t, r)
    end
    if r.form == "short" or r.form == "long" then
      local k = c:peek(5)
      said[#said + 1] = "line " .. band(lead, LINE_MASK) .. " " .. name_of("event-kind", k)
    elseif r.form == "two-bytes" then
      said[#said + 1] = r.name .. " " .. c:peek(1)
    elseif r.form == "one-byte" then
      said[#said + 1] = "line-clear " .. band(lead, LINE_MASK)
    else
      said[#said + 1] = r.name .. " (" .. (len - 2) .. ")"
    end
    c.off = c.off + len
  end
  return said
end

---------------------------------------------------------------------------
-- A PBX message: the type byte, then its data by the shape of its type.

local PBX_SHAPES = {
  notice = function(c) c:take("vornpbx.notice") end,
  ["event-records"] = event_records,
  bytes = function(c) c:rest("vornpbx.data") end,
  numbering = numbering,
  groups = groups,
  clock = clock,
  config = config,
  ["table-data"] = function(c) c:take("vornpbx.table") c:rest("vornpbx.data") end,
  ["data-reply"] = function(c) c:take("vornpbx.request") c:rest("vornpbx.data") end,
  display = display,
  byte = function(c) c:take("vornpbx.value") end,
  pair = function(c) c:take("vornpbx.value") c:take("vornpbx.value2") end,
  none = function(c) end,
  party = function(c) c:take("vornpbx.party") end,
}
-- Message 26's two bytes are two parties, as the line records name theirs.
local PBX_BY_NAME = {
  ["pair-state"] = function(c) c:take("vornpbx.rec.p1") c:take("vornpbx.rec.p2") end,
}

local function pbx_message(tvb, off, len, pinfo, tree, header_item)
  if len < 1 then return "empty" end
  local c = cursor(tvb, off, len, tree, pinfo)
  local mtype = c:take("vornpbx.msg_type")
  local r = row("pbx-message", mtype)
  if not r then c:rest("vornpbx.data") return "message " .. mtype end
  if c:left() < r.minLength then c:short("the " .. r.name .. " message") end
  if r.name == "report-in" and header_item then
    tree:add(F["vornpbx.own_extension"], header_item, header_item:uint()):set_generated()
  end
  local decode = PBX_BY_NAME[r.name] or PBX_SHAPES[r.shape]
  local said = decode(c)
  c:rest("vornpbx.data")
  if type(said) == "table" and #said > 0 then return r.name .. ": " .. table.concat(said, ", ") end
  return r.name
end

---------------------------------------------------------------------------
-- A frame's data towards the PBX: the first byte says what it is.

local function write_table(c)
  local table = c:take("vornpbx.table")
  if table == code("table::kClock") and c:left() >= 8 then
    -- The PC's time, in BCD: second, minute, hour, day, month, year - 2000, day of week + 1.
    c:take("vornpbx.clock.marker")
    local t = c.tree:add(c.tvb(c.off, 7), "Clock")
    for _, k in ipairs({ "second", "minute", "hour", "day", "month" }) do
      c:value("vornpbx.clock." .. k, 1, bcd(c:peek()), t)
    end
    c:value("vornpbx.clock.year", 1, 2000 + bcd(c:peek()), t)
    c:value("vornpbx.clock.weekday", 1, bcd(c:peek()), t)
  end
  c:rest("vornpbx.data")
end

local PBX_COMMANDS = {
  ["read-table"] = function(c) c:take("vornpbx.table") end,
  ["write-table"] = write_table,
  ["data-request"] = function(c) c:take("vornpbx.request") c:rest("vornpbx.data") end,
  ["line-command"] = function(c) c:take("vornpbx.line") end,
  number = function(c)
    c:take("vornpbx.number_flag")
    if c:left() == 0 then return end
    local sl = c:peek()
    c:take("vornpbx.number_s")
    c.off = c.off - 1
    c:take("vornpbx.number_length")
    local room = math.min(10, c:left())
    if room > 0 then
      c:value("vornpbx.digits", room, unpack_digits(c.tvb, c.off, math.min(band(sl, 0x1F), 2 * room)))
    end
  end,
  ["line-party"] = function(c) c:take("vornpbx.line") c:take("vornpbx.party") end,
  ["set-mode"] = function(c) c:take("vornpbx.mode") end,
  ["extension-init"] = function(c) c:take("vornpbx.supervision") c:take("vornpbx.extension") end,
  feature = function(c) c:take("vornpbx.party") c:take("vornpbx.key") end,
  ["refresh-limit"] = function(c) c:take("vornpbx.seconds") end,
  ["withdraw-request"] = function(c) c:take("vornpbx.standing") end,
  ["party-request"] = function(c) c:take("vornpbx.request") end,
}

local function command(c)
  local cmd = c:take("vornpbx.command")
  local r = cmd and row("pbx-command", cmd)
  if r and PBX_COMMANDS[r.name] then PBX_COMMANDS[r.name](c) end
  c:rest("vornpbx.data")
  return r and r.name or (cmd and ("command " .. cmd))
end

local PBX_FRAMES = {
  probe = function(c) end,
  key = function(c) c:take("vornpbx.key") end,
  ["key-2"] = function(c) c:take("vornpbx.key") end,
  command = command,
  ["command-as"] = function(c)
    c:take("vornpbx.party")
    c:take("vornpbx.own_extension")
    return command(c)
  end,
  ["keys-for"] = function(c)
    c:take("vornpbx.party")
    local n = c:take("vornpbx.key_count") or 0
    for _ = 1, n do c:take("vornpbx.key") end
  end,
  ["debug-pair"] = function(c) c:take("vornpbx.debug_a", 2) c:take("vornpbx.debug_b", 2) end,
}

local function server_frame_data(tvb, off, len, pinfo, tree)
  if len < 1 then return "empty" end
  local c = cursor(tvb, off, len, tree, pinfo)
  local ft = c:take("vornpbx.frame_type")
  local r = row("pbx-frame", ft)
  local what = r and r.name or ("frame " .. ft)
  if r then what = PBX_FRAMES[r.name](c) or what end
  c:rest("vornpbx.data")
  return what
end

---------------------------------------------------------------------------
-- The capture's packets

local function frame(tvb, off, pinfo, tree, direction, flags)
  local len = tvb:len() - off
  local t = tree:add(p_pbx, tvb(off, len))
  local c = cursor(tvb, off, len, t, pinfo)
  local what
  local from_pbx = direction == FROM_PBX
  if band(flags, FL_BODY_ONLY) ~= 0 then
    -- As the debug trace gives it: from the PBX the payload, to the PBX the sequence byte and the data.
    if from_pbx then
      what = pbx_message(tvb, off, len, pinfo, t)
    else
      c:take("vornpbx.seq")
      what = server_frame_data(tvb, c.off, c:left(), pinfo, t)
    end
    if band(flags, FL_BAD_FCS) ~= 0 then
      t:add(F["vornpbx.fcs.status"], tvb(off, 0), 0):set_generated()
      t:add_proto_expert_info(E.bad_fcs, "The server found the FCS wrong")
    end
    return what
  end
  c:take("vornpbx.start")
  local header_item
  if from_pbx then
    local _, hr = c:take("vornpbx.header")
    header_item = hr
  end
  local length = c:take("vornpbx.length", 2) or 0
  local body = from_pbx and length or length - 1
  local whole = length >= 1 and c:left() >= body + 2 + (from_pbx and 0 or 1)
  if band(flags, FL_CUT_OFF) ~= 0 or not whole then
    t:add_proto_expert_info(E.cut_off)
    c:rest("vornpbx.data")
    return "cut off"
  end
  if from_pbx then
    what = pbx_message(tvb, c.off, body, pinfo, t, header_item)
  else
    c:take("vornpbx.seq")
    what = server_frame_data(tvb, c.off, body, pinfo, t)
  end
  c.off = c.off + body
  local computed = fcs16(tvb, off + 1, c.off - off - 1)
  local fcs = c:take("vornpbx.fcs", 2)
  t:add(F["vornpbx.fcs.computed"], tvb(c.off - 2, 2), computed):set_generated()
  local good = fcs == computed
  t:add(F["vornpbx.fcs.status"], tvb(c.off - 2, 2), good and 1 or 0):set_generated()
  if not good then t:add_proto_expert_info(E.bad_fcs) end
  return what .. (good and "" or " [bad FCS]")
end

local function event(tvb, off, pinfo, tree, ev)
  local c = cursor(tvb, off, tvb:len() - off, tree, pinfo)
  tree:add_proto_expert_info(E.link_event, EVENTS[ev] or ("event " .. ev))
  if ev == EV_PORT_OPENED and c:left() >= 1 then
    local r = tvb(off, 1)
    local t = tree:add(F["vornlink.port_state"], r)
    t:add(F["vornlink.port_state.closed_first"], r)
    t:add(F["vornlink.port_state.open_now"], r)
    c.off = c.off + 1
  elseif ev == EV_SILENT then
    c:take("vornlink.silent_count")
  elseif ev == EV_POLL_GAP then
    c:take("vornlink.poll_gap", 4)
  elseif ev == EV_REFUSED then
    c:take("vornlink.refused", 4)
  end
  c:rest("vornlink.event_data")
end

function p_link.dissector(tvb, pinfo, tree)
  if tvb:len() < 8 then return 0 end
  pinfo.cols.protocol = "vorn"
  local hlen = tvb(1, 1):uint()
  local direction, kind, flags, ev = tvb(2, 1):uint(), tvb(3, 1):uint(), tvb(4, 1):uint(), tvb(5, 1):uint()
  local t = tree:add(p_link, tvb(0, hlen))
  local c = cursor(tvb, 0, hlen, t, pinfo)
  c:take("vornlink.version")
  c:take("vornlink.header_length")
  c:take("vornlink.direction")
  c:take("vornlink.kind")
  local fr = tvb(4, 1)
  local ft = t:add(F["vornlink.flags"], fr)
  ft:add(F["vornlink.flags.body_only"], fr)
  ft:add(F["vornlink.flags.bad_fcs"], fr)
  ft:add(F["vornlink.flags.cut_off"], fr)
  c.off = 5
  c:take("vornlink.event")
  c:take("vornlink.reserved", 2)
  local arrow = direction == TO_PBX and "server → PBX" or direction == FROM_PBX and "PBX → server" or "link"
  local info
  if kind == K_FRAME then
    info = frame(tvb, hlen, pinfo, tree, direction, flags)
  elseif kind == K_ACK then
    local ac = cursor(tvb, hlen, tvb:len() - hlen, t, pinfo)
    local v = ac:take("vornlink.ack")
    ac:rest("vornlink.bytes")
    info = v and name_of("framing", v) or "acknowledgement"
  elseif kind == K_EVENT then
    event(tvb, hlen, pinfo, t, ev)
    info = EVENTS[ev] or ("event " .. ev)
  else
    cursor(tvb, hlen, tvb:len() - hlen, t, pinfo):rest("vornlink.bytes")
    info = (tvb:len() - hlen) .. " other bytes"
  end
  pinfo.cols.info = arrow .. ": " .. (info or "")
  return tvb:len()
end

DissectorTable.get("wtap_encap"):add(wtap.USER0, p_link)

---------------------------------------------------------------------------
-- Framed streams on TCP: 0x55, length (u16 LE: type and payload), type, payload

local APP_START = code("link::kAppStart")
local APP_MAX = 2000

-- Takes the frames of one TCP segment (with what Wireshark kept of the ones
-- before it), asking for more where a frame goes on in the next one.
-- Bytes that lead no frame are skipped as the receivers skip them.
local function frames(tvb, pinfo, tree, proto, prefix, one)
  local n, off = tvb:len(), 0
  while off < n do
    if tvb(off, 1):uint() ~= APP_START then
      local s = off
      while off < n and tvb(off, 1):uint() ~= APP_START do off = off + 1 end
      local t = tree:add(F[prefix .. ".skipped"], tvb(s, off - s))
      if prefix == "vornapp" then t:add_proto_expert_info(E_APP.skipped) end
    elseif n - off < 3 then
      pinfo.desegment_offset = off
      pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      return n
    else
      local length = tvb(off + 1, 2):le_uint()
      if length == 0 or length > APP_MAX + 1 then
        local t = tree:add(proto, tvb(off, 3))
        t:add(F[prefix .. ".start"], tvb(off, 1))
        t:add_le(F[prefix .. ".length"], tvb(off + 1, 2))
        if prefix == "vornapp" then t:add_proto_expert_info(E_APP.bad_length) end
        off = off + 3
      elseif n - off < 3 + length then
        pinfo.desegment_offset = off
        pinfo.desegment_len = 3 + length - (n - off)
        return n
      else
        local t = tree:add(proto, tvb(off, 3 + length))
        t:add(F[prefix .. ".start"], tvb(off, 1))
        t:add_le(F[prefix .. ".length"], tvb(off + 1, 2))
        one(tvb, off + 3, length, pinfo, t)
        off = off + 3 + length
      end
    end
  end
  return n
end

local function append_info(pinfo, text)
  local old = tostring(pinfo.cols.info)
  if old == "" then pinfo.cols.info = text else pinfo.cols.info = old .. ", " .. text end
end

---------------------------------------------------------------------------
-- Application commands, by the shape of their payload

local function text0(c, key) if c:left() > 0 then c:text(key or "vornapp.text") end end
local function length_data(c)
  c:take("vornapp.data_length", 2)
  c:rest("vornapp.data")
end

local CMD_SHAPES = {
  none = function(c) end,
  party = function(c) c:take("vornapp.party") end,
  line = function(c) c:take("vornapp.line") end,
  byte = function(c) c:take("vornapp.value") end,
  text = text0,
  ["party-byte"] = function(c) c:take("vornapp.party") c:take("vornapp.value") end,
  ["party-keys"] = function(c)
    c:take("vornapp.party")
    local n = c:take("vornapp.key_count") or 0
    for _ = 1, n do c:take("vornapp.key") end
  end,
  ["party-data"] = function(c) c:take("vornapp.party") length_data(c) end,
  ["line-party"] = function(c) c:take("vornapp.line") c:take("vornapp.party") end,
  ["byte-text"] = function(c) c:take("vornapp.value") text0(c) end,
  ["id-data"] = function(c) c:take("vornapp.id") length_data(c) end,
  ["byte-party"] = function(c) c:take("vornapp.value") c:take("vornapp.party") end,
  ["party-command"] = function(c) c:take("vornapp.value") c:take("vornapp.party") length_data(c) end,
  bytes = function(c) c:rest("vornapp.data") end,
  subscription = function(c) c:take("vornapp.type") c:take("vornapp.value") end,
  password = function(c)
    local n = c:take("vornapp.password_length") or 0
    if c:left() > 0 then c:value("vornapp.password", math.min(n, c:left()), c.tvb(c.off, math.min(n, c:left())):string(ENC_WINDOWS_1252)) end
  end,
}
-- Where a command's byte has a meaning of its own.
local CMD_BY_NAME = {
  ["set-mode"] = function(c) c:take("vornapp.mode") end,
  key = function(c) c:take("vornapp.key") end,
  ["digit-2"] = function(c) c:take("vornapp.key") end,
  ["read-table"] = function(c) c:take("vornapp.table") end,
  ["party-feature"] = function(c) c:take("vornapp.party") c:take("vornapp.key") end,
  ["event-filter"] = function(c) c:take("vornapp.party") end,
}

-- A command or a message: its code, then its payload by its row's shape
-- (or, where the code's byte means more, by its name).
local function coded_frame(key, kind, what, by_name, shapes)
  return function(tvb, off, len, pinfo, tree)
    local c = cursor(tvb, off, len, tree, pinfo)
    local v = c:take(key)
    local r = row(kind, v)
    if r then
      if c:left() < r.minLength then c:short("the " .. r.name .. " " .. what) end
      ;(by_name[r.name] or shapes[r.shape])(c)
    end
    c:rest("vornapp.data")
    append_info(pinfo, r and r.name or (what .. " " .. v))
  end
end
local app_command = coded_frame("vornapp.command", "app-command", "command", CMD_BY_NAME, CMD_SHAPES)

---------------------------------------------------------------------------
-- Application messages, by the shape of their payload

local function line_record30(c)
  if c:left() < 30 then c:short("the line record") c:rest("vornapp.data") return end
  c:take("vornapp.line")
  c:take("vornapp.party_a")
  c:take("vornapp.party_b")
  c:take("vornapp.party_c")
  c:take("vornapp.state")
  c:take("vornapp.info")
  c:take("vornapp.digit_count")
  c:text("vornapp.digits", 21)
  c:attribute("vornapp.attr_a")
  c:attribute("vornapp.attr_b")
end

-- What a query reply's value is, by the query.
local QUERY_VALUES = {
  ["query-own-extension"] = "vornapp.party",
  ["query-party-state"] = "vornapp.state",
  ["query-party-line"] = "vornapp.line",
  ["query-line-state"] = "vornapp.state",
  ["query-party-a"] = "vornapp.party",
  ["query-party-b"] = "vornapp.party",
  ["query-party-c"] = "vornapp.party",
  ["query-party-of-number"] = "vornapp.party",
}
local function query_reply(c)
  local q = c:take("vornapp.query")
  local r = q and row("app-command", q)
  local name = r and r.name
  if name == "query-line-digits" or name == "query-number-of-party" then
    text0(c, "vornapp.text")
  elseif name == "query-special-lines" then
    c:take("vornapp.count")
    while c:left() > 0 do c:take("vornapp.special_line") end
  else
    c:take(QUERY_VALUES[name] or "vornapp.value")
  end
end

local MSG_SHAPES = {
  ["query-reply"] = query_reply,
  ["code-list"] = function(c) while c:left() > 0 do c:take("vornapp.special_line") end end,
  ["line-record"] = line_record30,
  code = function(c) c:take("vornpbx.notice") end,
  display = display,
  byte = function(c) c:take("vornapp.value") end,
  state = function(c) c:take("vornapp.state") end,
  numbering = numbering,
  ["line-list"] = function(c)
    while c:left() > 0 do
      local b = c.tvb(c.off, 1)
      c:take("vornpbx.list.line")
      c.tree:add(F["vornpbx.list.freed"], b)
    end
  end,
  ["table-data"] = function(c) c:take("vornapp.table") c:rest("vornapp.data") end,
  config = config,
  status = function(c)
    local s, r = c:take("vornapp.status")
    local st = s and row("status", s)
    if st then c.tree:add(F["vornapp.status_text"], r, st.text):set_generated() end
  end,
  pair = function(c) c:take("vornapp.value") c:take("vornapp.value") end,
  clock = clock,
  ["party-state"] = function(c) c:take("vornapp.party") c:take("vornapp.state") end,
  empty = function(c) end,
  bytes = function(c) c:rest("vornapp.data") end,
  lock = function(c) c:take("vornapp.party") if c:left() > 0 then c:take("vornapp.granted") end end,
  ["party-reply"] = function(c) c:take("vornpbx.msg_type") c:rest("vornapp.data") end,
  mode = function(c) c:take("vornapp.mode") end,
  id = function(c) c:take("vornapp.id") end,
  ["data-reply"] = function(c) c:take("vornapp.value") c:rest("vornapp.data") end,
  party = function(c) c:take("vornapp.party") end,
  groups = groups,
}
local MSG_BY_NAME = {
  ["message-26"] = function(c) c:take("vornapp.party_a") c:take("vornapp.party_b") end,
}

local app_message = coded_frame("vornapp.message", "app-message", "message", MSG_BY_NAME, MSG_SHAPES)

---------------------------------------------------------------------------
-- The application protocol on TCP

p_app.prefs.port = Pref.uint("TCP port", 2000, "The server's application port")
p_debug.prefs.port = Pref.uint("TCP port", 13, "The server's debug port")

-- Servers found by the heuristic, "address:port".
local servers = {}
local function key(addr, port) return tostring(addr) .. ":" .. port end
local function to_server(pinfo, port)
  return pinfo.dst_port == port or servers[key(pinfo.dst, pinfo.dst_port)] == true
end

function p_app.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "vorn"
  pinfo.cols.info = ""
  local up = to_server(pinfo, p_app.prefs.port)
  return frames(tvb, pinfo, tree, p_app, "vornapp", up and app_command or app_message)
end

-- A command code an application may send.
local function valid_command(t)
  local g = row("app-command-group", band(t, 0xF0))
  return g ~= nil and g.value == band(t, 0xF0) and t <= g.lastCode
end

-- A TCP segment that starts with a whole frame of the protocol, and maybe more.
local function heuristic(tvb, pinfo, tree)
  if tvb:len() < 4 or tvb(0, 1):uint() ~= APP_START then return false end
  local length = tvb(1, 2):le_uint()
  if length == 0 or length > APP_MAX + 1 or tvb:len() < 3 + length then return false end
  if tvb:len() > 3 + length and tvb(3 + length, 1):uint() ~= APP_START then return false end
  local t = tvb(3, 1):uint()
  -- The server is the side on the lower port, as a listening port is.
  local up = pinfo.dst_port < pinfo.src_port
  if up and not valid_command(t) then return false end
  if not up and not row("app-message", t) then return false end
  if up then servers[key(pinfo.dst, pinfo.dst_port)] = true else servers[key(pinfo.src, pinfo.src_port)] = true end
  pinfo.conversation = p_app
  p_app.dissector(tvb, pinfo, tree)
  return true
end
p_app:register_heuristic("tcp", heuristic)

---------------------------------------------------------------------------
-- The debug port

local DEBUG_TO_SERVER = code("debug::kInjectPair")
local DEBUG_FROM_PBX = code("debug::kFromPbx")
local DEBUG_TO_PBX = code("debug::kToPbx")

local function debug_record(tvb, off, len, pinfo, tree)
  local c = cursor(tvb, off, len, tree, pinfo)
  local type = c:take("vorndebug.type")
  local info
  if type == DEBUG_TO_SERVER then
    c:take("vornpbx.debug_a", 2)
    c:take("vornpbx.debug_b", 2)
    info = "inject-pair"
  elseif type == DEBUG_FROM_PBX and c:left() > 0 then
    local first = c:peek()
    if first < FIRST_LINK_EVENT then
      local t = tree:add(p_pbx, tvb(c.off, c:left()))
      info = "from PBX: " .. pbx_message(tvb, c.off, c:left(), pinfo, t)
      c.off = c.stop
    else
      local r = row("link-event", first)
      c:take("vorndebug.event")
      info = "link: " .. (r and r.name or tostring(first))
      if first == code("linkevent::kBadFcs") then
        local t = tree:add(p_pbx, tvb(c.off, c:left()))
        t:add_proto_expert_info(E.bad_fcs, "The server found the FCS wrong")
        pbx_message(tvb, c.off, c:left(), pinfo, t)
        c.off = c.stop
      elseif first == code("linkevent::kBadLength") then
        local t = tree:add(p_pbx, tvb(c.off, c:left()))
        local hc = cursor(tvb, c.off, c:left(), t, pinfo)
        hc:take("vornpbx.start")
        hc:take("vornpbx.header")
        hc:take("vornpbx.length", 2)
        c.off = hc.off
      elseif c:left() >= 4 then
        c:take("vorndebug.value", 4)
      end
    end
  elseif type == DEBUG_TO_PBX and c:left() == 1 then
    c:take("vorndebug.ack")
    info = "server's " .. name_of("framing", tvb(off + 1, 1):uint())
  elseif type == DEBUG_TO_PBX and c:left() > 1 then
    local t = tree:add(p_pbx, tvb(c.off, c:left()))
    local fc = cursor(tvb, c.off, c:left(), t, pinfo)
    fc:take("vornpbx.seq")
    info = "to PBX: " .. server_frame_data(tvb, fc.off, fc:left(), pinfo, t)
    c.off = c.stop
  end
  c:rest("vornpbx.data")
  append_info(pinfo, info or name_of("debug-record", type))
end

function p_debug.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "vorn debug"
  pinfo.cols.info = ""
  return frames(tvb, pinfo, tree, p_debug, "vorndebug", debug_record)
end

---------------------------------------------------------------------------
-- Ports, from the preferences

local tcp_port = DissectorTable.get("tcp.port")
local registered = {}
local function register_ports()
  for proto, port in pairs(registered) do tcp_port:remove(port, proto) end
  registered = { [p_app] = p_app.prefs.port, [p_debug] = p_debug.prefs.port }
  tcp_port:add(p_app.prefs.port, p_app)
  tcp_port:add(p_debug.prefs.port, p_debug)
end
p_app.prefs_changed = register_ports
p_debug.prefs_changed = register_ports
register_ports()
