#include "capture/pcapng.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorn::capture {

namespace {

constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kInterfaceDescription = 0x00000001;
constexpr std::uint32_t kSimplePacket = 0x00000003;
constexpr std::uint32_t kEnhancedPacket = 0x00000006;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kByteOrderSwapped = 0x4D3C2B1A;

constexpr std::uint16_t kOptEnd = 0;
constexpr std::uint16_t kOptComment = 1;
constexpr std::uint16_t kShbHardware = 2;
constexpr std::uint16_t kShbOs = 3;
constexpr std::uint16_t kShbUserAppl = 4;
constexpr std::uint16_t kIfName = 2;
constexpr std::uint16_t kIfDescription = 3;
constexpr std::uint16_t kIfTsResol = 9;
constexpr std::uint16_t kIfTsOffset = 14;
constexpr std::uint16_t kEpbFlags = 2;
constexpr std::uint32_t kInbound = 1;
constexpr std::uint32_t kOutbound = 2;
constexpr std::uint8_t kMicroseconds = 6;

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void Put32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Pad(Bytes& out, std::size_t from) {
  while ((out.size() - from) % 4 != 0) out.push_back(0);
}

void PutOption(Bytes& out, std::uint16_t code, const void* value, std::size_t n) {
  Put16(out, code);
  Put16(out, static_cast<std::uint16_t>(n));
  const std::size_t at = out.size();
  const auto* b = static_cast<const std::uint8_t*>(value);
  out.insert(out.end(), b, b + n);
  Pad(out, at);
}

void PutText(Bytes& out, std::uint16_t code, const std::string& text) {
  // An option holds at most 65535 bytes; a longer text is cut there.
  if (!text.empty()) PutOption(out, code, text.data(), std::min<std::size_t>(text.size(), 0xFFFF));
}

// Opens a block: type and a length patched by CloseBlock.
std::size_t OpenBlock(Bytes& out, std::uint32_t type) {
  const std::size_t start = out.size();
  Put32(out, type);
  Put32(out, 0);
  return start;
}

void CloseBlock(Bytes& out, std::size_t start) {
  const std::uint32_t length = static_cast<std::uint32_t>(out.size() - start + 4);
  Put32(out, length);
  for (int i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

// Reads blocks of one byte order.
class BlockReader {
 public:
  BlockReader(const std::uint8_t* data, std::size_t n) : data_(data), n_(n) {}

  std::uint16_t U16(std::size_t at) const {
    const std::uint16_t v = static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8));
    return swapped_ ? static_cast<std::uint16_t>((v >> 8) | (v << 8)) : v;
  }
  std::uint32_t U32(std::size_t at) const {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data_[at + i]) << (8 * i);
    return swapped_ ? __builtin_bswap32(v) : v;
  }
  std::uint64_t U64(std::size_t at) const {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(data_[at + i]) << (8 * i);
    return swapped_ ? __builtin_bswap64(v) : v;
  }
  void SetSwapped(bool s) { swapped_ = s; }
  const std::uint8_t* At(std::size_t at) const { return data_ + at; }

  // Options from `at` up to `end`: fn(code, offset of the value, length).
  template <typename Fn>
  void Options(std::size_t at, std::size_t end, Fn fn) const {
    while (at + 4 <= end) {
      const std::uint16_t code = U16(at);
      const std::uint16_t length = U16(at + 2);
      if (code == kOptEnd || at + 4 + length > end) return;
      fn(code, at + 4, length);
      at += 4 + ((length + 3u) & ~3u);
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t n_;
  bool swapped_ = false;
};

struct Interface {
  bool ours = false;
  // Ticks per second of its timestamps, and the offset in seconds.
  std::uint64_t ticksPerSecond = 1000000;
  std::int64_t offsetSeconds = 0;
};

std::int64_t ToMicroseconds(std::uint64_t ticks, const Interface& i) {
  const std::uint64_t secs = ticks / i.ticksPerSecond;
  const std::uint64_t rest = ticks % i.ticksPerSecond;
  const std::uint64_t micros = i.ticksPerSecond >= 1000000 ? rest / (i.ticksPerSecond / 1000000)
                                                           : rest * (1000000 / i.ticksPerSecond);
  return static_cast<std::int64_t>(secs) * 1000000 + static_cast<std::int64_t>(micros) + i.offsetSeconds * 1000000;
}

}  // namespace

void AppendFileHeader(Bytes& out, const FileInfo& info) {
  std::size_t start = OpenBlock(out, kSectionHeader);
  Put32(out, kByteOrderMagic);
  Put16(out, 1);
  Put16(out, 0);
  Put32(out, 0xFFFFFFFFu);  // section length not given
  Put32(out, 0xFFFFFFFFu);
  PutText(out, kOptComment, info.comment);
  PutText(out, kShbHardware, info.hardware);
  PutText(out, kShbOs, info.os);
  PutText(out, kShbUserAppl, info.application);
  Put32(out, 0);  // opt_endofopt
  CloseBlock(out, start);

  start = OpenBlock(out, kInterfaceDescription);
  Put16(out, kLinkType);
  Put16(out, 0);
  Put32(out, 0);  // no snap length
  PutText(out, kIfName, info.interfaceName);
  PutText(out, kIfDescription, info.interfaceDescription);
  PutOption(out, kIfTsResol, &kMicroseconds, 1);
  Put32(out, 0);
  CloseBlock(out, start);
}

void AppendPacket(Bytes& out, const PacketView& p) {
  const std::size_t start = OpenBlock(out, kEnhancedPacket);
  const std::uint32_t length = static_cast<std::uint32_t>(kHeaderSize + p.size);
  const std::uint64_t ts = static_cast<std::uint64_t>(p.timeUs);
  Put32(out, 0);
  Put32(out, static_cast<std::uint32_t>(ts >> 32));
  Put32(out, static_cast<std::uint32_t>(ts));
  Put32(out, length);
  Put32(out, length);
  const std::size_t data = out.size();
  std::uint8_t header[kHeaderSize];
  EncodeHeader(p, header);
  out.insert(out.end(), header, header + kHeaderSize);
  if (p.size != 0) out.insert(out.end(), p.bytes, p.bytes + p.size);
  Pad(out, data);
  if (!p.comment.empty()) PutOption(out, kOptComment, p.comment.data(), std::min<std::size_t>(p.comment.size(), 0xFFFF));
  if (p.direction != Direction::kLink) {
    const std::uint32_t flags = p.direction == Direction::kFromPbx ? kInbound : kOutbound;
    std::uint8_t v[4];
    for (int i = 0; i < 4; ++i) v[i] = static_cast<std::uint8_t>(flags >> (8 * i));
    PutOption(out, kEpbFlags, v, 4);
  }
  Put32(out, 0);
  CloseBlock(out, start);
}

bool ParseCapture(const std::uint8_t* data, std::size_t n, std::vector<LinkPacket>& packets, std::string& error,
                  FileInfo* info, ReadStats* stats) {
  ReadStats local;
  ReadStats& st = stats ? *stats : local;
  BlockReader r(data, n);
  std::vector<Interface> interfaces;
  std::size_t at = 0;
  if (n < 12 || !(data[0] == 0x0A && data[1] == 0x0D && data[2] == 0x0D && data[3] == 0x0A)) {
    error = "not a pcapng file (no section header at its start)";
    return false;
  }
  while (at < n) {
    if (n - at < 12) return error = "the file ends inside a block", false;
    const bool section = data[at] == 0x0A && data[at + 1] == 0x0D && data[at + 2] == 0x0D && data[at + 3] == 0x0A;
    if (section) {
      const std::uint32_t magic = r.At(at + 8)[0] | (r.At(at + 8)[1] << 8) | (r.At(at + 8)[2] << 16) |
                                  (static_cast<std::uint32_t>(r.At(at + 8)[3]) << 24);
      if (magic == kByteOrderMagic)
        r.SetSwapped(false);
      else if (magic == kByteOrderSwapped)
        r.SetSwapped(true);
      else
        return error = "a section header with an unknown byte order", false;
      interfaces.clear();
      ++st.sections;
    }
    const std::uint32_t type = r.U32(at);
    const std::uint32_t length = r.U32(at + 4);
    if (length > n - at) return error = "the file ends inside a block", false;
    if (length < 12 || length % 4 != 0) return error = "a block with a bad length", false;
    if (r.U32(at + length - 4) != length) return error = "a block whose two lengths differ", false;
    const std::size_t body = at + 8;
    const std::size_t end = at + length - 4;
    if (type == kSectionHeader) {
      if (info && st.sections == 1 && end >= body + 16) {
        r.Options(body + 16, end, [&](std::uint16_t code, std::size_t v, std::uint16_t len) {
          const std::string text(reinterpret_cast<const char*>(r.At(v)), len);
          if (code == kOptComment) info->comment = text;
          if (code == kShbHardware) info->hardware = text;
          if (code == kShbOs) info->os = text;
          if (code == kShbUserAppl) info->application = text;
        });
      }
    } else if (type == kInterfaceDescription && end >= body + 8) {
      Interface i;
      i.ours = r.U16(body) == kLinkType;
      r.Options(body + 8, end, [&](std::uint16_t code, std::size_t v, std::uint16_t len) {
        if (code == kIfTsResol && len >= 1) {
          const std::uint8_t res = *r.At(v);
          const unsigned power = res & 0x7F;
          std::uint64_t tps = 1;
          for (unsigned k = 0; k < power && tps < (1ull << 60); ++k) tps *= (res & 0x80) ? 2 : 10;
          i.ticksPerSecond = tps;
        }
        if (code == kIfTsOffset && len >= 8) i.offsetSeconds = static_cast<std::int64_t>(r.U64(v));
        if (info && i.ours && interfaces.empty()) {
          const std::string text(reinterpret_cast<const char*>(r.At(v)), len);
          if (code == kIfName) info->interfaceName = text;
          if (code == kIfDescription) info->interfaceDescription = text;
        }
      });
      interfaces.push_back(i);
    } else if (type == kEnhancedPacket && end >= body + 20) {
      const std::uint32_t id = r.U32(body);
      const std::uint64_t ts = (static_cast<std::uint64_t>(r.U32(body + 4)) << 32) | r.U32(body + 8);
      const std::uint32_t captured = r.U32(body + 12);
      const std::size_t dataAt = body + 20;
      if (captured > end - dataAt) return error = "a packet longer than its block", false;
      if (id >= interfaces.size() || !interfaces[id].ours) {
        ++st.foreignPackets;
      } else {
        LinkPacket p;
        if (!DecodePacketData(r.At(dataAt), captured, p)) {
          ++st.undecodable;
        } else {
          p.timeUs = ToMicroseconds(ts, interfaces[id]);
          r.Options(dataAt + ((captured + 3u) & ~3u), end, [&](std::uint16_t code, std::size_t v, std::uint16_t len) {
            if (code == kOptComment) p.comment.assign(reinterpret_cast<const char*>(r.At(v)), len);
          });
          packets.push_back(std::move(p));
        }
      }
    } else if (type == kSimplePacket && end >= body + 4) {
      // No timestamp and no options: the packet only.
      const std::size_t captured = std::min<std::size_t>(r.U32(body), end - body - 4);
      LinkPacket p;
      if (interfaces.empty() || !interfaces[0].ours)
        ++st.foreignPackets;
      else if (DecodePacketData(r.At(body + 4), captured, p))
        packets.push_back(std::move(p));
      else
        ++st.undecodable;
    }
    at += length;
  }
  return true;
}

bool ReadCaptureFile(const std::string& path, std::vector<LinkPacket>& packets, std::string& error, FileInfo* info,
                     ReadStats* stats) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error = path + ": " + std::strerror(errno), false;
  Bytes all;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    all.insert(all.end(), buf, buf + got);
  }
  ::close(fd);
  if (!ParseCapture(all.data(), all.size(), packets, error, info, stats)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

bool WriteCaptureFile(const std::string& path, const FileInfo& info, const std::vector<LinkPacket>& packets,
                      std::string& error) {
  Bytes out;
  AppendFileHeader(out, info);
  for (const LinkPacket& p : packets) AppendPacket(out, p.View());
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return error = temp + ": " + std::strerror(errno), false;
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t w = ::write(fd, out.data() + done, out.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = temp + ": " + std::strerror(errno);
      ::close(fd);
      ::unlink(temp.c_str());
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace vorn::capture
