/*
 * Answers connections on a loopback port from one background thread, one after another. The
 * constructor binds and listens before it starts the thread, so a client can connect as soon as it
 * returns. The thread shares the atomic stop flag and connection count with the owner. WithPort
 * puts a port number into bytes written for port 55555.
 */
#include "support/http_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace velmora::test {

HttpListener::HttpListener() {
  for (int attempt = 0; attempt < 100 && port_ == 0; ++attempt) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address asks for port 0, so the kernel picks a free one and getsockname tells which. A
    // port such as 8123 is given up and another attempt made.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0 &&
        ntohs(address.sin_port) >= 10000 && ::listen(fd_, 16) == 0) {
      port_ = ntohs(address.sin_port);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (port_ == 0) throw std::runtime_error("no free port with five digits");
  thread_ = std::thread([this] { Serve(); });
}

HttpListener::~HttpListener() {
  stop_ = true;
  // Joined before the close, so that Serve never polls a closed descriptor.
  thread_.join();
  ::close(fd_);
}

void HttpListener::Serve() {
  static const char kAnswer[] =
      "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: 8\r\n"
      "Connection: close\r\n\r\n\x89PNG\r\n\x1a\n";
  while (!stop_) {
    pollfd waiting = {fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stop_ when nobody connects.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    char request[4096];
    pollfd readable = {client, POLLIN, 0};
    // A client that sends nothing holds up the thread for a second at most.
    if (::poll(&readable, 1, 1000) > 0) (void)!::read(client, request, sizeof request);
    (void)!::write(client, kAnswer, sizeof kAnswer - 1);
    ::close(client);
  }
}

std::string WithPort(std::string bytes, int port) {
  const std::string digits = std::to_string(port);
  std::string wide_from, wide_to;
  for (char c : std::string("55555")) wide_from += std::string{c, '\0'};
  for (char c : digits) wide_to += std::string{c, '\0'};
  for (const auto& [from, to] :
       {std::pair{std::string("55555"), digits}, std::pair{wide_from, wide_to}}) {
    // The search goes on behind the replacement; otherwise port 55555 itself would be found again
    // forever.
    for (std::size_t at = bytes.find(from); at != std::string::npos;
         at = bytes.find(from, at + to.size())) {
      bytes.replace(at, from.size(), to);
    }
  }
  return bytes;
}

}  // namespace velmora::test
