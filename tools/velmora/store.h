// The report store commands' work, for the commands that set up a store of their own.
#pragma once

#include <string>
#include <vector>

#include "store/report_documents.h"

namespace velmora::cli {

// Creates the tables of schema/ in the database of connect_string, with the script of the
// DBMS the connection reports (SQLite or PostgreSQL).
void StoreInit(const std::string& connect_string);

// Puts the bytes of file in as the unconverted report name (trimmed) of type (the file's
// extension upper-cased when empty), with one t_Zq_RptGroup row of FRptStyle 1. A report
// of that name gets the new document and is marked unconverted again; its group row is not
// repeated.
void StoreUpload(const std::string& connect_string, const std::string& name,
                 const std::string& file, const std::string& type = "");

using store::StoredReport;

// Every row of t_RPT_EISDOC, ordered by name (store::ListReports).
std::vector<StoredReport> StoreList(const std::string& connect_string);

}  // namespace velmora::cli
