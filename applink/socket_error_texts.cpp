/*
 * Turns a socket error number into the text shown for it, by walking a constant table row by row.
 * The operation picks one of the row's three columns, and a filled cell is returned as the text.
 * An empty cell and a number with no row end alike, in the number printed as decimal, so the
 * result is never empty. Nothing is stored between calls.
 */
#include "applink/socket_error_texts.h"

#include <cstdio>

namespace vorn {

namespace {

// Rows are filled by position, so the order of these fields is the order of the columns. The three
// texts share one type: swapping two of them still compiles and shows the wrong wording.
struct ErrorTexts {
  int code;
  // Null in more rows than the other columns: 10052 on a receive comes out as "10052", while a
  // send or the listener gets a sentence.
  const char* receive;
  const char* send;
  // Filled in every row; 10024, 10048 and 10056 have a text here alone.
  const char* listener;
};

// nullptr: no text in that column.
constexpr ErrorTexts kTexts[] = {
    {10013, nullptr, "The requested address is a broadcast address, but the appropriate flag was not set.",
     "The requested address is a broadcast address, but the appropriate flag was not set."},
    {10014, nullptr, "The lpBuf argument is not in a valid part of the user address space.",
     "The lpBuf argument is not in a valid part of the user address space."},
    {10022, "The socket has not been bound with Bind.", "The socket has not been bound with Bind.",
     "The socket has not been bound with Bind."},
    {10024, nullptr, nullptr, "No more file descriptors are available."},
    {10035, "The socket is marked as nonblocking and the Receive operation would block.",
     "The socket is marked as nonblocking and the requested operation would block.",
     "The socket is marked as nonblocking and the requested operation would block."},
    {10036, "A blocking Windows Sockets operation is in progress.",
     "A blocking Windows Sockets operation is in progress.", "A blocking Windows Sockets operation is in progress."},
    {10038, "The descriptor is not a socket.", "The descriptor is not a socket.", "The descriptor is not a socket."},
    {10040, "The datagram was too large to fit into the specified buffer and was truncated.",
     "The socket is of type SOCK_DGRAM, and the datagram is larger than the maximum supported by the Windows "
     "Sockets implementation.",
     "The socket is of type SOCK_DGRAM, and the datagram is larger than the maximum supported by the Windows "
     "Sockets implementation."},
    {10045, "MSG_OOB was specified, but the socket is not of type SOCK_STREAM.",
     "MSG_OOB was specified, but the socket is not of type SOCK_STREAM.",
     "The referenced socket is not of a type that supports the Listen operation"},
    {10048, nullptr, nullptr, "An attempt has been made to listen on an address in use."},
    {10050, "The Windows Sockets implementation detected that the network subsystem failed.",
     "The Windows Sockets implementation detected that the network subsystem failed.",
     "The Windows Sockets implementation detected that the network subsystem failed."},
    {10052, nullptr, "The connection must be reset because the Windows Sockets implementation dropped it.",
     "The connection must be reset because the Windows Sockets implementation dropped it."},
    {10053, "The virtual circuit was aborted due to timeout or other failure.",
     "The virtual circuit was aborted due to timeout or other failure.",
     "The virtual circuit was aborted due to timeout or other failure."},
    // The Send and listener texts end in one space, unlike the Receive text.
    {10054, "The virtual circuit was reset by the remote side.", "The virtual circuit was reset by the remote side. ",
     "The virtual circuit was reset by the remote side. "},
    {10055, nullptr, "The Windows Sockets implementation reports a buffer deadlock.",
     "The Windows Sockets implementation reports a buffer deadlock."},
    {10056, nullptr, nullptr, "The socket is already connected."},
    {10057, "The socket is not connected.", "The socket is not connected.", "The socket is not connected."},
    {10058,
     "The socket has been shut down; it is not possible to call Receive on a socket after ShutDown has been invoked "
     "with nHow set to 0 or 2.",
     "The socket has been shut down; it is not possible to call Send on a socket after ShutDown has been invoked "
     "with nHow set to 1 or 2.",
     "The socket has been shut down; it is not possible to call Send on a socket after ShutDown has been invoked "
     "with nHow set to 1 or 2."},
    {10093, "A successful AfxSocketInit must occur before using this API.",
     "A successful AfxSocketInit must occur before using this API.",
     "A successful AfxSocketInit must occur before using this API."},
};

}  // namespace

// The result is a string of its own, so the caller may keep it. For example, 10048 gives the
// address-in-use sentence for kListener but "10048" for kSend, and 10060, which has no row, gives
// "10060" for all three operations.
std::string SocketErrorText(SocketOperation operation, int code) {
  for (const auto& t : kTexts) {
    if (t.code != code) continue;
    // Any operation other than kReceive and kSend lands in the listener column, so a new
    // enumerator would take its texts unless it gets a branch here.
    const char* text = operation == SocketOperation::kReceive ? t.receive
                       : operation == SocketOperation::kSend  ? t.send
                                                              : t.listener;
    // The test must come first, as a std::string may not be built from a null pointer.
    if (text) return text;
    // Each code has one row, so searching on would find nothing more.
    break;
  }
  // Room for the longest 32-bit value, "-2147483648", 11 characters and the terminator.
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", code);
  return digits;
}

}  // namespace vorn
