/*
 * Turns messages into changes of the extension and line tables, and keeps every decoded record for
 * inspection. Message routes a payload by its type: 18 sets the own extension, 4 fills the group
 * table and 1 goes to Decode. Decode splits the bytes into records and hands each to a handler;
 * line records reach UpdateLine, which builds on Release, Connect, Offer, Info and S. The own
 * extension and the groups influence how later records are applied, so those messages have to come
 * first. Bad input is noted in problems and does not stop the test.
 */
#pragma once
// The receiving side of the PBX's event stream, for the simulator's tests:
// decodes messages of type 1 record by record and applies them to a mirror
// of extensions and lines the way the server does. Written from the record
// layouts alone, so the model's choice of records is checked against an
// independent reading of what they mean. With `older` set it reads them as
// the older build does: 46 lines, trunks up to 32, and its own line record
// kinds 2, 8, 10 and 16.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vorn::test {

// The tables refer to each other: a line names up to three parties in a, b and c, and a party
// names its line. The handlers change both sides, and Release and ClearLine check the party's side
// before freeing it, so that a party already on another line is left alone.
class EventMirror {
 public:
  // Means "on no line" in a party. The same value ends the 0x90 and 0xA0 lists.
  static constexpr std::uint8_t kNone = 0xEE;
  // Marks a free place in a line, and also ends party status lists. It lies above the party table,
  // so S ignores it.
  static constexpr std::uint8_t kEmpty = 0xBB;

  struct Party {
    std::uint8_t state = 0;
    std::uint8_t line = kNone;
  };
  struct Line {
    std::uint8_t a = kEmpty, b = kEmpty, c = kEmpty;
    std::uint8_t state = 0;
    std::uint8_t info = 255;
    std::uint8_t attrA = 0, attrB = 0;
    std::uint8_t count = 0;
    // Two digits to a byte, high half first, so ten bytes hold at most 20 digits.
    std::array<std::uint8_t, 10> digits{};
    // Set from now by kinds 7 and 16; any other record for the line puts it back to 0.
    std::uint32_t holdSince = 0;
  };
  // One record as decoded, for tests that look at the kinds sent.
  struct Record {
    std::uint8_t first = 0;  // first byte
    int line = -1;
    std::uint8_t kind = 0xFF;  // line records
    // Bytes 1 to 4 of the record as they came, before UpdateLine changes anything.
    std::array<std::uint8_t, 4> p{};
    std::vector<std::uint8_t> list;  // lists
    bool isLong = false;
    std::uint8_t attrA = 0, info = 0, count = 0;
    std::string digits;
  };

  std::array<Party, 112> parties{};
  std::array<Line, 64> lines{};
  // Eight rows of 16 bytes, one for each of the party numbers 113 to 120.
  std::array<std::uint8_t, 128> groups{};
  std::uint8_t own = 0xFC;
  std::uint8_t seqExpected = 0;
  bool synced = false;
  // Counted in type 1 messages, not in time.
  int holdoff = 0;
  int resyncRequests = 0;
  std::vector<std::uint8_t> special;
  std::vector<std::string> problems;       // records that did not decode cleanly
  std::vector<std::vector<Record>> messages;  // every type-1 message, decoded
  // Nothing in the class advances it; a test that compares hold times sets it itself.
  std::uint32_t now = 1;                   // holdSince stamps
  bool older = false;
  int ownStatusIgnored = 0;                // 0x4B party statuses for the own extension

  int LineCount() const { return older ? 46 : 64; }
  int LastTrunkLine() const { return older ? 32 : 46; }

  // Clears what the event stream builds up. The own extension, the groups, the collected messages
  // and problems and the counters are kept.
  void Reset() {
    parties = {};
    lines = {};
    seqExpected = 0;
    synced = false;
    holdoff = 0;
  }

  // One message from the PBX: header byte and payload (type first).
  void Message(std::uint8_t header, const std::vector<std::uint8_t>& payload) {
    if (payload.empty()) return;
    if (payload[0] == 18) own = header;
    // The type byte and the full table make 129 bytes; a shorter message leaves the old groups in
    // place.
    if (payload[0] == 4 && payload.size() >= 129) std::copy(payload.begin() + 1, payload.begin() + 129, groups.begin());
    if (payload[0] == 1) Decode(payload.data() + 1, payload.size() - 1);
  }

  // Counts the message before reading its records, so a sequence record is compared with the
  // number of the message that carries it. On a record it cannot delimit it stops, because the
  // start of the next one is unknown; changes made by earlier records stay.
  void Decode(const std::uint8_t* d, std::size_t n) {
    seqExpected = static_cast<std::uint8_t>(seqExpected + 1);
    if (holdoff > 0) --holdoff;
    std::vector<Record> out;
    std::size_t i = 0;
    while (i < n) {
      const std::uint8_t b = d[i];
      Record r;
      r.first = b;
      if (b <= 0x3F) {
        r.line = b & 0x3F;
        if (r.line < LineCount())
          ClearLine(r.line);
        else
          problems.push_back("line clear for line " + std::to_string(r.line) + ", beyond the line table");
        i += 1;
      } else if (b <= 0x7F || b >= 0xC0) {
        const bool isLong = b >= 0xC0;
        // Byte 6 of a long record gives the number of bytes after the first seven, so 14 makes the
        // minimum of 21. A length of 0 stands for a record cut off before that byte.
        const std::size_t len = isLong ? (i + 6 < n ? 7u + d[i + 6] : 0u) : 6u;
        if (!isLong) problems.push_back("short line record: its bytes 7-20 come from what follows");
        if (len == 0 || i + len > n || (isLong && len < 21)) {
          problems.push_back("line record runs past the message or is too short");
          break;
        }
        // Filled with zeros first, since a short record near the end of the message has fewer than
        // 21 bytes to copy.
        std::array<std::uint8_t, 21> e{};
        for (std::size_t k = 0; k < 21 && i + k < n; ++k) e[k] = d[i + k];
        r.line = e[0] & 0x3F;
        r.kind = e[5];
        r.p = {e[1], e[2], e[3], e[4]};
        r.isLong = isLong;
        r.attrA = e[7];
        r.info = e[9];
        r.count = e[10];
        // The count comes from the message and may exceed 20, so the loop is bounded separately to
        // stay within e.
        for (int k = 0; k < e[10] && k < 20; ++k) r.digits += DigitChar((e[11 + k / 2] >> (k % 2 ? 0 : 4)) & 0x0F);
        if (r.line < LineCount())
          UpdateLine(e);
        else
          problems.push_back("line record for line " + std::to_string(r.line) + ", beyond the line table");
        // A short record advances by 6 only, although up to 21 bytes were copied, so those bytes
        // are decoded again as records of their own.
        i += len;
      } else if (b == 0xB0 || b == 0xB1) {
        if (i + 2 > n) {
          problems.push_back("sequence record cut off");
          break;
        }
        r.list = {d[i + 1]};
        Sequence(b, d[i + 1]);
        i += 2;
      } else {
        // Reached by the first bytes from 0x80 to 0xBF other than 0xB0 and 0xB1. The end byte
        // depends on the kind of list, so 0xBB may occur inside a 0x90 or 0xA0 list.
        std::size_t j = i + 1;
        const std::uint8_t end = (b == 0x90 || b == 0xA0) ? 0xEE : 0xBB;
        while (j < n && d[j] != end) r.list.push_back(d[j++]);
        if (j >= n) {
          problems.push_back("list without its end");
          break;
        }
        if (b == 0x90)
          LineReset(r.list);
        else if (b == 0xA0)
          SpecialLines(r.list);
        else
          PartyStatus(b, r.list);
        // Skips the end byte, which is not part of the list.
        i = j + 1;
      }
      out.push_back(r);
    }
    messages.push_back(out);
  }

  // A zero is sent as 10; 0 and 11 to 15 are not digits and appear as a blank.
  static char DigitChar(int v) { return v == 10 ? '0' : (v >= 1 && v <= 9) ? static_cast<char>('0' + v) : ' '; }

  std::string Digits(int l) const {
    std::string s;
    const Line& r = lines[static_cast<std::size_t>(l)];
    for (int k = 0; k < r.count && k < 20; ++k) s += DigitChar((r.digits[k / 2] >> (k % 2 ? 0 : 4)) & 0x0F);
    return s;
  }

 private:
  // Numbers from 112 up, outside markers and free places among them, have no entry and are
  // ignored, so callers need not filter them. A state with bit 0x40 is taken only by a party that
  // is on no line; any other state replaces what was there.
  void S(std::uint8_t p, std::uint8_t state, std::uint8_t line) {
    if (p >= 112) return;
    Party& x = parties[p];
    if (state & 0x40) {
      if (x.line == kNone) x = {state, line};
      return;
    }
    x = {state, line};
  }
  std::uint8_t LineOf(std::uint8_t p) const { return p >= 112 ? kNone : parties[p].line; }
  std::uint8_t StateOf(std::uint8_t p) const { return p >= 112 ? 0 : parties[p].state; }
  std::uint8_t LineStateOf(std::uint8_t l) const { return l >= 64 ? 2 : lines[l].state; }

  // 0xB0 sets the number outright, even during the holdoff. 0xB1 checks it: with 8 expected, 8
  // passes, 7 passes and sets the count back to 7, and 5 counts a resync request. The holdoff of
  // 20 drops by one at the start of each message, so checks resume with the twentieth one after
  // the mismatch, which is then adopted as the new start.
  void Sequence(std::uint8_t b, std::uint8_t s) {
    if (b == 0xB0) {
      seqExpected = s;
      synced = true;
      return;
    }
    if (holdoff != 0) return;
    if (!synced) {
      synced = true;
      seqExpected = s;
      return;
    }
    if (s == static_cast<std::uint8_t>(seqExpected - 1)) seqExpected = static_cast<std::uint8_t>(seqExpected - 1);
    if (s != seqExpected) {
      synced = false;
      holdoff = 20;
      ++resyncRequests;
    }
  }

  void LineReset(const std::vector<std::uint8_t>& list) {
    for (const std::uint8_t b : list) {
      const int l = b & 0x7F;
      if (l >= LineCount()) {
        problems.push_back("line reset for line " + std::to_string(l) + ", beyond the line table");
        continue;
      }
      lines[l].a = lines[l].b = lines[l].c = kEmpty;
      lines[l].count = 0;
      lines[l].state = (b & 0x80) ? 0 : 1;
    }
  }

  void SpecialLines(const std::vector<std::uint8_t>& list) {
    // Each list replaces the previous one, and the top bit of every entry is inverted: 0x85 is
    // kept as 0x05.
    special.clear();
    for (const std::uint8_t b : list) special.push_back(static_cast<std::uint8_t>(b ^ 0x80));
  }

  void PartyStatus(std::uint8_t b, const std::vector<std::uint8_t>& list) {
    static const int kStates[] = {0, 3, 2, 0x89, 0x10, 0x4B};
    // The low four bits of the first byte index the table above, so only 0 to 5 are defined.
    const int sel = b & 0x0F;
    if (sel > 5) {
      problems.push_back("party status list with an undefined state");
      return;
    }
    for (const std::uint8_t p : list) {
      // 0x4B is never stored as such: another extension becomes 0x80, and for the own one it is
      // only counted.
      if (kStates[sel] == 0x4B) {
        if (p != own)
          S(p, 0x80, kNone);
        else
          ++ownStatusIgnored;
      } else {
        S(p, static_cast<std::uint8_t>(kStates[sel]), kNone);
      }
    }
  }

  void ClearLine(int l) {
    Line& r = lines[static_cast<std::size_t>(l)];
    const std::uint8_t old = r.state;
    // Party a is freed only if it is still on this line. b and c are freed also when they have a
    // state but no line.
    if (LineOf(r.a) == l) S(r.a, 0, kNone);
    for (const std::uint8_t p : {r.b, r.c})
      if (LineOf(p) == l || LineOf(p) == kNone) S(p, 0, kNone);
    r.a = r.b = r.c = kEmpty;
    r.count = 0;
    r.state = ((old & 0x80) && l <= LastTrunkLine()) ? 3 : 0;
  }

  // Frees the parties that the new record no longer names, then takes over the new three. With 5
  // and 6 on the line, a record naming 5 and 7 frees 6. The comparison needs the old a, b and c,
  // so a handler that overwrites them earlier changes who is freed.
  void Release(const std::array<std::uint8_t, 21>& e, int l) {
    Line& r = lines[static_cast<std::size_t>(l)];
    for (const std::uint8_t p : {r.a, r.b, r.c})
      if (p != e[1] && p != e[2] && p != e[3] && LineOf(p) == l) S(p, 0, kNone);
    r.a = e[1];
    r.b = e[2];
    r.c = e[3];
  }

  void Info(const std::array<std::uint8_t, 21>& e, int l) {
    Line& r = lines[static_cast<std::size_t>(l)];
    r.info = e[9];
    r.count = e[10];
    for (int k = 0; k < 10; ++k) r.digits[k] = e[11 + k];
  }

  void Offer(std::uint8_t p, std::uint8_t s, int l) {
    if (p >= 113 && p <= 120) {
      // Party 114 selects bytes 16 to 31. Entry 0 of the row is skipped; the members are in 1 to
      // 15.
      const std::uint8_t* row = groups.data() + (p - 113) * 16;
      for (int k = 1; k < 16; ++k) {
        const std::uint8_t m = row[k];
        // Other members are offered the call only when idle; the own extension is tried whatever
        // its state, and S still refuses it if it has a line.
        if (m == own || (m < 96 && StateOf(m) == 0)) S(m, 0x40, static_cast<std::uint8_t>(l));
      }
      return;
    }
    const std::uint8_t c = LineOf(p);
    if (c != kNone && !(LineStateOf(c) & 0x40))
      S(p, static_cast<std::uint8_t>(StateOf(p) | 0x40), c);  // set, not added
    else
      S(p, s, static_cast<std::uint8_t>(l));
  }

  // Leavers are released first, then the markers decide: 0xCE as first party gives 0x41, 0xC5 in
  // either of the first two places gives 0x42. Otherwise a free third place means a plain call,
  // and a filled one gives 0x44 or 0x43 by its top bit.
  void Connect(const std::array<std::uint8_t, 21>& e, int l) {
    Line& r = lines[static_cast<std::size_t>(l)];
    const std::uint8_t L = static_cast<std::uint8_t>(l);
    Release(e, l);
    if (e[1] == 0xCE) {
      r.state = 0x41;
      Offer(e[2], 0x41, l);
      Info(e, l);
    } else if (e[2] == 0xC5 || e[1] == 0xC5) {
      Info(e, l);
      r.state = 0x42;
      Offer(e[2] == 0xC5 ? e[1] : e[2], 0x42, l);
    } else if (e[3] == kEmpty) {
      // The line reads 0x20 when the own extension is the first party and 0x40 when another one
      // is.
      r.state = e[1] == own ? 0x20 : 0x40;
      S(e[1], 0x20, L);
      Offer(e[2], 0x40, l);
    } else {
      r.state = (e[3] & 0x80) ? 0x44 : 0x43;
      S(e[1], (e[3] & 0x80) ? 0x24 : 0x23, L);
      Offer(e[2], r.state, l);
    }
  }

  // Kind 2 in the older build, unless the first party is the outside caller.
  void OlderKind2(const std::array<std::uint8_t, 21>& e, int l) {
    Line& r = lines[static_cast<std::size_t>(l)];
    const std::uint8_t L = static_cast<std::uint8_t>(l);
    Release(e, l);
    // Must follow Release, which has just put the record's parties into a, b and c.
    const bool trunk = (r.a & 0x80) || (r.b & 0x80) || (r.c & 0x80);
    r.state = e[1] == own ? (trunk ? 0x24 : 0x23) : 0x43;
    S(e[1], trunk ? 0x24 : 0x23, L);
    Offer(e[2], trunk ? 0x44 : 0x43, l);
    S(e[3], trunk ? 0x84 : 0x83, L);
  }

  // The record is taken by value because kinds 15 and 17 rewrite a byte of it before passing it
  // on.
  void UpdateLine(std::array<std::uint8_t, 21> e) {
    const int l = e[0] & 0x3F;
    if (l == 0) return;
    Line& r = lines[static_cast<std::size_t>(l)];
    const std::uint8_t L = static_cast<std::uint8_t>(l);
    r.holdSince = 0;
    r.attrA = e[7];
    r.attrB = e[8];
    switch (e[5]) {
      case 0:
        Connect(e, l);
        break;
      case 1:
      case 18:
        Release(e, l);
        if (e[2] == 0xCE) {
          // The outside marker moves to a and the extension to b: a record naming 5 and 0xCE
          // leaves a = 0xCE and b = 5.
          r.b = r.a;
          r.a = 0xCE;
          r.state = 0x81;
          Info(e, l);
          S(r.b, 0x81, L);
        } else if (e[2] == 0xC5) {
          r.state = e[7] == 0xFF ? 0x22 : 0x82;
          Info(e, l);
          S(e[1], r.state, L);
        } else {
          r.state = 0x80;
          S(e[1], 0x80, L);
          S(e[2], 0x80, L);
        }
        break;
      case 2: {
        if (older && e[1] != 0xCE) {
          OlderKind2(e, l);
          break;
        }
        Release(e, l);
        const bool trunk = (r.a & 0x80) || (r.b & 0x80) || (r.c & 0x80);
        if (e[1] == 0xCE) {
          r.state = 0x44;
          Info(e, l);
          Offer(e[2], 0x44, l);
          S(e[3], 0x84, L);
        } else if (trunk) {
          Info(e, l);
          r.state = 0x44;
          S(e[1], 0x24, L);
          Offer(e[2], 0x44, l);
          S(e[3], 0x84, L);
        } else {
          r.state = 0x43;
          S(e[1], 0x23, L);
          Offer(e[2], 0x43, l);
          S(e[3], 0x83, L);
        }
        break;
      }
      case 3:
        Release(e, l);
        // A third party from 0xC5 up is no extension, so only the first two get a state; below
        // that all three are treated alike.
        if (e[3] >= 0xC5) {
          r.state = 0x84;
          Info(e, l);
          S(e[1], 0x84, L);
          S(e[2], 0x84, L);
        } else {
          r.state = 0x83;
          for (int k = 1; k <= 3; ++k) S(e[k], 0x83, L);
        }
        break;
      case 4:
        Release(e, l);
        if (e[1] <= 96 && e[2] <= 96 && e[3] <= 96) {
          r.state = 0x85;
          for (int k = 1; k <= 3; ++k) S(e[k], 0x85, L);
        } else {
          r.state = 0x86;
          Info(e, l);
          for (int k = 1; k <= 3; ++k) S(e[k], 0x86, L);
        }
        break;
      case 5:
        r.state = 0x8A;
        // Writing c before Release takes the old third party out of the comparison, so it is not
        // freed here.
        r.c = e[3];
        Release(e, l);
        S(e[1], 0x8A, L);
        break;
      case 7:
        if (e[2] == own && e[4] != own) {
          // Connect sets a state of its own, so 0x47 has to be written after it; kind 12 does the
          // same.
          Connect(e, l);
          r.state = 0x47;
          break;
        }
        Release(e, l);
        r.state = 0x87;
        // Has to come after Release, which fills c from byte 3.
        r.c = e[4];
        Info(e, l);
        r.holdSince = now;
        break;
      case 8:
        if (older) break;  // only the line's report to the applications
        // Applies only if the first place holds something above 96; the parties' entries are left
        // as they are.
        if (r.a > 96) {
          r.state = 3;
          r.a = e[1];
          r.b = e[2];
          r.c = e[3];
        }
        break;
      case 9:
        r.state = 0x8C;
        Info(e, l);
        break;
      case 10:
        if (older) {
          r.state = 0x8C;
          r.a = 0xC5;
          if (e[1] == own) {
            r.b = own;
            S(own, 0x4C, L);
            Info(e, l);
          } else {
            r.b = e[2];
            S(e[2], 0x8C, L);
          }
          break;
        }
        r.state = 0x8C;
        r.a = e[1];
        r.b = e[2];
        r.c = e[3];
        S(e[1], 0x4C, L);
        Info(e, l);
        break;
      case 11:
        if (e[2] == 0xC5) {
          r.state = 0x11;
          Info(e, l);
          Release(e, l);
          S(e[1], 0x11, L);
        } else {
          r.state = 0x10;
          Release(e, l);
          S(e[1], 0x10, L);
        }
        break;
      case 12:
        Connect(e, l);
        r.state = 0x47;
        break;
      case 15:
      case 17:
        // 0xDD is neither a party nor a group, so Connect sets up the line but its offer reaches
        // nobody.
        e[2] = 0xDD;
        Connect(e, l);
        break;
      case 16:
        r.holdSince = now;
        if (older) {
          // The one freed is kept as the holder.
          const std::uint8_t freed = e[1] == 0xCE ? r.b : r.a;
          S(freed, 0, kNone);
          r.c = freed;
          if (e[1] != 0xCE) r.a = 0xC5;
          r.b = e[4];
          r.state = 0x88;
          break;
        }
        if (e[1] == 0xCE) {
          // The party is freed before its place is overwritten below.
          S(r.b, 0, kNone);
          r.c = e[2];
          r.b = e[4];
        } else {
          S(r.a, 0, kNone);
          r.a = 0xC5;
          r.b = e[4];
          // Keeps whichever of the two is an extension: with 0xC5 and 7, c becomes 7.
          r.c = e[1] > 96 ? e[2] : e[1];
        }
        r.state = 0x88;
        break;
      case 19:
        r.state = 0x4C;
        Info(e, l);
        break;
      // Puts the line in state 0 and takes the digits, but leaves its parties in place.
      case 20:
        r.state = 0;
        Info(e, l);
        break;
      // An unknown kind still has its attributes stored and the hold time cleared above.
      default:
        break;
    }
  }
};

}  // namespace vorn::test
