// An office application object: one document at a time, opened from a file and saved as
// a web page. Made by Factory::CreateOfficeApplication ("Word.Application" for text
// documents, "Excel.Application" for workbooks); each object leases one office process of
// the pool. Releasing the object (its last reference) gives the office back to the pool;
// the office is never asked to quit, and whatever document is still open is discarded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

// What an office's save wrote into the folder of the page, as the office itself tells it.
struct SavedPage {
  struct File {
    std::string name;        // in the page's folder
    std::uint64_t size = 0;  // in bytes, as the save left it
  };
  // Each file that the save made or replaced there, the page among them.
  std::vector<File> files;
  // How many pictures of the document the page must show, each through a picture tag of its
  // own whose source names one of files: the office writes a picture's tag only once it wrote
  // the picture's file, so a page with fewer lost one.
  int pictures = 0;
};

class OfficeApplication {
 public:
  virtual ~OfficeApplication() = default;

  // Documents.Open / Workbooks.Open with FileName := path (a local file path). The document
  // becomes item 1. The office's type detection finds the format in the content; a format
  // the application opens (its family, libreoffice/document_formats.h) is opened hidden and
  // read-only with its own import filter, macros never run, links never updated, a password
  // never asked for. Throws Error when the file is missing, of no format of the family,
  // password-protected or damaged (the description says which, naming the file but no
  // folder), or when the conversion deadline passes (the office is then killed).
  virtual void Open(const std::string& path) = 0;

  // Item 1's SaveAs with FileName := path and FileFormat := file_format (8 for Word's web
  // page, 44 for Excel's); overwrites an existing file. Throws Error on failure.
  virtual void SaveAs(const std::string& path, std::int16_t file_format) = 0;

  // Item 1's Close(save_changes); 0 closes without saving. Throws Error on failure.
  virtual void Close(std::int16_t save_changes) = 0;

  // What the last SaveAs (or ConvertToPage) wrote, when the office tells it (the pooled
  // applications); none when it does not (Word and Excel through automation), or before any.
  virtual std::optional<SavedPage> LastSaved() const { return std::nullopt; }

  // Open(source), SaveAs(page, file_format) and Close(0) as one step, with the same
  // failures. The pooled applications make it one call to the office instead of three.
  virtual void ConvertToPage(const std::string& source, const std::string& page,
                             std::int16_t file_format) {
    Open(source);
    SaveAs(page, file_format);
    Close(0);
  }
};

}  // namespace velmora
