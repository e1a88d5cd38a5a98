/*
 * Serves the status page, its JSON, the metrics and a live event stream through libmicrohttpd,
 * driven by the server's own event loop. Run gives the library a turn when its epoll descriptor or
 * time-out is due, and requests come back through Answer into Serve. ReadLive drains a live page's
 * record and suspends its connection when nothing is left; Changed and the keep-alive timer lead
 * to Push, which queues new text, and WakeSome resumes the suspended pages. Freeing a live
 * response calls LiveEnded, which drops the record.
 */
#include "status/status_http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "status/status_page.h"

namespace vorn {

namespace {

constexpr const char* kJsonType = "application/json";
constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kEventsType = "text/event-stream";
// The largest piece the library asks ReadLive for at once; a longer event goes out over several
// calls.
constexpr std::size_t kLiveBlock = 64 * 1024;
// The page and its two files, and nothing else, may be loaded; it talks
// back to this server only.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// With `fresh` the answer may not be stored at all; without it a browser may keep the file but has
// to ask again before using it.
void Headers(MHD_Response* r, const char* type, bool fresh) {
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, fresh ? "no-store" : "no-cache");
  MHD_add_response_header(r, "Content-Security-Policy", kPagePolicy);
}

// Takes over the caller's reference to `r`: the library holds its own once the answer is queued,
// so this one is dropped either way. If queuing fails, that frees the response at once, which for
// a live page already calls LiveEnded.
bool Queue(MHD_Connection* c, unsigned status, MHD_Response* r) {
  const MHD_Result queued = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return queued == MHD_YES;
}

bool Text(MHD_Connection* c, unsigned status, const std::string& body, const char* type, bool fresh) {
  // Copied, because `body` may be a temporary that is gone before the library writes to the
  // socket.
  MHD_Response* r =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (!r) return false;
  Headers(r, type, fresh);
  return Queue(c, status, r);
}

// Turns the library's printf-style messages into log lines. A message is cut at 511 characters,
// and its trailing line ends are removed.
void LogLibrary(void*, const char* format, va_list args) {
  char line[512];
  std::vsnprintf(line, sizeof line, format, args);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  platform::LogWarning("status page: " + text);
}

}  // namespace

// One page following /events: the document it is sending and the newest one
// after it (shared by every page), nothing more.
struct StatusHttp::Live {
  StatusHttp* owner = nullptr;
  MHD_Connection* connection = nullptr;
  std::shared_ptr<const std::string> sending;
  // Bytes of `sending` already handed over; when it reaches the size, the next read moves on to
  // `next`.
  std::size_t offset = 0;
  // Replaced, not appended to, by a newer document, so a slow page skips the ones in between.
  std::shared_ptr<const std::string> next;
  std::string key;  // the change key of the last document queued for it
  // Set just before the connection is suspended and cleared just before it is resumed; each resume
  // checks it first.
  bool suspended = false;
  bool waking = false;  // in waking_
};

// The library's callbacks, in its own types.
struct StatusHttpCallbacks {
  static MHD_Result Answer(void* self, MHD_Connection* connection, const char* url, const char* method,
                           const char*, const char*, std::size_t* uploadSize, void** state) {
    // Nothing is read from a request: it is answered once, and whatever
    // body comes after is dropped.
    *uploadSize = 0;
    // The library calls again for the same request, with its body or its end; the mark set below
    // keeps Serve from queuing a second answer.
    if (*state) return MHD_YES;
    *state = self;
    return static_cast<StatusHttp*>(self)->Serve(connection, url, method) ? MHD_YES : MHD_NO;
  }

  // Fills the library's buffer with the next piece of the stream. The library's own position
  // counts the whole stream and is ignored, since `offset` counts within one event. An event of
  // 150000 bytes read with a `max` of 65000 goes out as 65000, 65000 and 20000; the call after
  // that takes `next`. An event being sent is therefore finished before a newer one starts.
  static ssize_t ReadLive(void* cls, std::uint64_t, char* buf, std::size_t max) {
    StatusHttp::Live& l = *static_cast<StatusHttp::Live*>(cls);
    if (!l.sending || l.offset == l.sending->size()) {
      l.sending = std::move(l.next);
      l.next.reset();
      l.offset = 0;
      if (!l.sending) {
        // Nothing new: the connection leaves the library's polling until
        // the next document resumes it.
        l.suspended = true;
        MHD_suspend_connection(l.connection);
        // 0 means no data yet, not the end; without the suspension the library would keep asking.
        return 0;
      }
    }
    const std::size_t n = std::min(max, l.sending->size() - l.offset);
    std::memcpy(buf, l.sending->data() + l.offset, n);
    l.offset += n;
    return static_cast<ssize_t>(n);
  }

  static void LiveEnded(void* cls) {
    StatusHttp::Live* l = static_cast<StatusHttp::Live*>(cls);
    l->owner->LiveEnded(l);
  }
};

StatusHttp::StatusHttp(platform::EventLoop& loop, StatusContent& content) : loop_(loop), content_(content) {}

StatusHttp::~StatusHttp() { Stop(); }

// Opens the socket here, so a failing step can be named with its errno, and hands it to the
// library listening. A running service is stopped first, so a second call moves it to the new
// address.
int StatusHttp::Start(const std::string& address, std::uint16_t port, const char** step) {
  VORN_ASSERT_ON_LOOP_THREAD(loop_);
  Stop();
  sockaddr_storage where{};
  socklen_t whereLength = 0;
  bool v6 = false;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&where);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&where);
  if (::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1) {
    in4->sin_family = AF_INET;
    in4->sin_port = htons(port);
    whereLength = sizeof *in4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    whereLength = sizeof *in6;
    v6 = true;
  } else {
    *step = "address";
    return EINVAL;
  }
  const int fd = ::socket(where.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *step = "socket";
    return errno;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Keeps an IPv6 listener to IPv6, so that "::" does not claim the port for IPv4 as well.
  if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  auto fail = [fd, step](const char* what) {
    // Saved first, because close may change errno.
    const int error = errno;
    ::close(fd);
    *step = what;
    return error;
  };
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), whereLength) != 0) return fail("bind");
  if (::listen(fd, 64) != 0) return fail("listen");
  // Read back because with `port` 0 the system has chosen the number.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &whereLength) == 0)
    port_ = ntohs(v6 ? in6->sin6_port : in4->sin_port);

  // Without a threading flag the library works only inside MHD_run, on the loop's thread. ReadLive
  // may suspend a connection only because it is allowed here.
  const unsigned flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG | (v6 ? MHD_USE_IPv6 : 0);
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &StatusHttpCallbacks::Answer, this,  //
                             MHD_OPTION_EXTERNAL_LOGGER, &LogLibrary, nullptr,                  //
                             MHD_OPTION_LISTEN_SOCKET, fd,                                      //
                             MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutS,                //
                             MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,                     //
                             MHD_OPTION_END);
  if (!daemon_) {
    errno = errno ? errno : EIO;
    return fail("start");
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  watch_ = loop_.WatchFd(info->epoll_fd, platform::kFdRead, [this](unsigned) { Run(); });
  ArmTimeout();
  return 0;
}

void StatusHttp::Stop() {
  if (!daemon_) return;
  // The library must not be stopped with connections still suspended, so they are resumed first.
  for (const auto& [l, owned] : live_) {
    if (!l->suspended) continue;
    l->suspended = false;
    MHD_resume_connection(l->connection);
  }
  // Unwatched while the epoll descriptor is still open, since stopping the library closes it.
  loop_.UnwatchFd(watch_);
  watch_ = 0;
  // Every connection closes here; each live page's end comes back through
  // LiveEnded.
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  for (platform::TimerHandle* t : {&timeoutTimer_, &pushTimer_, &keepAliveTimer_}) {
    if (*t) loop_.KillTimer(*t);
    *t = 0;
  }
  live_.clear();
  waking_.clear();
  port_ = 0;
}

// False comes back only when no response could be made or queued, and Answer then has the
// connection closed. HEAD takes the same path as GET; the library leaves out the body.
bool StatusHttp::Serve(MHD_Connection* c, const std::string& url, const std::string& method) {
  const bool head = method == MHD_HTTP_METHOD_HEAD;
  if (method != MHD_HTTP_METHOD_GET && !head) {
    MHD_Response* r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (!r) return false;
    Headers(r, "text/plain", true);
    MHD_add_response_header(r, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    return Queue(c, MHD_HTTP_METHOD_NOT_ALLOWED, r);
  }
  if (url == "/metrics") return Text(c, MHD_HTTP_OK, content_.Metrics(), kMetricsType, true);
  if (url == "/status.json") return Text(c, MHD_HTTP_OK, content_.Status(nullptr), kJsonType, true);
  if (url == "/events") return OpenLive(c);
  for (const PageFile& f : PageFiles()) {
    // For "/" only the /index.html entry gets past this test.
    if (url != f.path && !(url == "/" && std::strcmp(f.path, "/index.html") == 0)) continue;
    // Not copied: the bodies are compiled in and outlive the response.
    MHD_Response* r =
        MHD_create_response_from_buffer(f.body.size(), const_cast<char*>(f.body.data()), MHD_RESPMEM_PERSISTENT);
    if (!r) return false;
    Headers(r, f.type, false);
    return Queue(c, MHD_HTTP_OK, r);
  }
  return Text(c, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain; charset=utf-8", true);
}

bool StatusHttp::OpenLive(MHD_Connection* c) {
  auto owned = std::make_unique<Live>();
  Live* l = owned.get();
  l->owner = this;
  l->connection = c;
  // The page's first document comes at once.
  const std::string doc = content_.Status(&l->key);
  // `retry` has the browser wait 2 s before it reconnects. The single data line carries the
  // document whole only if it has no line break in it.
  l->next = std::make_shared<const std::string>("retry: 2000\nevent: status\ndata: " + doc + "\n\n");
  MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kLiveBlock, &StatusHttpCallbacks::ReadLive, l,
                                                      &StatusHttpCallbacks::LiveEnded);
  if (!r) return false;
  // Entered, and the timer set, before Queue: if queuing fails, the response is freed inside it
  // and LiveEnded clears both away.
  live_.emplace(l, std::move(owned));
  Headers(r, kEventsType, true);
  if (!keepAliveTimer_) keepAliveTimer_ = loop_.SetTimer(kKeepAliveMs, [this] { Push(true); });
  return Queue(c, MHD_HTTP_OK, r);
}

// Runs when the library frees the response: the client left, queuing failed or Stop ended it. The
// record leaves `waking_` first, or WakeSome would follow a dangling pointer; after the erase from
// `live_`, `l` no longer exists.
void StatusHttp::LiveEnded(Live* l) {
  if (l->waking) waking_.erase(std::find(waking_.begin(), waking_.end(), l));
  live_.erase(l);
  if (!live_.empty()) return;
  for (platform::TimerHandle* t : {&pushTimer_, &keepAliveTimer_}) {
    if (*t) loop_.KillTimer(*t);
    *t = 0;
  }
}

// The first change starts the delay and later ones join it: changes at 0, 30 and 90 ms give one
// push at about 100 ms, with the status as it is then.
void StatusHttp::Changed() {
  if (live_.empty() || pushTimer_) return;
  pushTimer_ = loop_.SetTimer(kPushDelayMs, [this] {
    // A timer repeats, as the keep-alive one relies on, so this one has to end itself.
    loop_.KillTimer(pushTimer_);
    pushTimer_ = 0;
    Push(false);
  });
}

void StatusHttp::Push(bool keepAlive) {
  if (!daemon_ || live_.empty()) return;
  std::string key;
  const std::string doc = content_.Status(&key);
  // Made once, shared by every page that has not had it.
  const auto event = std::make_shared<const std::string>("event: status\ndata: " + doc + "\n\n");
  const auto comment = std::make_shared<const std::string>(": still here\n\n");
  for (const auto& [l, owned] : live_) {
    // Compared page by page: one that opened a moment ago with this same state is passed over.
    if (l->key != key) {
      l->key = key;
      l->next = event;
    } else if (keepAlive && !l->next) {
      // Only into an empty `next`, so a comment never displaces a document.
      l->next = comment;
    } else {
      continue;
    }
    // A page that is not suspended finds `next` by itself in ReadLive. `waking` keeps a page from
    // standing in the queue twice.
    if (l->suspended && !l->waking) {
      l->waking = true;
      waking_.push_back(l);
    }
  }
  WakeSome();
}

// With 10 pages waiting and a slice of 4, three turns of the loop take 4, 4 and 2. While a slice
// is posted, a further call returns at once, as that slice also takes the pages added since.
void StatusHttp::WakeSome() {
  if (wakePosted_ || waking_.empty()) return;
  // A slice of the pages at a time, each slice a turn of the loop of its
  // own: between two, the PBX link and the applications are served.
  for (int n = 0; n < kWakeSlice && !waking_.empty(); ++n) {
    Live* l = waking_.front();
    waking_.pop_front();
    l->waking = false;
    if (!l->suspended) continue;
    l->suspended = false;
    MHD_resume_connection(l->connection);
  }
  // A resumed connection is served only by the next MHD_run, so it gets one now.
  Run();
  if (waking_.empty()) return;
  wakePosted_ = true;
  // If the service is destroyed before this turn comes, the weak pointer no longer locks and
  // `this` is not touched.
  loop_.Post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.lock()) return;
    wakePosted_ = false;
    WakeSome();
  });
}

void StatusHttp::Run() {
  if (!daemon_) return;
  MHD_run(daemon_);
  ArmTimeout();
}

// Done anew after each run, because the library's next deadline moves with its connections. With
// no deadline no timer is left, and only the epoll descriptor or a resume brings the next run.
void StatusHttp::ArmTimeout() {
  if (!daemon_) return;
  MHD_UNSIGNED_LONG_LONG ms = 0;
  const bool due = MHD_get_timeout(daemon_, &ms) == MHD_YES;
  if (timeoutTimer_) loop_.KillTimer(timeoutTimer_);
  timeoutTimer_ = 0;
  if (!due) return;
  if (ms == 0) {
    // Work the library holds already (bytes read ahead): once more, from
    // the loop.
    if (runPosted_) return;
    runPosted_ = true;
    loop_.Post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.lock()) return;
      runPosted_ = false;
      Run();
    });
    return;
  }
  // A longer wait is cut to what fits in 31 bits; waking early only runs the library and arms the
  // timer again.
  const std::uint32_t period = ms > 0x7FFFFFFFull ? 0x7FFFFFFFu : static_cast<std::uint32_t>(ms);
  timeoutTimer_ = loop_.SetTimer(period, [this] {
    loop_.KillTimer(timeoutTimer_);
    timeoutTimer_ = 0;
    Run();
  });
}

}  // namespace vorn
