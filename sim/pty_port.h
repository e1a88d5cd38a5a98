#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn::sim {

// The PBX end of a pseudo-terminal. The slave end stands in for the serial
// port the server opens; the simulator keeps a descriptor of its own on it,
// so the server can close and reopen its side at will without the master
// seeing a hang-up, and reads the master at all times.
//
// Bytes written while no other process holds the slave open are thrown away,
// as a serial line with nothing plugged in loses them; otherwise the server
// would find seconds of stale frames waiting when it opens the port.
class PtyPort {
 public:
  PtyPort() = default;
  ~PtyPort();
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;

  bool Open(std::string& error);
  // Makes `path` a symbolic link to the slave, replacing a stale link (never
  // a file that is not a link). The folder is created when missing.
  bool Link(const std::string& path, std::string& error);
  // Removes the link if it still points at our slave.
  void Unlink();

  int MasterFd() const { return master_; }
  // Readable when another process opened or closed the slave; -1 when the
  // system does not tell us (then bytes are never thrown away).
  int WatchFd() const { return watch_; }
  void OnWatchReadable();

  const std::string& SlaveName() const { return slaveName_; }
  // Another process holds the slave open (true when unknown).
  bool PeerOpen() const { return peers_ != 0; }
  // How often the last other holder closed the slave (the server closed its
  // port), counted also when it opens it again before we look.
  std::uint32_t LastCloses() const { return lastCloses_; }

  // Bytes read from the master, 0 when none wait, -1 on a failure.
  long Read(std::uint8_t* buffer, std::size_t capacity);
  // Never blocks: what the terminal does not take is dropped and counted.
  void Write(const std::uint8_t* bytes, std::size_t n);
  std::uint64_t Dropped() const { return dropped_; }
  std::uint64_t Discarded() const { return discarded_; }

 private:
  void DiscardUnread();

  int master_ = -1;
  int slave_ = -1;
  int watch_ = -1;
  int peers_ = 0;  // other open descriptions of the slave; -1 = unknown
  std::string slaveName_;
  std::string linkPath_;
  std::uint64_t dropped_ = 0;
  std::uint64_t discarded_ = 0;
  std::uint32_t lastCloses_ = 0;
};

}  // namespace vorn::sim
