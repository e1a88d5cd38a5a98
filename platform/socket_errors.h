#pragma once

namespace vorn::platform {

// Socket failures are reported with the Windows socket error numbers, since
// the operator's alarm texts are keyed by them (EADDRINUSE is 10048, ...).
// An errno with no counterpart is returned unchanged and then shows in
// decimal, as codes outside the alarm tables do.
int WinsockErrorFromErrno(int err);

constexpr int kWsaEacces = 10013;
constexpr int kWsaEfault = 10014;
constexpr int kWsaEinval = 10022;
constexpr int kWsaEmfile = 10024;
constexpr int kWsaEwouldblock = 10035;
constexpr int kWsaEinprogress = 10036;
constexpr int kWsaEnotsock = 10038;
constexpr int kWsaEmsgsize = 10040;
constexpr int kWsaEopnotsupp = 10045;
constexpr int kWsaEaddrinuse = 10048;
constexpr int kWsaEaddrnotavail = 10049;
constexpr int kWsaEnetdown = 10050;
constexpr int kWsaEnetreset = 10052;
constexpr int kWsaEconnaborted = 10053;
constexpr int kWsaEconnreset = 10054;
constexpr int kWsaEnobufs = 10055;
constexpr int kWsaEisconn = 10056;
constexpr int kWsaEnotconn = 10057;
constexpr int kWsaEshutdown = 10058;
constexpr int kWsaEtimedout = 10060;
constexpr int kWsaEconnrefused = 10061;
constexpr int kWsaNotinitialised = 10093;
constexpr int kWsaHostNotFound = 11001;

}  // namespace vorn::platform
