/*
 * Two constant tables and linear searches over them decide which application a ProgID names and
 * which detected document types that application admits. A caller goes from ProgID to Application,
 * then passes that row's family with the detected type name to get the import filter and the
 * wording for messages. The results point into the tables, which are never modified and last as
 * long as the program, so callers neither free them nor need a lock. Some HTML type names stand in
 * both families with different filters, which is why one lookup takes a family and another depends
 * on row order.
 */
#include "platform/libreoffice/document_formats.h"

#include <iterator>

#include "platform/text.h"

namespace velmora::office {

namespace {

// The formats Word and Excel open themselves, by the office's type and import filter. The
// same content may reach the office under more than one type name (a template of the
// format, or the format's strict variant): each is listed, and described as the format itself.
// Plain text, pictures, PDF and any other format are in no family.
constexpr DocumentFormat kFormats[] = {
    {Family::kWord, "writer_MS_Word_97", "MS Word 97", "a Word 97-2003 document"},
    {Family::kWord, "writer_MS_Word_97_Vorlage", "MS Word 97 Vorlage", "a Word 97-2003 document"},
    {Family::kWord, "writer_MS_Word_95", "MS Word 95", "a Word 6.0/95 document"},
    {Family::kWord, "writer_MS_Word_95_Vorlage", "MS Word 95 Vorlage", "a Word 6.0/95 document"},
    {Family::kWord, "writer_MS_WinWord_60", "MS WinWord 6.0", "a Word 6.0/95 document"},
    {Family::kWord, "writer_MS_WinWord_5", "MS WinWord 5", "a Word for Windows 2.0 document"},
    {Family::kWord, "writer_Rich_Text_Format", "Rich Text Format", "a Rich Text Format document"},
    {Family::kWord, "writer_MS_Word_2003_XML", "MS Word 2003 XML", "a Word 2003 XML document"},
    {Family::kWord, "writer_MS_Word_2007", "MS Word 2007 XML", "a Word 2007-365 document"},
    {Family::kWord, "writer_MS_Word_2007_VBA", "MS Word 2007 XML VBA", "a Word 2007-365 document"},
    {Family::kWord, "writer_MS_Word_2007_Template", "MS Word 2007 XML Template",
     "a Word 2007-365 document"},
    {Family::kWord, "writer_OOXML", "Office Open XML Text", "a Word 2007-365 document"},
    {Family::kWord, "writer_OOXML_Text_Template", "Office Open XML Text Template",
     "a Word 2007-365 document"},
    {Family::kWord, "generic_HTML", "HTML (StarWriter)", "an HTML page"},
    {Family::kWord, "writer_web_HTML", "HTML (StarWriter)", "an HTML page"},

    {Family::kExcel, "calc_MS_Excel_97", "MS Excel 97", "an Excel 97-2003 workbook"},
    {Family::kExcel, "calc_MS_Excel_97_VorlageTemplate", "MS Excel 97 Vorlage/Template",
     "an Excel 97-2003 workbook"},
    {Family::kExcel, "calc_MS_Excel_95", "MS Excel 95", "an Excel 5.0/95 workbook"},
    {Family::kExcel, "calc_MS_Excel_95_VorlageTemplate", "MS Excel 95 Vorlage/Template",
     "an Excel 5.0/95 workbook"},
    {Family::kExcel, "calc_MS_Excel_5095", "MS Excel 5.0/95", "an Excel 5.0/95 workbook"},
    {Family::kExcel, "calc_MS_Excel_5095_VorlageTemplate", "MS Excel 5.0/95 Vorlage/Template",
     "an Excel 5.0/95 workbook"},
    {Family::kExcel, "calc_MS_Excel_40", "MS Excel 4.0", "an Excel 4.0 or older workbook"},
    {Family::kExcel, "calc_MS_Excel_40_VorlageTemplate", "MS Excel 4.0 Vorlage/Template",
     "an Excel 4.0 or older workbook"},
    {Family::kExcel, "calc_MS_Excel_2003_XML", "MS Excel 2003 XML Orcus",
     "an Excel 2003 XML workbook"},
    {Family::kExcel, "MS Excel 2007 XML", "Calc MS Excel 2007 XML", "an Excel 2007-365 workbook"},
    {Family::kExcel, "MS Excel 2007 VBA XML", "Calc MS Excel 2007 VBA XML",
     "an Excel 2007-365 workbook"},
    {Family::kExcel, "MS Excel 2007 XML Template", "Calc MS Excel 2007 XML Template",
     "an Excel 2007-365 workbook"},
    {Family::kExcel, "Office Open XML Spreadsheet", "Calc Office Open XML",
     "an Excel 2007-365 workbook"},
    {Family::kExcel, "generic_HTML", "HTML (StarCalc)", "an HTML table"},
    {Family::kExcel, "calc_HTML", "HTML (StarCalc)", "an HTML table"},
    {Family::kExcel, "writer_web_HTML", "HTML (StarCalc)", "an HTML table"},
};

// One row for each family. The web page numbers differ because Word and Excel each number their
// own SaveAs formats: 8 is Word's HTML format and 44 is Excel's. Each export filter has the same
// name as the import filter in that family's HTML rows above, as one filter name serves both
// directions.
constexpr Application kApplications[] = {
    {Family::kWord, "Word.Application", "Word", "com.sun.star.text.TextDocument", "a Word document",
     8, "HTML (StarWriter)"},
    {Family::kExcel, "Excel.Application", "Excel", "com.sun.star.sheet.SpreadsheetDocument",
     "an Excel workbook", 44, "HTML (StarCalc)"},
};

}  // namespace

std::span<const DocumentFormat> AllFormats() {
  // The span views the table itself without copying it, and takes its length from the array, so an
  // added row is included without a change here.
  return kFormats;
}

const Application* FindApplication(const std::string& prog_id) {
  for (const Application& app : kApplications) {
    // Letter case is ignored for ProgIDs only, so "word.application" finds the Word row; the type
    // names below must match exactly.
    if (EqualsNoCase(prog_id, app.prog_id)) return &app;
  }
  return nullptr;
}

const DocumentFormat* FindFormat(Family family, const std::string& type) {
  for (const DocumentFormat& format : kFormats) {
    // Both tests are needed: "generic_HTML" gives "HTML (StarWriter)" for kWord but "HTML
    // (StarCalc)" for kExcel. No type name repeats within a family, so row order cannot change
    // this result.
    if (format.family == family && type == format.type) return &format;
  }
  return nullptr;
}

const DocumentFormat* FindAnyFormat(const std::string& type) {
  for (const DocumentFormat& format : kFormats) {
    // The first match wins, and the Word rows come first: "generic_HTML" and "writer_web_HTML" are
    // reported as "an HTML page", while "calc_HTML", listed for Excel alone, is "an HTML table".
    // Reordering the families in the table would change these answers.
    if (type == format.type) return &format;
  }
  return nullptr;
}

}  // namespace velmora::office
