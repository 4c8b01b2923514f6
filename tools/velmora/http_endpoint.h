// watch --listen: GET /health and GET /metrics over HTTP, served by libmicrohttpd on a thread
// of its own.
#pragma once
#include <memory>
#include <string>

struct MHD_Daemon;

namespace velmora::cli {

class WatchMetrics;

class HttpEndpoint {
 public:
  // Listens on address ("HOST:PORT", "[IPv6]:PORT"; port 0: any free port) and serves
  // metrics until destroyed: GET or HEAD of /health (200, or 503 when unhealthy, with the
  // health's JSON) and of /metrics (the Prometheus text format); 404 for another path, 405
  // for another method. Throws std::runtime_error, with a message naming address and why,
  // when address is not one or cannot be listened on.
  HttpEndpoint(const std::string& address, const WatchMetrics& metrics);
  ~HttpEndpoint();
  HttpEndpoint(const HttpEndpoint&) = delete;
  HttpEndpoint& operator=(const HttpEndpoint&) = delete;

  // The address listened on, with the port bound ("127.0.0.1:9464", "[::1]:9464").
  const std::string& bound() const { return bound_; }

 private:
  const WatchMetrics& metrics_;
  std::string bound_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace velmora::cli
