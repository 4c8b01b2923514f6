/*
 * Times conversions inside one leased office. Both entry points look up the application, gather
 * the types and filters of its family, and hand OnConverter a lambda that talks to the page
 * converter. OnConverter leases the office, lets InsideRoot copy the documents into the office's
 * root, runs the lambda and moves the pages out only once it has succeeded. The copying and moving
 * stay outside the returned time, which comes from the converter itself. Sources and pages are
 * paired by index, so both lists need the same length.
 */
#include "support/office_inside.h"

#include <fcntl.h>
#include <unistd.h>

#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <velmora/office/ConversionFailure.hpp>
#include <velmora/office/SavedPage.hpp>
#include <velmora/office/XPageConverter.hpp>

#include "platform/error.h"
#include "platform/libreoffice/document_formats.h"
#include "platform/libreoffice/office_connection.h"
#include "platform/libreoffice/office_pool.h"
#include "platform/libreoffice/office_sandbox.h"

namespace velmora::bench {

namespace {

using office::Application;

// The types and import filters an application admits, as the page converter takes them.
struct Admitted {
  css::uno::Sequence<rtl::OUString> types;
  css::uno::Sequence<rtl::OUString> filters;
};

// The two lists run in parallel: types[i] and filters[i] come from the same format, so an entry
// left out of one has to be left out of the other.
Admitted AdmittedBy(const Application& app) {
  std::vector<rtl::OUString> types, filters;
  for (const office::DocumentFormat& format : office::AllFormats()) {
    if (format.family != app.family) continue;
    types.push_back(office::ToOUString(format.type));
    filters.push_back(office::ToOUString(format.filter));
  }
  // The sequences copy the strings, so the local vectors may end here.
  return {
      css::uno::Sequence<rtl::OUString>(types.data(), static_cast<sal_Int32>(types.size())),
      css::uno::Sequence<rtl::OUString>(filters.data(), static_cast<sal_Int32>(filters.size()))};
}

// Both entry points call this before leasing an office, so an unknown prog_id fails without taking
// one from the pool.
const Application& ApplicationOf(const std::string& prog_id) {
  const Application* app = office::FindApplication(prog_id);
  if (!app) throw Error(errc::kCantCreate, prog_id);
  return *app;
}

// The documents and pages of a call, by URL inside the office's own root, which is all a
// confined office reaches (office_sandbox.h): each document is copied into its documents
// folder first, each page saved into a folder of its own in its pages folder and moved out
// to its place after the call.
struct InsideRoot {
  InsideRoot(const std::string& root, const std::vector<std::string>& sources,
             const std::vector<std::string>& pages)
      : sources(static_cast<sal_Int32>(sources.size())),
        pages(static_cast<sal_Int32>(pages.size())),
        root(root),
        targets(pages) {
    const std::string documents = root + office::kDocumentsFolder;
    office::MakeFolder(documents);
    // Clears what an earlier call on this root left, as nothing here removes the copies after a
    // call.
    office::EmptyFolder(documents);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // The index keeps equal names apart: /a/x.doc at 0 and /b/x.doc at 1 become 0-x.doc and
      // 1-x.doc.
      const std::string copy = documents + "/" + std::to_string(i) + "-" + NameOf(sources[i]);
      const int fd = ::open(sources[i].c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) throw SystemError(errno, "Velmora.Bench", sources[i]);
      // The descriptor has no owning object, so it is closed on both ways out.
      try {
        office::CopyOpenFile(fd, copy, 0600);
      } catch (...) {
        ::close(fd);
        throw;
      }
      ::close(fd);
      // The parameter hides the member of the same name; this-> reaches the sequence, whose length
      // the initializer list has already set.
      this->sources.getArray()[i] = office::ToOUString(office::FileUrl(copy));
    }
    office::MakeFolder(root + office::kPagesFolder);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const std::string folder = PagesOf(i);
      office::MakeFolder(folder);
      office::EmptyFolder(folder);
      this->pages.getArray()[i] =
          office::ToOUString(office::FileUrl(folder + "/" + NameOf(pages[i])));
    }
  }

  // Moves the pages the office made to their places.
  void MoveOut() const {
    for (std::size_t i = 0; i < targets.size(); ++i) office::MovePagesOut(PagesOf(i), targets[i]);
  }

  static std::string NameOf(const std::string& path) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name; /in/a.doc gives a.doc.
    return path.substr(path.find_last_of('/') + 1);
  }
  std::string PagesOf(std::size_t i) const {
    return root + office::kPagesFolder + "/" + std::to_string(i);
  }

  css::uno::Sequence<rtl::OUString> sources;
  css::uno::Sequence<rtl::OUString> pages;
  std::string root;
  std::vector<std::string> targets;
};

// Runs call on the page converter of a leased office, with the documents and pages handed
// inside its root; what the office refused or failed in becomes an Error naming what was
// done.
template <class Call>
std::int64_t OnConverter(const Application& app, const std::vector<std::string>& sources,
                         const std::vector<std::string>& pages, const char* what, Call&& call) {
  // Held past MoveOut, because the pages lie in this office's root until then.
  office::OfficePool::Lease lease = office::OfficePool::Instance().Acquire();
  // Counted before the work, so the documents of a failed call count too.
  lease.office().tasks += static_cast<int>(sources.size());
  const InsideRoot inside(lease.office().root_dir, sources, pages);
  std::int64_t result = 0;
  try {
    office::SigpipeBlock no_sigpipe;
    css::uno::Reference<velmora::office::XPageConverter> converter =
        lease.office().connection->converter();
    // Thrown inside the try, so a missing converter ends like a failed call: the lease marked
    // broken and an Error for the caller.
    if (!converter.is()) throw css::uno::RuntimeException("The office's bridge is gone");
    result = call(*converter, inside);
  } catch (const css::uno::Exception& e) {
    // Only UNO exceptions mark the lease broken; an Error from copying in or moving out does not.
    lease.MarkBroken();
    throw Error(
        errc::kInvalidCall, app.prog_id,
        std::string("The office failed in ") + what + ": " + office::FromOUString(e.Message));
  }
  // Not reached when the call threw, so even pages already made then stay in the root.
  inside.MoveOut();
  return result;
}

}  // namespace

std::chrono::nanoseconds ConvertInsideOffice(const std::string& prog_id,
                                             const std::vector<std::string>& sources,
                                             const std::vector<std::string>& pages) {
  const Application& app = ApplicationOf(prog_id);
  const Admitted admitted = AdmittedBy(app);
  return std::chrono::nanoseconds(OnConverter(
      app, sources, pages, "the loop",
      [&](velmora::office::XPageConverter& converter, const InsideRoot& inside) {
        return converter.convertEach(inside.sources, office::ToOUString(app.document_service),
                                     admitted.types, admitted.filters, inside.pages,
                                     office::ToOUString(app.export_filter));
      }));
}

std::chrono::nanoseconds LoadAndStoreTime(const std::string& prog_id,
                                          const std::vector<std::string>& sources,
                                          const std::vector<std::string>& pages) {
  const Application& app = ApplicationOf(prog_id);
  const Admitted admitted = AdmittedBy(app);
  return std::chrono::nanoseconds(OnConverter(
      app, sources, pages, "a conversion",
      [&](velmora::office::XPageConverter& converter, const InsideRoot& inside) {
        // Each document is a call of its own, and only the times the converter returns are added:
        // 300 and 200 give 500, whatever the calls' way took.
        std::int64_t total = 0;
        for (sal_Int32 i = 0; i < inside.sources.getLength(); ++i) {
          velmora::office::SavedPage saved;
          total += converter.convert(inside.sources[i], office::ToOUString(app.document_service),
                                     admitted.types, admitted.filters, inside.pages[i],
                                     office::ToOUString(app.export_filter), saved);
        }
        return total;
      }));
}

}  // namespace velmora::bench
