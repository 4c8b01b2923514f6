// check [DSN]: a test of the installation as this user would run the service in it, one
// line for each part: "ok: ..." or "error: ..." with what is wrong and what to do, then a
// closing line; exit status 0 when every part is right, 1 otherwise.
//
// Nothing of the installation is changed: the store is only read (and asked whether it may
// be written, by an update of no row), the office converts a sample document into a
// private folder of the temporary folder that goes with everything in it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "context/parse.h"
#include "demo.h"
#include "env/globals.h"
#include "env/sys_path.h"
#include "platform/error.h"
#include "platform/factory.h"
#include "platform/file_system.h"
#include "platform/odbc/connection.h"
#include "platform/odbc/connection_attributes.h"
#include "platform/odbc/recordset.h"
#include "platform/office_application.h"
#include "platform/private_folder.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service/description_check.h"
#include "service/leftovers.h"
#include "service/outcome.h"
#include "store/connect_string.h"

namespace velmora::cli {

namespace {

// The lines of a check, and whether any part failed.
class Findings {
 public:
  explicit Findings(std::ostream& out) : out_(out) {}
  void Ok(const std::string& what) { out_ << "ok: " << OneLine(what) << std::endl; }
  void Fail(const std::string& what) {
    out_ << "error: " << OneLine(what) << std::endl;
    ++failed_;
  }
  int failed() const { return failed_; }

 private:
  // A driver's message of several lines, joined: one part, one line.
  static std::string OneLine(const std::string& text) {
    std::string line;
    bool joined = false;
    for (char c : text) {
      if (c == '\n' || c == '\r') {
        joined = true;
        continue;
      }
      if (joined) {
        if (c == ' ' || c == '\t') continue;
        line += ' ';
        joined = false;
      }
      line += c;
    }
    return line;
  }

  std::ostream& out_;
  int failed_ = 0;
};

// A user's name, or its number when it has none.
std::string UserName(uid_t uid) {
  if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
  return "uid " + std::to_string(uid);
}

std::string ThisUser() {
  return UserName(::geteuid());
}

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A failure as the check's lines tell it.
std::string Describe(const Error& e) {
  return service::DescribeFailure(e.number(), e.description());
}

// Why this user cannot make entries in the folder path, or nullopt when it can.
std::optional<std::string> NotWritable(const std::string& path) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return std::nullopt;
  const int error = errno;
  if (error == EROFS) {
    return "is on a read-only file system here (a service's sandbox: add it to the unit's "
           "ReadWritePaths)";
  }
  struct stat info {};
  std::string owner;
  if (::stat(path.c_str(), &info) == 0) {
    owner = " (its owner is " + UserName(info.st_uid) + ", mode " + Mode(info.st_mode) + ")";
  }
  return "is not writable by " + ThisUser() + owner + ": make it " + ThisUser() + "'s (chown " +
         ThisUser() + " " + path + ") or run as the user who owns it";
}

// A folder that must be there.
bool CheckFolderThere(Findings& findings, const std::string& what, const std::string& path,
                      const std::string& remedy) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      findings.Fail(what + " " + path + " does not exist: " + remedy);
    } else {
      findings.Fail(what + " " + path + " cannot be reached by " + ThisUser() + " (" +
                    std::strerror(errno) + "): open the folders above it to " + ThisUser());
    }
    return false;
  }
  if (S_ISLNK(info.st_mode)) {
    findings.Fail(what + " " + path +
                  " is a symbolic link, which the service does not follow: make it a folder");
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    findings.Fail(what + " " + path + " is not a folder");
    return false;
  }
  return true;
}

// A folder the service writes in: there and writable by this user; or missing, to be made at
// the first conversion in a parent that is.
void CheckWorkFolder(Findings& findings, const std::string& what, const std::string& path,
                     const std::string& parent) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 && errno == ENOENT) {
    if (std::optional<std::string> why = NotWritable(parent)) {
      findings.Fail(what + " " + path + " is missing and cannot be made: " + parent + " " + *why);
    } else {
      findings.Ok(what + " " + path + " (made at the first conversion)");
    }
    return;
  }
  if (!CheckFolderThere(findings, what, path, "")) return;
  if (std::optional<std::string> why = NotWritable(path)) {
    findings.Fail(what + " " + path + " " + *why);
    return;
  }
  findings.Ok(what + " " + path + " (writable by " + ThisUser() + ")");
}

// The registry file, its "Path" and the folders of the installation.
void CheckInstallationFolders(Findings& findings) {
  const std::string registry = SettingsSource();
  if (!SettingsSourceExists()) {
    findings.Fail("there is no registry file " + registry +
                  ": write one that names the installation folder (\"Path\") and give it with "
                  "VELMORA_REGISTRY or --registry");
    return;
  }
  if (::access(registry.c_str(), R_OK) != 0) {
    findings.Fail("the registry file " + registry + " cannot be read by " + ThisUser() + ": " +
                  std::strerror(errno));
    return;
  }
  const std::string install = ReadProductSetting("Path", "");
  if (install.empty()) {
    findings.Fail("the registry file " + registry +
                  " names no installation folder: set \"Path\" under [" + kProductKey + "]");
    return;
  }
  findings.Ok("registry file " + registry + " (Path " + install + ")");
  if (!CheckFolderThere(findings, "the installation folder", install,
                        "make it, or set \"Path\" in " + registry + " to the one there is")) {
    return;
  }
  const std::string system = GetSysPath();
  const std::string web = GetWebPath();
  const std::string make = "make it (velmora store init DSN makes it)";
  if (!CheckFolderThere(findings, "the system folder", system, make)) return;
  if (!CheckFolderThere(findings, "the web folder", web, make)) return;
  CheckWorkFolder(findings, "page folder", sys::JoinPath(web, "M_Eis"), web);
  CheckWorkFolder(findings, "staging folder", sys::JoinPath(system, "tmpDoc"), system);
}

// The description: what a conversion needs of it, and a language with messages.
void CheckDescription(Findings& findings, const std::string& dsn) {
  const std::vector<DescriptionFault> faults = ConversionDescriptionFaults(dsn);
  for (const DescriptionFault& fault : faults) findings.Fail(fault.text);
  if (!faults.empty()) return;
  CParse parse;
  parse.ParseString(dsn);
  const std::string language = parse.LanguageID();
  // Messages in another language than Simplified Chinese come from its catalogue; without
  // one they stay in Chinese.
  const char* sample = service::CatalogueId(service::MessageKey::kNoSuchReport);
  if (UpperAscii(language) != "CHS" && LocalizeText(sample, language) == sample) {
    findings.Fail("the connection description's Language=" + language +
                  " has no message catalogue (LocalePath/" + language +
                  "/LC_MESSAGES/Mossgrove.mo), so messages stay in Simplified Chinese: use "
                  "Language=ENG, CHS or CHT");
    return;
  }
  findings.Ok("connection description (Language=" + language + ")");
}

// The store: it connects, has its tables, lets this user read them and write the two that
// conversions write.
void CheckStore(Findings& findings, const std::string& connect_string) {
  const odbc::DbmsKind driver =
      odbc::KindOfDriver(odbc::AttributeOf(connect_string, "Driver").value_or(""));
  const std::string database = odbc::AttributeOf(connect_string, "Database").value_or("");
  // SQLite makes a database file that is not there: the check must not.
  struct stat file {};
  if (driver == odbc::DbmsKind::kSqlite && !database.empty() &&
      ::stat(database.c_str(), &file) != 0) {
    if (errno == ENOENT) {
      findings.Fail("the store's database file " + database +
                    " does not exist: make the store with velmora store init DSN, or name the "
                    "file there is (Database= in ConnectString)");
    } else {
      findings.Fail("the store's database file " + database + " cannot be reached by " +
                    ThisUser() + " (" + std::strerror(errno) +
                    "): make it and its folders open to " + ThisUser());
    }
    return;
  }
  auto connection = std::make_shared<odbc::Connection>();
  try {
    connection->Open(connect_string);
  } catch (const Error& e) {
    findings.Fail("the store does not connect (" + Describe(e) +
                  "): check the connection string (ConnectString), the driver (odbcinst -q -d) "
                  "and the server");
    return;
  }
  std::string who;
  try {
    if (connection->Kind() == odbc::DbmsKind::kPostgresql) {
      odbc::Recordset user;
      user.Open("SELECT current_user", connection, 0, 1, 1);
      who = "database user " + user.Fields(std::size_t{0}).Value().ToString();
    } else {
      who = ThisUser();
    }
  } catch (const Error&) {
    who = ThisUser();
  }
  const std::string name = connection->Properties("DBMS Name").ToString();
  const std::string version = connection->Properties("DBMS Version").ToString();
  findings.Ok("the store connects (" + name + " " + version + ", as " + who + ")");

  const char* const tables[] = {"t_RPT_EISDOC", "t_Zq_RptGroup", "t_SupportedProc",
                                "t_DataTypeInfo"};
  std::vector<std::string> missing;
  bool readable = true;
  for (const char* table : tables) {
    try {
      connection->Execute(std::string("SELECT * FROM ") + table + " WHERE 1 = 0");
    } catch (const Error& e) {
      const std::string text = UpperAscii(e.description());
      if (text.find("NO SUCH TABLE") != std::string::npos || text.find("[42P01]") == 0 ||
          text.find("DOES NOT EXIST") != std::string::npos) {
        missing.push_back(table);
      } else {
        findings.Fail(std::string("the store's table ") + table + " cannot be read as " + who +
                      " (" + Describe(e) + "): grant " + who + " the right to read and write it");
        readable = false;
      }
    }
  }
  if (!missing.empty()) {
    std::string names;
    for (const std::string& table : missing) names += (names.empty() ? "" : ", ") + table;
    findings.Fail("the store has no table " + names +
                  ": make the tables with velmora store init DSN");
    return;
  }
  if (!readable) return;
  // An update of no row needs the right to write the table (and, on SQLite, the file).
  for (const char* update : {"UPDATE t_RPT_EISDOC SET FChecked = FChecked WHERE 1 = 0",
                             "UPDATE t_Zq_RptGroup SET FAspPage = FAspPage WHERE 1 = 0"}) {
    try {
      connection->Execute(update);
    } catch (const Error& e) {
      findings.Fail("the store cannot be written as " + who + " (" + Describe(e) + "): " +
                    (driver == odbc::DbmsKind::kSqlite
                         ? "make the database file and its folder writable by " + who
                         : "grant " + who + " the right to write t_RPT_EISDOC and t_Zq_RptGroup"));
      return;
    }
  }
  findings.Ok("the store has its tables, readable and writable as " + who);
}

// An office starts and makes a page of the sample document, in a private folder of the
// temporary folder.
void CheckOffice(Findings& findings) {
  const std::string sample = (SamplesDir() / "report.doc").string();
  if (!fs::FileExists(sample)) {
    findings.Fail("the sample document " + sample + " is missing: reinstall velmora");
    return;
  }
  try {
    const std::string temporary = leftovers::TemporaryFolder();
    leftovers::Hold hold(temporary, leftovers::Kind::kPrivateFolders);
    fs::PrivateFolder folder(temporary, hold.tag());
    hold.Track(folder.name());
    // The sample is the installation's (root's), not this user's: its bytes are written
    // into the folder, which only this user may enter.
    const std::string document = folder.PathOf("report.doc");
    {
      std::ifstream in(sample, std::ios::binary);
      if (!in) {
        throw Error(errc::kPermissionDenied, "Velmora", "The sample cannot be read: " + sample);
      }
      const std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      fs::BinaryFile copy(document, true);
      copy.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      copy.Close();
    }
    const std::string page = "report.htm";
    {
      std::shared_ptr<OfficeApplication> app =
          CurrentFactory().CreateOfficeApplication("Word.Application");
      app->ConvertToPage(document, folder.PathOf(page), 8);
    }
    if (folder.Size(page) == 0) {
      findings.Fail("the office made an empty page of the sample document " + sample);
      return;
    }
  } catch (...) {
    const Error e = ErrorOfCurrentException();
    findings.Fail("no office converts the sample document " + sample + " (error " +
                  std::to_string(e.number()) + ": " + e.description() + ")" +
                  (e.number() == errc::kCantCreate
                       ? ": is LibreOffice installed (libreoffice-writer, libreoffice-calc)?"
                       : ""));
    return;
  }
  findings.Ok("an office converts the sample document " + sample);
}

}  // namespace

void RefuseUnusableDescription(const std::string& dsn) {
  const std::vector<DescriptionFault> faults = ConversionDescriptionFaults(dsn);
  if (!faults.empty()) throw RefusedDescription(faults.front().text);
}

void RegisterCheckCommand(CLI::App& app) {
  auto* command = app.add_subcommand("check", "test the installation, the store and an office");
  auto argument = std::make_shared<std::string>();
  command->add_option("DSN", *argument, "connection description (- or none: $VELMORA_DSN)");
  SetAction(command, [argument] {
    const std::string dsn = ResolveDsn(argument->empty() ? "-" : *argument);
    Findings findings(std::cout);
    CheckInstallationFolders(findings);
    CheckDescription(findings, dsn);
    std::string connect_string;
    try {
      connect_string = store::ConnectStringOf(dsn);
    } catch (...) {
      // Told with the description.
    }
    if (!connect_string.empty() && connect_string.find('{') == std::string::npos) {
      CheckStore(findings, connect_string);
    }
    CheckOffice(findings);
    if (findings.failed() == 0) {
      std::cout << "check: every part is ok" << std::endl;
      return kExitOk;
    }
    std::cout << "check: " << findings.failed() << (findings.failed() == 1 ? " part" : " parts")
              << " to put right" << std::endl;
    return kExitMessage;
  });
}

}  // namespace velmora::cli
