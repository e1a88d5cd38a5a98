/*
 * Turns a POSIX errno into a Windows socket error number with one stateless switch, in which
 * several errnos can share a result, so the mapping cannot be reversed.
 */
#include "platform/socket_errors.h"

#include <cerrno>

namespace vorn::platform {

int WinsockErrorFromErrno(int err) {
  switch (err) {
    case EACCES: return kWsaEacces;
    case EPERM: return kWsaEacces;
    case EFAULT: return kWsaEfault;
    case EINVAL: return kWsaEinval;
    case EMFILE: return kWsaEmfile;
    case ENFILE: return kWsaEmfile;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a case of its own would be a duplicate
    // label and not compile. A connect under way joins this code too, so kWsaEinprogress is not a
    // result of this switch.
    case EAGAIN: return kWsaEwouldblock;
    case EINPROGRESS: return kWsaEwouldblock;  // a connect under way
    case EALREADY: return 10037;
    // A descriptor that is not open gets the same answer as one that is open but no socket.
    case EBADF: return kWsaEnotsock;
    case ENOTSOCK: return kWsaEnotsock;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return kWsaEmsgsize;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return kWsaEopnotsupp;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return kWsaEaddrinuse;
    case EADDRNOTAVAIL: return kWsaEaddrnotavail;
    case ENETDOWN: return kWsaEnetdown;
    case ENETUNREACH: return 10051;
    case ENETRESET: return kWsaEnetreset;
    case ECONNABORTED: return kWsaEconnaborted;
    case EPIPE: return kWsaEconnaborted;  // the peer or we closed the stream
    case ECONNRESET: return kWsaEconnreset;
    case ENOBUFS: return kWsaEnobufs;
    case ENOMEM: return kWsaEnobufs;
    case EISCONN: return kWsaEisconn;
    case ENOTCONN: return kWsaEnotconn;
    case ESHUTDOWN: return kWsaEshutdown;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return kWsaEtimedout;
    case ECONNREFUSED: return kWsaEconnrefused;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    // Zero also passes through here, so 0 for "no error" stays 0.
    default: return err;
  }
}

}  // namespace vorn::platform
