#include "platform/libreoffice/office_connection.h"

#include <signal.h>
#include <time.h>

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/XEventListener.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <cppuhelper/implbase1.hxx>
#include <cstdio>
#include <filesystem>
#include <rtl/bootstrap.hxx>

#include "platform/error.h"

namespace velmora::office {

namespace {

using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

// The local UNO context, made once and kept for the life of the process: it only serves
// to make connectors and bridges, and tearing it down while the host exits would race
// with the bridges' own threads. It knows the office's types and the page converter's, so
// that the bridge can speak to the converter.
Reference<css::uno::XComponentContext> LocalContext() {
  static auto* const context = [] {
    rtl::Bootstrap::set(
        "URE_BOOTSTRAP",
        ToOUString("vnd.sun.star.pathname:" VELMORA_LIBREOFFICE_PROGRAM_DIR "/fundamentalrc"));
    rtl::Bootstrap::set("URE_MORE_TYPES",
                        ToOUString("<" + FileUrl(VELMORA_LIBREOFFICE_PROGRAM_DIR "/types") + ">* " +
                                   FileUrl(ComponentDir() + "/types.rdb")));
    // Only the installation's own services: the installation's default also names those of
    // the extensions of a user profile, which the host has none of, and looking for that
    // profile would make the user's configuration folder.
    rtl::Bootstrap::set(
        "URE_MORE_SERVICES",
        ToOUString("<" + FileUrl(VELMORA_LIBREOFFICE_PROGRAM_DIR "/services") + ">*"));
    return new Reference<css::uno::XComponentContext>(
        cppu::defaultBootstrap_InitialComponentContext());
  }();
  return *context;
}

// Notes the end of a bridge, however it came about.
class BridgeListener : public cppu::WeakImplHelper1<css::lang::XEventListener> {
 public:
  explicit BridgeListener(std::shared_ptr<std::atomic<bool>> disposed)
      : disposed_(std::move(disposed)) {}
  void SAL_CALL disposing(const css::lang::EventObject&) override { disposed_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> disposed_;
};

}  // namespace

rtl::OUString ToOUString(const std::string& text) {
  return rtl::OUString(text.data(), static_cast<sal_Int32>(text.size()), RTL_TEXTENCODING_UTF8);
}

std::string FromOUString(const rtl::OUString& text) {
  rtl::OString utf8 = rtl::OUStringToOString(text, RTL_TEXTENCODING_UTF8);
  return std::string(utf8.getStr(), static_cast<std::size_t>(utf8.getLength()));
}

std::string FileUrl(const std::string& path) {
  const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  std::string url = "file://";
  for (unsigned char c : absolute) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      url += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return url;
}

SigpipeBlock::SigpipeBlock() {
  sigset_t pipe, previous;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, &previous);
  was_blocked_ = ::sigismember(&previous, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock() {
  if (was_blocked_) return;
  sigset_t pipe, pending;
  ::sigemptyset(&pipe);
  ::sigaddset(&pipe, SIGPIPE);
  ::sigpending(&pending);
  if (::sigismember(&pending, SIGPIPE) == 1) {
    struct timespec now = {0, 0};
    ::sigtimedwait(&pipe, nullptr, &now);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

std::unique_ptr<OfficeConnection> OfficeConnection::TryConnect(const std::string& pipe_name) {
  SigpipeBlock no_sigpipe;  // the bridge's threads start here and keep the mask
  Reference<css::uno::XComponentContext> local;
  try {
    local = LocalContext();
  } catch (const cppu::BootstrapException& e) {
    throw Error(errc::kCantCreate, "Velmora.OfficePool",
                "The UNO runtime cannot start: " + FromOUString(e.getMessage()));
  }

  Reference<css::connection::XConnection> pipe;
  try {
    pipe = css::connection::Connector::create(local)->connect(ToOUString("pipe,name=" + pipe_name));
  } catch (const css::connection::NoConnectException&) {
    return nullptr;
  }

  std::unique_ptr<OfficeConnection> connection(new OfficeConnection());
  Reference<css::bridge::XBridge> bridge = css::bridge::BridgeFactory::create(local)->createBridge(
      rtl::OUString(), "urp", pipe, Reference<css::bridge::XInstanceProvider>());
  connection->bridge_.set(bridge, UNO_QUERY_THROW);
  connection->bridge_->addEventListener(new BridgeListener(connection->disposed_));

  Reference<css::uno::XComponentContext> remote(bridge->getInstance("StarOffice.ComponentContext"),
                                                UNO_QUERY);
  if (!remote.is()) return nullptr;  // not ready to hand out its context yet
  // The desktop answers once the office is ready for documents.
  Reference<css::frame::XDesktop2> desktop = css::frame::Desktop::create(remote);
  Reference<css::lang::XMultiComponentFactory> factory(remote->getServiceManager(),
                                                       UNO_QUERY_THROW);
  Reference<css::uno::XInterface> made;
  rtl::OUString why;
  try {
    made = factory->createInstanceWithContext("velmora.office.PageConverter", remote);
  } catch (const css::uno::RuntimeException&) {
    throw;
  } catch (const css::uno::Exception& e) {
    why = e.Message;
  }
  connection->converter_.set(made, UNO_QUERY);
  if (!connection->converter_.is()) {
    throw Error(errc::kCantCreate, "Velmora.OfficePool",
                "The office has no page converter" +
                    (why.isEmpty() ? std::string() : ": " + FromOUString(why)));
  }
  return connection;
}

OfficeConnection::~OfficeConnection() {
  try {
    Dispose();
  } catch (...) {
    // A bridge that cannot even be disposed is gone already.
  }
}

void OfficeConnection::Dispose() {
  SigpipeBlock no_sigpipe;
  converter_.clear();
  if (bridge_.is()) {
    Reference<css::lang::XComponent> bridge = bridge_;
    bridge_.clear();
    bridge->dispose();
  }
  disposed_->store(true);
}

}  // namespace velmora::office
