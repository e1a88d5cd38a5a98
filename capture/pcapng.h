#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/link_packet.h"

namespace vorn::capture {

// The few pcapng blocks a capture of the link needs, written and read here:
// a section header, one interface (LINKTYPE_USER0, microseconds) and an
// enhanced packet block per packet, with its direction in epb_flags
// (inbound: from the PBX; outbound: to it) and a comment where one helps.
// Files are written little-endian; the reader takes either byte order,
// several sections one after the other (files put together with cat), any
// timestamp resolution, and skips blocks and interfaces it does not need.

// What the section and its interface say about where the capture was made.
struct FileInfo {
  std::string application;   // shb_userappl, e.g. "vorn53 1.9"
  std::string hardware;      // shb_hardware
  std::string os;            // shb_os
  std::string comment;       // the section's opt_comment
  std::string interfaceName = "pbx";
  std::string interfaceDescription = "PBX serial link";
};

// The section header and the interface block: the start of every file.
void AppendFileHeader(std::vector<std::uint8_t>& out, const FileInfo& info);
// One enhanced packet block on interface 0.
void AppendPacket(std::vector<std::uint8_t>& out, const PacketView& packet);

struct ReadStats {
  std::size_t sections = 0;
  std::size_t foreignPackets = 0;  // on an interface of another link type, skipped
  std::size_t undecodable = 0;     // on ours, but no packet of this link
};

// Every packet of the link in a whole file's bytes, in file order. False
// with `error` set when the bytes are no pcapng file, or end inside a block.
bool ParseCapture(const std::uint8_t* data, std::size_t n, std::vector<LinkPacket>& packets, std::string& error,
                  FileInfo* info = nullptr, ReadStats* stats = nullptr);
bool ReadCaptureFile(const std::string& path, std::vector<LinkPacket>& packets, std::string& error,
                     FileInfo* info = nullptr, ReadStats* stats = nullptr);
// A whole file: written beside the path and renamed over it, so a reader
// never finds half of it.
bool WriteCaptureFile(const std::string& path, const FileInfo& info, const std::vector<LinkPacket>& packets,
                      std::string& error);

}  // namespace vorn::capture
