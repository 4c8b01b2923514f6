// An HTTP listener on 127.0.0.1 for the tests: counts the connections made to it and
// answers every request with a small picture.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace velmora::test {

class HttpListener {
 public:
  // Listens on a free port of 127.0.0.1 with five digits (the width of the port in the
  // fixtures' URLs).
  HttpListener();
  // Stops listening.
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  int port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  void Serve();

  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// bytes with every occurrence of the port "55555" of a fixture's URL, in 8-bit and in UTF-16
// text, replaced by port (five digits).
std::string WithPort(std::string bytes, int port);

}  // namespace velmora::test
