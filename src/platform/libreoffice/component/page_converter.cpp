// The page converter: loaded into each pooled office from its private profile, it makes a
// page of a document inside the office's own process, so that the host pays one call
// across the processes per document. It links only the UNO runtime the office carries.
#include <dirent.h>
#include <fcntl.h>
#include <osl/thread.h>
#include <sys/stat.h>

#include <chrono>
#include <com/sun/star/awt/XBitmap.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/beans/XPropertySetInfo.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/document/XEmbeddedObjectSupplier2.hpp>
#include <com/sun/star/document/XTypeDetection.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XLoadable.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/graphic/GraphicType.hpp>
#include <com/sun/star/graphic/XGraphic.hpp>
#include <com/sun/star/io/XInputStream.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XServiceInfo.hpp>
#include <com/sun/star/lang/XSingleComponentFactory.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/task/ErrorCodeRequest.hpp>
#include <com/sun/star/task/PasswordRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>
#include <com/sun/star/text/ReferenceFieldPart.hpp>
#include <com/sun/star/text/TextContentAnchorType.hpp>
#include <com/sun/star/text/XTextContent.hpp>
#include <com/sun/star/text/XTextEmbeddedObjectsSupplier.hpp>
#include <com/sun/star/text/XTextFieldsSupplier.hpp>
#include <com/sun/star/text/XTextFrame.hpp>
#include <com/sun/star/text/XTextGraphicObjectsSupplier.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/factory.hxx>
#include <cppuhelper/implbase1.hxx>
#include <cppuhelper/implbase2.hxx>
#include <cppuhelper/implementationentry.hxx>
#include <cppuhelper/supportsservice.hxx>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <osl/file.hxx>
#include <rtl/ref.hxx>
#include <string>
#include <utility>
#include <vector>
#include <velmora/office/ConversionFailure.hpp>
#include <velmora/office/SavedFile.hpp>
#include <velmora/office/SavedPage.hpp>
#include <velmora/office/XPageConverter.hpp>

namespace {

using css::uno::Reference;
using css::uno::Sequence;
using velmora::office::ConversionFailure;
using velmora::office::FailureKind;
using velmora::office::SavedFile;
using velmora::office::SavedPage;

constexpr char kImplementationName[] = "velmora.office.PageConverter";

using Clock = std::chrono::steady_clock;

Sequence<rtl::OUString> SAL_CALL ServiceNames() {
  const rtl::OUString name(kImplementationName);
  return Sequence<rtl::OUString>(&name, 1);
}

sal_Int64 Nanoseconds(Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

css::beans::PropertyValue Property(const char* name, const css::uno::Any& value) {
  css::beans::PropertyValue property;
  property.Name = rtl::OUString::createFromAscii(name);
  property.Value = value;
  return property;
}

[[noreturn]] void Fail(FailureKind kind, const rtl::OUString& message,
                       const rtl::OUString& detected_type = rtl::OUString()) {
  throw ConversionFailure(message, Reference<css::uno::XInterface>(), kind, detected_type);
}

// Answers the office's questions during a load as nobody there would, and notes whether it
// asked for a password: that request is aborted, so that the office never waits for one.
// Any other question (a warning) is left unanswered, as when no handler is given.
class NoPasswordHandler : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
 public:
  void SAL_CALL handle(const Reference<css::task::XInteractionRequest>& request) override {
    css::task::PasswordRequest password;
    if (!(request->getRequest() >>= password)) return;
    asked_ = true;
    const Sequence<Reference<css::task::XInteractionContinuation>> continuations =
        request->getContinuations();
    for (const auto& continuation : continuations) {
      Reference<css::task::XInteractionAbort> abort(continuation, css::uno::UNO_QUERY);
      if (abort.is()) {
        abort->select();
        return;
      }
    }
  }
  bool asked() const { return asked_; }

 private:
  bool asked_ = false;
};

// Notes the warnings the office reports while it stores a document (it hands them to the
// interaction handler of the store, and goes on): the HTML export of a text document reports
// so a picture that it did not write, and leaves it out of the page. Nothing is answered:
// the store goes on as without a handler.
class StoreWarnings : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
 public:
  void SAL_CALL handle(const Reference<css::task::XInteractionRequest>& request) override {
    css::task::ErrorCodeRequest error;
    if (request->getRequest() >>= error) codes_.push_back(static_cast<sal_uInt32>(error.ErrCode));
  }
  // Whether the text document's export left a picture out: its warning (of the writer, class
  // "write", code 74), whatever dynamic bits the office adds to it. It comes for a picture
  // that could not be written (the disk full), and also for one that has nothing to write (a
  // linked picture never fetched, a drawing the export cannot render).
  bool PictureLeftOut() const {
    constexpr sal_uInt32 kDynamicBits = 0x7C000000;
    constexpr sal_uInt32 kPictureLeftOut = 0x80070C4A;
    for (sal_uInt32 code : codes_) {
      if ((code & ~kDynamicBits) == kPictureLeftOut) return true;
    }
    return false;
  }

 private:
  std::vector<sal_uInt32> codes_;
};

// Whether the office's rendering of graphic has pixels. The HTML exports write a picture
// that is not held as a PNG, JPEG or GIF (a WMF or EMF, whatever bitmap its records hold) as
// a bitmap rendered of it, and leave out on their own, as the office's own conversion to
// HTML does, one whose rendering has none: a metafile of no size, which the office takes for
// a bitmap of no pixels. A drawing (a graphic of the office's own vector type) is rendered
// to be sure; a bitmap's size is enough.
bool RendersAsPixels(const Reference<css::graphic::XGraphic>& graphic, sal_Int8 type) {
  Reference<css::awt::XBitmap> bitmap(graphic, css::uno::UNO_QUERY);
  if (!bitmap.is()) return true;  // cannot be asked: counted, as a picture the page must show
  const css::awt::Size size = bitmap->getSize();
  if (size.Width <= 0 || size.Height <= 0) return false;
  return type != css::graphic::GraphicType::VECTOR || bitmap->getDIB().getLength() > 0;
}

// Whether graphic is a picture that the document holds and the export writes into a file
// beside the page: not one that was never loaded, such as a linked picture not fetched, which
// has nothing to write, nor a linked one, whose tag names the document's link and no file of
// the export, nor one whose rendering the export leaves out.
bool IsHeldPicture(const Reference<css::graphic::XGraphic>& graphic) {
  Reference<css::beans::XPropertySet> properties(graphic, css::uno::UNO_QUERY);
  if (!properties.is()) return false;
  sal_Int8 type = css::graphic::GraphicType::EMPTY;
  properties->getPropertyValue("GraphicType") >>= type;
  if (type == css::graphic::GraphicType::EMPTY) return false;
  Reference<css::beans::XPropertySetInfo> info = properties->getPropertySetInfo();
  bool linked = false;
  if (info.is() && info->hasPropertyByName("Linked")) {
    properties->getPropertyValue("Linked") >>= linked;
  }
  return !linked && RendersAsPixels(graphic, type);
}

// Whether the graphic in property name of object is such a picture; not when object has no
// such property, or its graphic cannot be asked (one object that cannot be looked at does
// not keep the others from being counted).
bool HasPicture(const Reference<css::uno::XInterface>& object, const char* name) {
  try {
    Reference<css::beans::XPropertySet> properties(object, css::uno::UNO_QUERY);
    if (!properties.is()) return false;
    const rtl::OUString property = rtl::OUString::createFromAscii(name);
    Reference<css::beans::XPropertySetInfo> info = properties->getPropertySetInfo();
    if (!info.is() || !info->hasPropertyByName(property)) return false;
    return IsHeldPicture(Reference<css::graphic::XGraphic>(properties->getPropertyValue(property),
                                                           css::uno::UNO_QUERY));
  } catch (const css::uno::RuntimeException&) {
    throw;
  } catch (const css::uno::Exception&) {
    return false;
  }
}

// Whether the embedded object (a chart, a formula) has a picture that stands for it.
bool HasReplacement(const Reference<css::uno::XInterface>& object) {
  try {
    Reference<css::document::XEmbeddedObjectSupplier2> supplier(object, css::uno::UNO_QUERY);
    return supplier.is() && IsHeldPicture(supplier->getReplacementGraphic());
  } catch (const css::uno::RuntimeException&) {
    throw;
  } catch (const css::uno::Exception&) {
    return false;
  }
}

// Whether the HTML export of a text document leaves object out on purpose, whatever it holds:
// when it stands, however deep, in a text frame anchored as a character, which the export
// does not write, nor anything in it (a text box such as Word's files keep in a line).
bool InFrameLeftOut(const Reference<css::uno::XInterface>& object) {
  try {
    Reference<css::text::XTextContent> content(object, css::uno::UNO_QUERY);
    // Frames within frames: a few levels at most in any document, a bound against a loop.
    for (int depth = 0; content.is() && depth < 32; ++depth) {
      Reference<css::text::XTextRange> anchor = content->getAnchor();
      if (!anchor.is()) return false;
      // The text of a frame is the frame itself; the body, a header or a cell is no frame.
      Reference<css::text::XTextFrame> frame(anchor->getText(), css::uno::UNO_QUERY);
      Reference<css::beans::XPropertySet> properties(frame, css::uno::UNO_QUERY);
      if (!properties.is()) return false;
      css::text::TextContentAnchorType type = css::text::TextContentAnchorType_AT_PARAGRAPH;
      properties->getPropertyValue("AnchorType") >>= type;
      if (type == css::text::TextContentAnchorType_AS_CHARACTER) return true;
      content.set(frame, css::uno::UNO_QUERY);
    }
  } catch (const css::uno::RuntimeException&) {
    throw;
  } catch (const css::uno::Exception&) {
    // An anchor that cannot be asked: the object is counted.
  }
  return false;
}

// How many of the objects that access holds have a picture, in property name or (for none)
// standing for them, and are not left out by the text document's export (left_out).
sal_Int32 CountPictures(const Reference<css::container::XIndexAccess>& access, const char* name,
                        bool left_out = false) {
  sal_Int32 pictures = 0;
  for (sal_Int32 i = 0; access.is() && i < access->getCount(); ++i) {
    Reference<css::uno::XInterface> object(access->getByIndex(i), css::uno::UNO_QUERY);
    if (left_out && InFrameLeftOut(object)) continue;
    if (name ? HasPicture(object, name) : HasReplacement(object)) ++pictures;
  }
  return pictures;
}

// How many pictures with something to write a text document holds where its HTML export
// writes them: its graphic objects and the pictures that stand for its embedded objects
// (charts, formulas), each one a picture tag of its page, but for those in the frames that the
// export leaves out.
sal_Int32 TextPictures(const Reference<css::frame::XLoadable>& document) {
  sal_Int32 pictures = 0;
  Reference<css::text::XTextGraphicObjectsSupplier> graphics(document, css::uno::UNO_QUERY);
  if (graphics.is()) {
    pictures += CountPictures(
        Reference<css::container::XIndexAccess>(graphics->getGraphicObjects(), css::uno::UNO_QUERY),
        "Graphic", true);
  }
  Reference<css::text::XTextEmbeddedObjectsSupplier> objects(document, css::uno::UNO_QUERY);
  if (objects.is()) {
    pictures += CountPictures(
        Reference<css::container::XIndexAccess>(objects->getEmbeddedObjects(), css::uno::UNO_QUERY),
        nullptr, true);
  }
  return pictures;
}

// How many pictures the HTML export of a workbook writes a picture tag for, as its rules
// go: on each visible sheet, every picture with something to write (a graphic shape) and
// every object with a picture that stands for it (a chart, an embedded object), wherever it
// stands: in the cells of the sheet's content or beyond them, in a hidden column or row (the
// export writes those after the sheet's table), hidden or not, and on a sheet with no content.
// Each has a file and a tag of its own, so that one cannot stand in for another that is
// missing. Other drawings and captions are not counted, since the export may leave those out
// of a page that is complete. The export leaves out a picture it could not write and says
// nothing.
sal_Int32 SheetPictures(const Reference<css::frame::XLoadable>& document) {
  Reference<css::sheet::XSpreadsheetDocument> workbook(document, css::uno::UNO_QUERY);
  if (!workbook.is()) return 0;
  Reference<css::container::XIndexAccess> sheets(workbook->getSheets(), css::uno::UNO_QUERY);
  Reference<css::drawing::XDrawPagesSupplier> pages_supplier(document, css::uno::UNO_QUERY);
  if (!sheets.is() || !pages_supplier.is()) return 0;
  // A workbook's drawing pages are its sheets', in the same order.
  Reference<css::container::XIndexAccess> pages(pages_supplier->getDrawPages(),
                                                css::uno::UNO_QUERY);
  if (!pages.is()) return 0;
  sal_Int32 pictures = 0;
  for (sal_Int32 i = 0; i < sheets->getCount() && i < pages->getCount(); ++i) {
    Reference<css::beans::XPropertySet> sheet(sheets->getByIndex(i), css::uno::UNO_QUERY);
    Reference<css::container::XIndexAccess> shapes(pages->getByIndex(i), css::uno::UNO_QUERY);
    if (!sheet.is() || !shapes.is()) continue;
    bool visible = true;
    sheet->getPropertyValue("IsVisible") >>= visible;
    if (!visible) continue;  // the export writes no hidden sheet
    for (sal_Int32 k = 0; k < shapes->getCount(); ++k) {
      Reference<css::lang::XServiceInfo> info(shapes->getByIndex(k), css::uno::UNO_QUERY);
      if (!info.is()) continue;
      // An embedded object's shape gives the picture that stands for it as its graphic.
      if ((info->supportsService("com.sun.star.drawing.GraphicObjectShape") ||
           info->supportsService("com.sun.star.drawing.OLE2Shape")) &&
          HasPicture(info, "Graphic")) {
        ++pictures;
      }
    }
  }
  return pictures;
}

// The folder of the file at url, as a path of the system; "" when it has none.
std::string FolderOf(const rtl::OUString& url) {
  rtl::OUString path;
  if (osl::FileBase::getSystemPathFromFileURL(url, path) != osl::FileBase::E_None) return "";
  const std::string file = rtl::OUStringToOString(path, osl_getThreadTextEncoding()).getStr();
  const std::size_t slash = file.find_last_of('/');
  return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

// What identifies one version of a file: a file replaced or written to has another.
struct FileVersion {
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  timespec changed;
  bool operator==(const FileVersion& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

// The plain files in folder (links not followed), by name; none when it cannot be read.
std::map<std::string, FileVersion> PlainFiles(const std::string& folder) {
  std::map<std::string, FileVersion> files;
  if (folder.empty()) return files;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
  if (!dir) return files;
  while (const dirent* entry = ::readdir(dir.get())) {
    struct stat st;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    files.emplace(entry->d_name,
                  FileVersion{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim});
  }
  return files;
}

// The settings of every load of a document: hidden, read-only, with the filter given, its
// macros never run, its links never updated, and a password request aborted by handler.
Sequence<css::beans::PropertyValue> SafeLoadProperties(
    const rtl::OUString& filter, const rtl::Reference<NoPasswordHandler>& handler) {
  const css::beans::PropertyValue properties[] = {
      Property("Hidden", css::uno::Any(true)),
      Property("ReadOnly", css::uno::Any(true)),
      Property("FilterName", css::uno::Any(filter)),
      Property("MacroExecutionMode", css::uno::Any(css::document::MacroExecMode::NEVER_EXECUTE)),
      Property("UpdateDocMode", css::uno::Any(css::document::UpdateDocMode::NO_UPDATE)),
      Property("InteractionHandler",
               css::uno::Any(Reference<css::task::XInteractionHandler>(handler.get()))),
  };
  return Sequence<css::beans::PropertyValue>(properties, std::size(properties));
}

// The file name at the end of a URL, for messages that must not show the server's folders.
rtl::OUString LastSegment(const rtl::OUString& url) {
  return url.copy(url.lastIndexOf('/') + 1);
}

// Whether a text document has fields whose text only its layout gives: the number of the
// page they are on, the number of pages, the page (or the position) of what they refer to,
// the chapter they are in. A document loaded in no frame has no layout, and such fields
// would read 0 or nothing.
bool NeedsLayout(const Reference<css::frame::XLoadable>& document) {
  Reference<css::text::XTextFieldsSupplier> supplier(document, css::uno::UNO_QUERY);
  if (!supplier.is()) return false;
  Reference<css::container::XEnumerationAccess> fields(supplier->getTextFields(),
                                                       css::uno::UNO_QUERY);
  if (!fields.is()) return false;
  Reference<css::container::XEnumeration> each = fields->createEnumeration();
  while (each.is() && each->hasMoreElements()) {
    Reference<css::lang::XServiceInfo> field(each->nextElement(), css::uno::UNO_QUERY);
    if (!field.is()) continue;
    if (field->supportsService("com.sun.star.text.TextField.PageNumber") ||
        field->supportsService("com.sun.star.text.TextField.PageCount") ||
        field->supportsService("com.sun.star.text.TextField.Chapter")) {
      return true;
    }
    if (!field->supportsService("com.sun.star.text.TextField.GetReference")) continue;
    Reference<css::beans::XPropertySet> properties(field, css::uno::UNO_QUERY);
    sal_Int16 part = -1;
    if (properties.is()) properties->getPropertyValue("ReferenceFieldPart") >>= part;
    if (part == css::text::ReferenceFieldPart::PAGE ||
        part == css::text::ReferenceFieldPart::PAGE_DESC ||
        part == css::text::ReferenceFieldPart::UP_DOWN) {
      return true;
    }
  }
  return false;
}

// How a document is loaded: the document model alone in no frame, or by the desktop into a
// hidden frame of its own (the office's ordinary load).
enum class LoadKind { kFrameless, kInFrame };

// For tests only: a load that ends the office, which no real document can be made to do on
// cue. When the office runs with VELMORA_TEST_OFFICE_ENDS set to a marker, a document whose
// bytes hold "<marker> frameless" ends the office's process at once when it is loaded in no
// frame, and one whose bytes hold "<marker> every load" when it is loaded in any way.
// Without the variable (as installed offices run) nothing is read and nothing ends.
void EndOfficeIfMarked(const rtl::OUString& url, LoadKind kind) {
  static const char* const marker = std::getenv("VELMORA_TEST_OFFICE_ENDS");
  if (!marker || !*marker) return;
  rtl::OUString path;
  if (osl::FileBase::getSystemPathFromFileURL(url, path) != osl::FileBase::E_None) return;
  std::ifstream in(rtl::OUStringToOString(path, osl_getThreadTextEncoding()).getStr(),
                   std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const bool ends = bytes.find(std::string(marker) + " every load") != std::string::npos ||
                    (kind == LoadKind::kFrameless &&
                     bytes.find(std::string(marker) + " frameless") != std::string::npos);
  if (ends) std::_Exit(134);
}

class PageConverter
    : public cppu::WeakImplHelper2<velmora::office::XPageConverter, css::lang::XServiceInfo> {
 public:
  explicit PageConverter(const Reference<css::uno::XComponentContext>& context)
      : context_(context), factory_(context->getServiceManager()) {}

  sal_Int64 SAL_CALL convert(const rtl::OUString& source, const rtl::OUString& service,
                             const Sequence<rtl::OUString>& types,
                             const Sequence<rtl::OUString>& import_filters,
                             const rtl::OUString& target, const rtl::OUString& export_filter,
                             SavedPage& saved) override {
    std::lock_guard lock(mutex_);
    return Convert(source, service, types, import_filters, target, export_filter, saved,
                   LoadKind::kFrameless);
  }

  sal_Int64 SAL_CALL convertInFrame(const rtl::OUString& source, const rtl::OUString& service,
                                    const Sequence<rtl::OUString>& types,
                                    const Sequence<rtl::OUString>& import_filters,
                                    const rtl::OUString& target, const rtl::OUString& export_filter,
                                    SavedPage& saved) override {
    std::lock_guard lock(mutex_);
    return Convert(source, service, types, import_filters, target, export_filter, saved,
                   LoadKind::kInFrame);
  }

  sal_Int64 SAL_CALL open(const rtl::OUString& source, const rtl::OUString& service,
                          const Sequence<rtl::OUString>& types,
                          const Sequence<rtl::OUString>& import_filters) override {
    std::lock_guard lock(mutex_);
    return Open(source, service, types, import_filters, LoadKind::kFrameless);
  }

  sal_Int64 SAL_CALL openInFrame(const rtl::OUString& source, const rtl::OUString& service,
                                 const Sequence<rtl::OUString>& types,
                                 const Sequence<rtl::OUString>& import_filters) override {
    std::lock_guard lock(mutex_);
    return Open(source, service, types, import_filters, LoadKind::kInFrame);
  }

  sal_Int64 SAL_CALL save(const rtl::OUString& target, const rtl::OUString& export_filter,
                          SavedPage& saved) override {
    std::lock_guard lock(mutex_);
    if (!document_.is()) Fail(velmora::office::FailureKind_NOT_OPEN, "No document is open");
    const auto start = Clock::now();
    saved = Store(document_, target, export_filter);
    return Nanoseconds(Clock::now() - start);
  }

  void SAL_CALL close() override {
    std::lock_guard lock(mutex_);
    if (!document_.is()) Fail(velmora::office::FailureKind_NOT_OPEN, "No document is open");
    Reference<css::frame::XLoadable> document = document_;
    document_.clear();
    Discard(document);
  }

  sal_Int64 SAL_CALL convertEach(const Sequence<rtl::OUString>& sources,
                                 const rtl::OUString& service, const Sequence<rtl::OUString>& types,
                                 const Sequence<rtl::OUString>& import_filters,
                                 const Sequence<rtl::OUString>& targets,
                                 const rtl::OUString& export_filter) override {
    std::lock_guard lock(mutex_);
    if (sources.getLength() != targets.getLength()) {
      throw css::uno::RuntimeException("convertEach: as many targets as sources are needed");
    }
    const auto start = Clock::now();
    for (sal_Int32 i = 0; i < sources.getLength(); ++i) {
      SavedPage saved;
      Convert(sources[i], service, types, import_filters, targets[i], export_filter, saved,
              LoadKind::kFrameless);
    }
    return Nanoseconds(Clock::now() - start);
  }

  rtl::OUString SAL_CALL getImplementationName() override { return kImplementationName; }
  sal_Bool SAL_CALL supportsService(const rtl::OUString& name) override {
    return cppu::supportsService(this, name);
  }
  Sequence<rtl::OUString> SAL_CALL getSupportedServiceNames() override { return ServiceNames(); }

 private:
  sal_Int64 Open(const rtl::OUString& source, const rtl::OUString& service,
                 const Sequence<rtl::OUString>& types,
                 const Sequence<rtl::OUString>& import_filters, LoadKind kind) {
    if (document_.is()) Fail(velmora::office::FailureKind_NOT_OPEN, "A document is open already");
    const auto start = Clock::now();
    document_ = Load(source, service, types, import_filters, kind);
    return Nanoseconds(Clock::now() - start);
  }

  sal_Int64 Convert(const rtl::OUString& source, const rtl::OUString& service,
                    const Sequence<rtl::OUString>& types,
                    const Sequence<rtl::OUString>& import_filters, const rtl::OUString& target,
                    const rtl::OUString& export_filter, SavedPage& saved, LoadKind kind) {
    const auto start = Clock::now();
    Reference<css::frame::XLoadable> document = Load(source, service, types, import_filters, kind);
    try {
      saved = Store(document, target, export_filter);
    } catch (...) {
      Discard(document);
      throw;
    }
    const auto stored = Clock::now();
    Discard(document);
    return Nanoseconds(stored - start);
  }

  // The office's type of the file at url, found from its content (deep detection), and the
  // stream the detection read it through: the load reads the same stream, so that the file
  // is opened once and what is loaded is what was detected.
  rtl::OUString DetectType(const rtl::OUString& url, Reference<css::io::XInputStream>& stream) {
    if (!type_detection_.is()) {
      type_detection_.set(
          factory_->createInstanceWithContext("com.sun.star.document.TypeDetection", context_),
          css::uno::UNO_QUERY_THROW);
    }
    Sequence<css::beans::PropertyValue> descriptor(1);
    descriptor.getArray()[0] = Property("URL", css::uno::Any(url));
    const rtl::OUString type = type_detection_->queryTypeByDescriptor(descriptor, true);
    for (const css::beans::PropertyValue& property : std::as_const(descriptor)) {
      if (property.Name == "InputStream") property.Value >>= stream;
    }
    return type;
  }

  // The format of the file comes from its content; only a format among types is loaded, with
  // the import filter at the same index. The document model alone, in no frame: without a
  // view to lay out and keep up to date the office loads and stores two to four times as
  // fast, and writes the same page. Only a text document with fields that take their text
  // from the layout (page numbers, page counts, references to pages) is loaded once more, in
  // a hidden frame, where the office lays its pages out and those fields get their values.
  // With kInFrame the document is loaded in a hidden frame at once, and only so.
  Reference<css::frame::XLoadable> Load(const rtl::OUString& url, const rtl::OUString& service,
                                        const Sequence<rtl::OUString>& types,
                                        const Sequence<rtl::OUString>& import_filters,
                                        LoadKind kind) {
    Reference<css::io::XInputStream> stream;
    const rtl::OUString type = DetectType(url, stream);
    sal_Int32 admitted = -1;
    for (sal_Int32 i = 0; i < types.getLength() && i < import_filters.getLength(); ++i) {
      if (!type.isEmpty() && types[i] == type) admitted = i;
    }
    if (admitted < 0) {
      Fail(velmora::office::FailureKind_NOT_ADMITTED,
           LastSegment(url) + " is of no format admitted here", type);
    }
    const rtl::OUString& filter = import_filters[admitted];
    rtl::Reference<NoPasswordHandler> handler(new NoPasswordHandler);
    if (kind == LoadKind::kInFrame) {
      Reference<css::frame::XLoadable> document;
      try {
        document = LoadByDesktop(url, filter, handler);
      } catch (const css::uno::RuntimeException&) {
        throw;
      } catch (const css::uno::Exception&) {
        document.clear();
      }
      if (!document.is()) Unreadable(url, filter, type, *handler);
      return document;
    }
    Reference<css::frame::XLoadable> document(
        factory_->createInstanceWithContext(service, context_), css::uno::UNO_QUERY_THROW);
    EndOfficeIfMarked(url, LoadKind::kFrameless);
    try {
      Sequence<css::beans::PropertyValue> args = SafeLoadProperties(filter, handler);
      args.realloc(args.getLength() + (stream.is() ? 2 : 1));
      css::beans::PropertyValue* extra = args.getArray() + args.getLength() - 1;
      *extra = Property("URL", css::uno::Any(url));
      if (stream.is()) *--extra = Property("InputStream", css::uno::Any(stream));
      document->load(args);
    } catch (const css::uno::RuntimeException&) {
      Discard(document);
      throw;  // the office is in trouble, not the file
    } catch (const css::uno::Exception&) {
      Discard(document);
      Unreadable(url, filter, type, *handler);
    }
    bool needs_layout = false;
    try {
      needs_layout = NeedsLayout(document);
    } catch (const css::uno::RuntimeException&) {
      Discard(document);
      throw;
    } catch (const css::uno::Exception&) {
      needs_layout = false;  // the fields cannot be listed: the page as it is
    }
    if (!needs_layout) return document;
    Reference<css::frame::XLoadable> laid_out;
    try {
      laid_out = LoadInHiddenFrame(url, filter);
    } catch (...) {
      Discard(document);
      throw;
    }
    if (!laid_out.is()) return document;  // the page as the model alone gives it
    Discard(document);
    return laid_out;
  }

  // Why a load of url (of the office's type type) with filter failed: a password was asked
  // for (handler saw the request), or the filter cannot read it.
  [[noreturn]] static void Unreadable(const rtl::OUString& url, const rtl::OUString& filter,
                                      const rtl::OUString& type, const NoPasswordHandler& handler) {
    if (handler.asked()) {
      Fail(velmora::office::FailureKind_PASSWORD_PROTECTED,
           LastSegment(url) + " is protected by a password", type);
    }
    Fail(velmora::office::FailureKind_UNREADABLE,
         "The filter " + filter + " cannot read " + LastSegment(url), type);
  }

  // The document at url loaded with filter by the office's desktop into a hidden frame of its
  // own, with a view, and so with its pages laid out (the office's ordinary load, as its own
  // conversions do it); none when the office loaded nothing. The office's failures to load
  // it arrive as they are.
  Reference<css::frame::XLoadable> LoadByDesktop(const rtl::OUString& url,
                                                 const rtl::OUString& filter,
                                                 const rtl::Reference<NoPasswordHandler>& handler) {
    if (!loader_.is()) {
      loader_.set(factory_->createInstanceWithContext("com.sun.star.frame.Desktop", context_),
                  css::uno::UNO_QUERY_THROW);
    }
    EndOfficeIfMarked(url, LoadKind::kInFrame);
    Reference<css::lang::XComponent> component =
        loader_->loadComponentFromURL(url, "_blank", 0, SafeLoadProperties(filter, handler));
    Reference<css::frame::XLoadable> document(component, css::uno::UNO_QUERY);
    if (!document.is() && component.is()) component->dispose();
    return document;
  }

  // The document at url loaded with filter into a hidden frame, with its pages laid out; none
  // when the office cannot load it so.
  Reference<css::frame::XLoadable> LoadInHiddenFrame(const rtl::OUString& url,
                                                     const rtl::OUString& filter) {
    rtl::Reference<NoPasswordHandler> handler(new NoPasswordHandler);
    try {
      return LoadByDesktop(url, filter, handler);
    } catch (const css::uno::RuntimeException&) {
      throw;
    } catch (const css::uno::Exception&) {
      return {};
    }
  }

  // Stores the page and tells what the store wrote: each file it made or replaced beside the
  // page (the page among them) with its size as the store left it, and how many pictures the
  // page must show. The HTML exports write a picture's tag only once its file was written
  // whole, and leave out a picture that they could not write (the disk full) and still
  // succeed, the text document's warning of it through the store's interaction handler, the
  // workbook's saying nothing. So the page must hold, for each picture of the document that
  // has something to write, a picture tag whose source is a file that this store wrote; the
  // caller, who has the page's folder, counts them and checks that every file is still there
  // as it was written.
  static SavedPage Store(const Reference<css::frame::XLoadable>& document, const rtl::OUString& url,
                         const rtl::OUString& filter) {
    Reference<css::frame::XStorable> storable(document, css::uno::UNO_QUERY_THROW);
    rtl::Reference<StoreWarnings> warnings(new StoreWarnings);
    const css::beans::PropertyValue properties[] = {
        Property("FilterName", css::uno::Any(filter)),
        Property("Overwrite", css::uno::Any(true)),
        Property("InteractionHandler",
                 css::uno::Any(Reference<css::task::XInteractionHandler>(warnings.get()))),
    };
    const std::string folder = FolderOf(url);
    const std::map<std::string, FileVersion> before = PlainFiles(folder);
    try {
      storable->storeToURL(url,
                           Sequence<css::beans::PropertyValue>(properties, std::size(properties)));
    } catch (const css::uno::RuntimeException&) {
      throw;
    } catch (const css::uno::Exception&) {
      // The office's own text names the server's folders: the page's name says enough.
      Fail(velmora::office::FailureKind_NOT_STORED,
           "The page " + LastSegment(url) + " could not be written");
    }
    SavedPage saved;
    std::vector<SavedFile> files;
    for (const auto& [name, version] : PlainFiles(folder)) {
      const auto earlier = before.find(name);
      if (earlier != before.end() && earlier->second == version) continue;
      files.push_back(SavedFile(rtl::OStringToOUString(name.c_str(), osl_getThreadTextEncoding()),
                                static_cast<sal_Int64>(version.size)));
    }
    saved.Files = Sequence<SavedFile>(files.data(), static_cast<sal_Int32>(files.size()));
    // The pictures the page must show, counted only where a picture may be missing: after the
    // text document's warning, and for every workbook.
    saved.Pictures = 0;
    try {
      if (warnings->PictureLeftOut()) saved.Pictures = TextPictures(document);
      saved.Pictures += SheetPictures(document);
    } catch (const css::uno::RuntimeException&) {
      throw;
    } catch (const css::uno::Exception&) {
      saved.Pictures = 0;  // the pictures cannot be listed: the page as the office wrote it
    }
    return saved;
  }

  // Closes the document, and the hidden frame it was loaded into, if any.
  static void Discard(const Reference<css::frame::XLoadable>& document) {
    Reference<css::frame::XFrame> frame;
    Reference<css::frame::XModel> model(document, css::uno::UNO_QUERY);
    if (model.is()) {
      Reference<css::frame::XController> controller = model->getCurrentController();
      if (controller.is()) frame = controller->getFrame();
    }
    Reference<css::util::XCloseable> closeable(document, css::uno::UNO_QUERY);
    if (closeable.is()) {
      closeable->close(true);
    } else {
      Reference<css::lang::XComponent> component(document, css::uno::UNO_QUERY);
      if (component.is()) component->dispose();
    }
    if (!frame.is()) return;
    try {
      Reference<css::util::XCloseable> frame_closeable(frame, css::uno::UNO_QUERY);
      if (frame_closeable.is()) {
        frame_closeable->close(true);
      } else {
        frame->dispose();
      }
    } catch (const css::lang::DisposedException&) {
      // closed with its document
    } catch (const css::uno::RuntimeException&) {
      throw;
    } catch (const css::uno::Exception&) {
      // a frame that will not close holds no document any more
    }
  }

  std::mutex mutex_;  // one document at a time
  Reference<css::uno::XComponentContext> context_;
  Reference<css::lang::XMultiComponentFactory> factory_;
  Reference<css::frame::XLoadable> document_;                // opened by open, until close
  Reference<css::document::XTypeDetection> type_detection_;  // made on first use
  Reference<css::frame::XComponentLoader> loader_;           // the desktop, made on first use
};

Reference<css::uno::XInterface> SAL_CALL
Create(const Reference<css::uno::XComponentContext>& context) {
  return static_cast<cppu::OWeakObject*>(new PageConverter(context));
}

rtl::OUString SAL_CALL ImplementationName() {
  return kImplementationName;
}

const cppu::ImplementationEntry kEntries[] = {
    {Create, ImplementationName, ServiceNames, cppu::createSingleComponentFactory, nullptr, 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0}};

}  // namespace

// The component factory the office's shared library loader asks for.
extern "C" SAL_DLLPUBLIC_EXPORT void* SAL_CALL component_getFactory(const char* name,
                                                                    void* service_manager,
                                                                    void* registry_key) {
  return cppu::component_getFactoryHelper(name, service_manager, registry_key, kEntries);
}
