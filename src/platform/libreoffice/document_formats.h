// The formats each office application opens: Word ("Word.Application") opens the DOC family
// of formats, Excel ("Excel.Application") the XLS family. A staged document is loaded only
// when the office's own type detection finds, in its content, a format of the family of its
// application; everything else is refused. Free of UNO types.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmora::office {

// The family of formats of one application.
enum class Family { kWord, kExcel };

// One format a family admits.
struct DocumentFormat {
  Family family;
  const char* type;    // the office's name of the format's type, as its type detection gives it
  const char* filter;  // the office's import filter that loads it
  const char* description;  // for messages, with its article: "a Word 97-2003 document"
};

// What an application object does on its office.
struct Application {
  Family family;
  const char* prog_id;
  const char* name;              // "Word"
  const char* document_service;  // the office's document model that the formats load into
  const char* description;       // what it opens, with its article: "a Word document"
  std::int16_t html_format;      // SaveAs FileFormat of a web page
  const char* export_filter;     // the office's filter that writes that web page
};

// The application of a ProgID (letter case ignored); nullptr for any other.
const Application* FindApplication(const std::string& prog_id);

// Every format of every family, in the table's order.
std::span<const DocumentFormat> AllFormats();

// The format of the office's type type that family admits; nullptr when it admits none.
const DocumentFormat* FindFormat(Family family, const std::string& type);

// The format of the office's type type in whichever family admits it; nullptr when none
// does (plain text, pictures, PDF, ...).
const DocumentFormat* FindAnyFormat(const std::string& type);

}  // namespace velmora::office
