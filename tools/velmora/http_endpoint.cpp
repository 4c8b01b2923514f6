/*
 * Serves a health report and metrics text over HTTP from a WatchMetrics object. The constructor
 * splits the address, resolves it, binds and listens on its own socket, then hands that socket to
 * a libmicrohttpd daemon. The daemon's thread calls Answer, which picks the reply by path and
 * method and queues it through Send. Failures while setting up throw with the address and the
 * reason, and the destructor stops the daemon. The metrics object is held by reference, so it must
 * outlive the endpoint.
 */
#include "http_endpoint.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "metrics.h"

namespace velmora::cli {

namespace {

// A socket descriptor, closed unless released.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: with fd_ at -1 the destructor closes nothing.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct AddrInfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

std::runtime_error CannotListen(const std::string& address, const std::string& why) {
  return std::runtime_error("cannot listen on " + address + ": " + why);
}

// Splits "HOST:PORT" or "[HOST]:PORT".
void SplitAddress(const std::string& address, std::string& host, std::string& port) {
  // The last colon separates the port, so "[::1]:9464" gives "[::1]" and "9464"; the brackets come
  // off below, since getaddrinfo expects a bare address.
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
    throw CannotListen(address, "not an address and port (ADDRESS:PORT)");
  }
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // The order matters: stoi runs only on at most five digits, so it can neither throw nor
  // overflow. "70000" passes the first two tests and fails the last.
  if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoi(port) > 65535) {
    throw CannotListen(address, "not a port number: " + port);
  }
}

// The address a listening socket is bound to, as "HOST:PORT".
std::string BoundAddress(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return "";
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, port,
                  sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "";
  }
  return storage.ss_family == AF_INET6 ? "[" + std::string(host) + "]:" + port
                                       : std::string(host) + ":" + port;
}

MHD_Result Send(MHD_Connection* connection, unsigned status, const std::string& body,
                const char* type, bool allow = false) {
  // The body is copied because callers pass temporaries, which are gone by the time the daemon
  // sends the reply.
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  if (allow) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  // Drops only this function's reference; a queued response stays alive until the library has sent
  // it.
  MHD_destroy_response(response);
  return queued;
}

// The library calls this several times for one request: first with the headers, then for each
// piece of body, and finally with a size of 0, when the reply is queued.
MHD_Result Answer(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* /*version*/, const char* /*upload_data*/, size_t* upload_data_size,
                  void** request_state) {
  // A request with a body is answered once the body has been read (and ignored).
  static int first_call;
  // The address of first_call only marks the request as seen; its value is not used.
  if (*request_state == nullptr) {
    *request_state = &first_call;
    return MHD_YES;
  }
  // Setting the size to 0 tells the library that the whole piece was consumed.
  if (*upload_data_size != 0) {
    *upload_data_size = 0;
    return MHD_YES;
  }
  const auto& metrics = *static_cast<const WatchMetrics*>(cls);
  const std::string path = url;
  const bool known = path == "/health" || path == "/metrics";
  // The path is tested before the method, so a POST to /other gets 404 and a POST to /health gets
  // 405.
  if (!known) return Send(connection, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain");
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
      std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
    return Send(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed\n", "text/plain",
                true);
  }
  // The caller is a C library, so no exception may leave this function.
  try {
    if (path == "/health") {
      const auto [ok, json] = metrics.Health();
      return Send(connection, ok ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE, json + "\n",
                  "application/json");
    }
    return Send(connection, MHD_HTTP_OK, metrics.Render(), "text/plain; version=0.0.4");
  } catch (...) {
    return MHD_NO;  // no memory: the connection is closed
  }
}

}  // namespace

HttpEndpoint::HttpEndpoint(const std::string& address, const WatchMetrics& metrics)
    : metrics_(metrics) {
  std::string host;
  std::string port;
  SplitAddress(address, host, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int e = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
    throw CannotListen(address, gai_strerror(e));
  }
  // Frees the whole list on every way out, including the throws below; found stays usable until
  // then.
  const std::unique_ptr<addrinfo, AddrInfoDeleter> addresses(found);
  Socket listening(
      ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol));
  if (listening.get() < 0) throw CannotListen(address, std::strerror(errno));
  const int on = 1;
  // Lets a restarted program bind the port while connections of the previous run linger in
  // TIME_WAIT.
  setsockopt(listening.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listening.get(), found->ai_addr, found->ai_addrlen) != 0 ||
      ::listen(listening.get(), 16) != 0) {
    throw CannotListen(address, std::strerror(errno));
  }
  // Read after bind, because with port 0 the system has only then chosen the real port.
  bound_ = BoundAddress(listening.get());
  // The daemon owns the socket from here: MHD_stop_daemon closes it.
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 0, nullptr, nullptr,
                             &Answer, const_cast<WatchMetrics*>(&metrics_),
                             MHD_OPTION_LISTEN_SOCKET, listening.get(), MHD_OPTION_CONNECTION_LIMIT,
                             16u, MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
  // On this throw the Socket still owns the descriptor and closes it. It is released only once the
  // daemon runs, so that it is not closed twice.
  if (daemon_ == nullptr) throw CannotListen(address, "the HTTP server did not start");
  listening.release();
}

HttpEndpoint::~HttpEndpoint() {
  // Ends the daemon's thread before the members go, so Answer cannot run on a destroyed endpoint.
  MHD_stop_daemon(daemon_);
}

}  // namespace velmora::cli
