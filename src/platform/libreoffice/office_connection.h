// The UNO connection to one running office: a URP bridge over the office's pipe and the
// office's page converter (component/), which makes the pages inside the office. Only the
// office layer's own sources include this header (it brings in the generated UNO headers).
#pragma once

#include <atomic>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <memory>
#include <string>
#include <velmora/office/XPageConverter.hpp>

#include "platform/libreoffice/office_backend.h"

namespace velmora::office {

class OfficeConnection {
 public:
  // Connects to the office that accepts on the pipe pipe_name and makes its page converter.
  // nullptr when nothing accepts there yet (the office is still starting). Throws
  // css::uno::Exception when the office answers but its desktop cannot be had yet, Error
  // 429 when UNO cannot start here or the office has no page converter (it was not
  // registered in the office's profile).
  static std::unique_ptr<OfficeConnection> TryConnect(const std::string& pipe_name);

  // Disposes the bridge.
  ~OfficeConnection();
  OfficeConnection(const OfficeConnection&) = delete;
  OfficeConnection& operator=(const OfficeConnection&) = delete;

  // Whether the bridge still stands: false once the office went away (its end of the pipe
  // closed) or Dispose was called.
  bool IsAlive() const { return !disposed_->load(); }

  // The office's page converter, made once for the connection; empty once disposed.
  css::uno::Reference<velmora::office::XPageConverter> converter() const { return converter_; }

  // Ends the bridge; calls still running on it fail. Idempotent.
  void Dispose();

 private:
  OfficeConnection() = default;

  std::shared_ptr<std::atomic<bool>> disposed_ = std::make_shared<std::atomic<bool>>(false);
  css::uno::Reference<css::lang::XComponent> bridge_;
  // Every call over the bridge is a round trip through several threads of both processes:
  // a conversion is one call to the converter.
  css::uno::Reference<velmora::office::XPageConverter> converter_;
};

// Blocks SIGPIPE in the calling thread for its scope, and drops one raised meanwhile. A
// write to the pipe of an office that has just died raises SIGPIPE in the writing thread,
// which would end the host; blocked, the write fails with EPIPE and the call with an
// exception instead. Threads started in the scope (the bridge's reader and writer) keep the
// mask for their whole life.
class SigpipeBlock {
 public:
  SigpipeBlock();
  ~SigpipeBlock();
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  bool was_blocked_ = false;
};

// A file URL for a local path (made absolute), every byte outside the unreserved characters
// and "/" percent-encoded.
std::string FileUrl(const std::string& path);

// rtl::OUString <-> UTF-8.
rtl::OUString ToOUString(const std::string& text);
std::string FromOUString(const rtl::OUString& text);

}  // namespace velmora::office
