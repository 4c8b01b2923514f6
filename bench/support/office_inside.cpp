#include "support/office_inside.h"

#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <velmora/office/ConversionFailure.hpp>
#include <velmora/office/SavedPage.hpp>
#include <velmora/office/XPageConverter.hpp>

#include "platform/error.h"
#include "platform/libreoffice/document_formats.h"
#include "platform/libreoffice/office_connection.h"
#include "platform/libreoffice/office_pool.h"

namespace velmora::bench {

namespace {

using office::Application;

// The types and import filters an application admits, as the page converter takes them.
struct Admitted {
  css::uno::Sequence<rtl::OUString> types;
  css::uno::Sequence<rtl::OUString> filters;
};

Admitted AdmittedBy(const Application& app) {
  std::vector<rtl::OUString> types, filters;
  for (const office::DocumentFormat& format : office::AllFormats()) {
    if (format.family != app.family) continue;
    types.push_back(office::ToOUString(format.type));
    filters.push_back(office::ToOUString(format.filter));
  }
  return {
      css::uno::Sequence<rtl::OUString>(types.data(), static_cast<sal_Int32>(types.size())),
      css::uno::Sequence<rtl::OUString>(filters.data(), static_cast<sal_Int32>(filters.size()))};
}

const Application& ApplicationOf(const std::string& prog_id) {
  const Application* app = office::FindApplication(prog_id);
  if (!app) throw Error(errc::kCantCreate, prog_id);
  return *app;
}

// Runs call on the page converter of a leased office; what the office refused or failed in
// becomes an Error naming what was done.
template <class Call>
std::int64_t OnConverter(const Application& app, int documents, const char* what, Call&& call) {
  office::OfficePool::Lease lease = office::OfficePool::Instance().Acquire();
  lease.office().tasks += documents;
  try {
    office::SigpipeBlock no_sigpipe;
    css::uno::Reference<velmora::office::XPageConverter> converter =
        lease.office().connection->converter();
    if (!converter.is()) throw css::uno::RuntimeException("The office's bridge is gone");
    return call(*converter);
  } catch (const css::uno::Exception& e) {
    lease.MarkBroken();
    throw Error(
        errc::kInvalidCall, app.prog_id,
        std::string("The office failed in ") + what + ": " + office::FromOUString(e.Message));
  }
}

}  // namespace

std::chrono::nanoseconds ConvertInsideOffice(const std::string& prog_id,
                                             const std::vector<std::string>& sources,
                                             const std::vector<std::string>& pages) {
  const Application& app = ApplicationOf(prog_id);
  const Admitted admitted = AdmittedBy(app);
  css::uno::Sequence<rtl::OUString> source_urls(static_cast<sal_Int32>(sources.size()));
  css::uno::Sequence<rtl::OUString> page_urls(static_cast<sal_Int32>(pages.size()));
  for (std::size_t i = 0; i < sources.size(); ++i) {
    source_urls.getArray()[i] = office::ToOUString(office::FileUrl(sources[i]));
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    page_urls.getArray()[i] = office::ToOUString(office::FileUrl(pages[i]));
  }
  return std::chrono::nanoseconds(OnConverter(
      app, static_cast<int>(sources.size()), "the loop",
      [&](velmora::office::XPageConverter& converter) {
        return converter.convertEach(source_urls, office::ToOUString(app.document_service),
                                     admitted.types, admitted.filters, page_urls,
                                     office::ToOUString(app.export_filter));
      }));
}

std::chrono::nanoseconds LoadAndStoreTime(const std::string& prog_id,
                                          const std::vector<std::string>& sources,
                                          const std::vector<std::string>& pages) {
  const Application& app = ApplicationOf(prog_id);
  const Admitted admitted = AdmittedBy(app);
  return std::chrono::nanoseconds(OnConverter(
      app, static_cast<int>(sources.size()), "a conversion",
      [&](velmora::office::XPageConverter& converter) {
        std::int64_t total = 0;
        for (std::size_t i = 0; i < sources.size(); ++i) {
          velmora::office::SavedPage saved;
          total +=
              converter.convert(office::ToOUString(office::FileUrl(sources[i])),
                                office::ToOUString(app.document_service), admitted.types,
                                admitted.filters, office::ToOUString(office::FileUrl(pages[i])),
                                office::ToOUString(app.export_filter), saved);
        }
        return total;
      }));
}

}  // namespace velmora::bench
