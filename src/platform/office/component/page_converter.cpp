// The page converter: loaded into each pooled office from its private profile, it makes a
// page of a document inside the office's own process, so that the host pays one call
// across the processes per document. It links only the UNO runtime the office carries.
#include <chrono>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/lang/XSingleComponentFactory.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/factory.hxx>
#include <cppuhelper/implbase2.hxx>
#include <cppuhelper/implementationentry.hxx>
#include <cppuhelper/supportsservice.hxx>
#include <iterator>
#include <mutex>
#include <velmora/office/ConversionFailure.hpp>
#include <velmora/office/XPageConverter.hpp>

namespace {

using css::uno::Reference;
using css::uno::Sequence;
using velmora::office::ConversionFailure;
using velmora::office::FailureKind;

// Doubles as the single service name, so the component is found under the same string either way.
constexpr char kImplementationName[] = "velmora.office.PageConverter";

using Clock = std::chrono::steady_clock;

Sequence<rtl::OUString> SAL_CALL ServiceNames() {
  const rtl::OUString name(kImplementationName);
  return Sequence<rtl::OUString>(&name, 1);
}

sal_Int64 Nanoseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// The name has to be plain ASCII, as createFromAscii does no decoding.
css::beans::PropertyValue Property(const char* name, const css::uno::Any& value) {
  css::beans::PropertyValue property;
  property.Name = rtl::OUString::createFromAscii(name);
  property.Value = value;
  return property;
}

// Being noreturn lets Load end a catch block with this call and still need no return value there.
[[noreturn]] void Fail(FailureKind kind, const rtl::OUString& message) {
  throw ConversionFailure(message, Reference<css::uno::XInterface>(), kind);
}

// The file name at the end of a URL, for messages that must not show the server's folders.
rtl::OUString LastSegment(const rtl::OUString& url) {
  return url.copy(url.lastIndexOf('/') + 1);
}

// Offers two ways to a page. convert and convertEach load, store and discard within one call and
// leave document_ alone; open, save and close spread the same steps over several calls and keep
// the document in document_ between them. The public conversion methods take mutex_, and the
// private helpers rely on that without locking. The mutex is not recursive, so a method holding it
// must call Convert, never convert.
class PageConverter
    : public cppu::WeakImplHelper2<velmora::office::XPageConverter, css::lang::XServiceInfo> {
 public:
  // The context must not be null: it is used at once to get the service manager.
  explicit PageConverter(const Reference<css::uno::XComponentContext>& context)
      : context_(context), factory_(context->getServiceManager()) {}

  // Works while a document from open is being held, since Convert keeps its own in a local
  // reference.
  sal_Int64 SAL_CALL convert(const rtl::OUString& source, const rtl::OUString& service,
                             const rtl::OUString& import_filter, const rtl::OUString& target,
                             const rtl::OUString& export_filter) override {
    std::lock_guard lock(mutex_);
    return Convert(source, service, import_filter, target, export_filter);
  }

  sal_Int64 SAL_CALL open(const rtl::OUString& source, const rtl::OUString& service,
                          const rtl::OUString& import_filter) override {
    std::lock_guard lock(mutex_);
    if (document_.is()) Fail(velmora::office::FailureKind_NOT_OPEN, "A document is open already");
    const auto start = Clock::now();
    // When Load throws, the assignment does not happen; document_ stays empty and open can be
    // tried again.
    document_ = Load(source, service, import_filter);
    return Nanoseconds(Clock::now() - start);
  }

  // Leaves the document open whether or not storing succeeds, so one open can be followed by
  // several saves with other targets or filters.
  sal_Int64 SAL_CALL save(const rtl::OUString& target,
                          const rtl::OUString& export_filter) override {
    std::lock_guard lock(mutex_);
    if (!document_.is()) Fail(velmora::office::FailureKind_NOT_OPEN, "No document is open");
    const auto start = Clock::now();
    Store(document_, target, export_filter);
    return Nanoseconds(Clock::now() - start);
  }

  void SAL_CALL close() override {
    std::lock_guard lock(mutex_);
    if (!document_.is()) Fail(velmora::office::FailureKind_NOT_OPEN, "No document is open");
    Reference<css::frame::XLoadable> document = document_;
    // Cleared before the discard, so that a failure while closing does not leave the object
    // holding a document and refusing the next open.
    document_.clear();
    Discard(document);
  }

  // Converts the pairs in order and stops at the first failure: if the second of three fails, the
  // first page stays written and the third is not started. The time returned covers the whole
  // loop, including the closing of each document, which convert leaves out of its own figure.
  sal_Int64 SAL_CALL convertEach(const Sequence<rtl::OUString>& sources,
                                 const rtl::OUString& service, const rtl::OUString& import_filter,
                                 const Sequence<rtl::OUString>& targets,
                                 const rtl::OUString& export_filter) override {
    std::lock_guard lock(mutex_);
    // Compared before anything is loaded, so a mismatch writes no page; two empty lists pass and
    // do nothing.
    if (sources.getLength() != targets.getLength()) {
      throw css::uno::RuntimeException("convertEach: as many targets as sources are needed");
    }
    const auto start = Clock::now();
    for (sal_Int32 i = 0; i < sources.getLength(); ++i) {
      Convert(sources[i], service, import_filter, targets[i], export_filter);
    }
    return Nanoseconds(Clock::now() - start);
  }

  rtl::OUString SAL_CALL getImplementationName() override { return kImplementationName; }
  sal_Bool SAL_CALL supportsService(const rtl::OUString& name) override {
    // Looks the name up among those getSupportedServiceNames returns.
    return cppu::supportsService(this, name);
  }
  Sequence<rtl::OUString> SAL_CALL getSupportedServiceNames() override { return ServiceNames(); }

 private:
  // Expects the caller to hold mutex_. Load cleans up after its own failures, so from its return
  // onwards this method has to see that the document is discarded on either outcome.
  sal_Int64 Convert(const rtl::OUString& source, const rtl::OUString& service,
                    const rtl::OUString& import_filter, const rtl::OUString& target,
                    const rtl::OUString& export_filter) {
    const auto start = Clock::now();
    Reference<css::frame::XLoadable> document = Load(source, service, import_filter);
    try {
      Store(document, target, export_filter);
    } catch (...) {
      // Dropping the reference alone does not close a document model, so it is closed here before
      // the failure goes on to the caller.
      Discard(document);
      throw;
    }
    // Taken before the discard, so the result measures loading and storing only.
    const auto stored = Clock::now();
    Discard(document);
    return Nanoseconds(stored - start);
  }

  // The document model alone, in no frame: without a view to lay out and keep up to date
  // the office loads and stores two to four times as fast, and writes the same page.
  Reference<css::frame::XLoadable> Load(const rtl::OUString& url, const rtl::OUString& service,
                                        const rtl::OUString& filter) {
    // Nobody sits at the office to answer a question, so the settings decide beforehand: the
    // filter is named instead of detected, macros do not run and links are not updated.
    const css::beans::PropertyValue properties[] = {
        Property("URL", css::uno::Any(url)),
        Property("Hidden", css::uno::Any(true)),
        Property("ReadOnly", css::uno::Any(true)),
        Property("FilterName", css::uno::Any(filter)),
        Property("MacroExecutionMode", css::uno::Any(css::document::MacroExecMode::NEVER_EXECUTE)),
        Property("UpdateDocMode", css::uno::Any(css::document::UpdateDocMode::NO_UPDATE)),
    };
    // Outside the try block because there is no document to discard yet. UNO_QUERY_THROW turns a
    // missing instance, or one that cannot load, into a RuntimeException.
    Reference<css::frame::XLoadable> document(
        factory_->createInstanceWithContext(service, context_), css::uno::UNO_QUERY_THROW);
    // RuntimeException derives from Exception, so its handler has to come first; otherwise trouble
    // in the office would be reported as an unreadable file.
    try {
      document->load(Sequence<css::beans::PropertyValue>(properties, std::size(properties)));
    } catch (const css::uno::RuntimeException&) {
      Discard(document);
      throw;  // the office is in trouble, not the file
    } catch (const css::uno::Exception&) {
      Discard(document);
      Fail(velmora::office::FailureKind_UNREADABLE,
           "The filter " + filter + " cannot read " + LastSegment(url));
    }
    return document;
  }

  // Does not close the document, even on failure; that is left to the caller. An existing file at
  // the target is replaced.
  static void Store(const Reference<css::frame::XLoadable>& document, const rtl::OUString& url,
                    const rtl::OUString& filter) {
    Reference<css::frame::XStorable> storable(document, css::uno::UNO_QUERY_THROW);
    const css::beans::PropertyValue properties[] = {
        Property("FilterName", css::uno::Any(filter)),
        Property("Overwrite", css::uno::Any(true)),
    };
    try {
      storable->storeToURL(url,
                           Sequence<css::beans::PropertyValue>(properties, std::size(properties)));
    } catch (const css::uno::RuntimeException&) {
      // Passed on unchanged, as in Load, so that the caller can tell a failing office from a page
      // that could not be written.
      throw;
    } catch (const css::uno::Exception& e) {
      Fail(velmora::office::FailureKind_NOT_STORED, e.Message);
    }
  }

  // Does nothing for an empty reference, as both queries then come back empty.
  static void Discard(const Reference<css::frame::XLoadable>& document) {
    Reference<css::util::XCloseable> closeable(document, css::uno::UNO_QUERY);
    if (closeable.is()) {
      // Passing true hands over ownership: if someone vetoes the close, the duty to close the
      // document later moves to them.
      closeable->close(true);
      return;
    }
    // A model without XCloseable can only be ended by disposing of it.
    Reference<css::lang::XComponent> component(document, css::uno::UNO_QUERY);
    if (component.is()) component->dispose();
  }

  std::mutex mutex_;  // one document at a time
  // Kept because each document model is created in this context.
  Reference<css::uno::XComponentContext> context_;
  Reference<css::lang::XMultiComponentFactory> factory_;
  Reference<css::frame::XLoadable> document_;  // opened by open, until close
};

Reference<css::uno::XInterface> SAL_CALL
Create(const Reference<css::uno::XComponentContext>& context) {
  // Several bases of the class inherit XInterface, so a direct conversion would be ambiguous; the
  // cast picks the path through OWeakObject. The returned Reference takes the first count and so
  // owns the new object.
  return static_cast<cppu::OWeakObject*>(new PageConverter(context));
}

// The table entry wants a function to call, not a string.
rtl::OUString SAL_CALL ImplementationName() {
  return kImplementationName;
}

// createSingleComponentFactory makes a new converter for each request, so mutex_ and document_
// belong to one instance and are not shared across the office. The entry of nulls ends the table,
// and the helper's search stops there.
const cppu::ImplementationEntry kEntries[] = {
    {Create, ImplementationName, ServiceNames, cppu::createSingleComponentFactory, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0}};

}  // namespace

// The component factory the office's shared library loader asks for.
extern "C" SAL_DLLPUBLIC_EXPORT void* SAL_CALL component_getFactory(const char* name,
                                                                    void* service_manager,
                                                                    void* registry_key) {
  // Compares the name with each entry's implementation name and returns null when none matches.
  return cppu::component_getFactoryHelper(name, service_manager, registry_key, kEntries);
}
