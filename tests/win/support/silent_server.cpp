// SilentServer of support/db.h on Windows (Winsock): listens on 127.0.0.1 and never
// answers.
#include <winsock2.h>
// after winsock2.h
#include <windows.h>

#include <stdexcept>
#include <vector>

#include "support/db.h"

namespace velmora::test {

SilentServer::SilentServer() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    closesocket(listener);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // The member is an int: Winsock's socket numbers are small handles.
  listener_ = static_cast<int>(listener);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([listener] {
    std::vector<SOCKET> accepted;
    for (;;) {
      SOCKET connection = accept(listener, nullptr, nullptr);
      if (connection == INVALID_SOCKET) break;  // the listener was closed
      accepted.push_back(connection);
    }
    for (SOCKET connection : accepted) closesocket(connection);
  });
}

SilentServer::~SilentServer() {
  // Closing the listener ends the accept above.
  closesocket(static_cast<SOCKET>(listener_));
  thread_.join();
  WSACleanup();
}

}  // namespace velmora::test
