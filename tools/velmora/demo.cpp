// demo [--dir DIR]: the whole job on an embedded SQLite store. Makes DIR with its own
// registry file, installation folder and a fresh store, uploads the sample .doc and .xls,
// converts both and prints what the store records and where the pages are.
#include "demo.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>

#include "commands.h"
#include "platform/error.h"
#include "platform/file_system.h"
#include "platform/odbc/connection.h"
#include "platform/own_tree.h"
#include "store.h"

namespace velmora::cli {

namespace {

namespace stdfs = std::filesystem;

std::string RegistryEscape(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

void WriteText(const stdfs::path& path, const std::string& text) {
  fs::BinaryFile file(path.string());
  file.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  file.Close();
}

}  // namespace

std::filesystem::path SamplesDir() {
  std::error_code ec;
  stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    stdfs::path installed = exe.parent_path().parent_path() / "share/velmora/samples";
    if (stdfs::exists(installed / "report.doc")) return installed;
  }
  return VELMORA_SAMPLES_DIR;
}

void RegisterDemoCommand(CLI::App& app) {
  auto* command = app.add_subcommand("demo", "convert the sample documents on a SQLite store");
  auto dir = std::make_shared<std::string>("velmora-demo");
  command->add_option("--dir", *dir, "folder of the demo (default ./velmora-demo)");
  SetAction(command, [dir]() {
    const stdfs::path root = stdfs::absolute(*dir);
    // The demo writes a registry file, a store and a whole installation under root: all of
    // it must be this user's, or a link planted there (in a shared folder, say) would have
    // it write where someone else chose.
    if (std::optional<std::string> foreign = fs::ForeignEntry(root.string())) {
      throw Error(errc::kPermissionDenied, "Velmora",
                  "The demo folder " + root.string() + " is not this user's own: " + *foreign +
                      "; choose another with --dir");
    }
    const stdfs::path install = root / "install";
    stdfs::create_directories(install / "TWSystem" / "TWWEB");

    // The demo's own registry names its installation folder.
    const stdfs::path registry = root / "velmora.reg";
    WriteText(registry,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\TARNWICK\\TWPRODUCT]\r\n\"Path\"=\"" +
                  RegistryEscape(install.string()) + "\"\r\n");
    setenv("VELMORA_REGISTRY", registry.c_str(), 1);

    // A fresh store with the two samples as unconverted reports.
    const stdfs::path database = root / "reports.db";
    stdfs::remove(database);
    const std::string connect = "Driver=SQLite3;Database=" + database.string();
    StoreInit(connect);
    const stdfs::path samples = SamplesDir();
    const std::vector<std::string> names = {"Quarterly report", "Quarterly workbook"};
    StoreUpload(connect, names[0], (samples / "report.doc").string());
    StoreUpload(connect, names[1], (samples / "report.xls").string());

    std::string version;
    {
      odbc::Connection connection;
      connection.Open(connect);
      version = connection.Properties("DBMS Version").ToString();
    }
    const std::string dsn = "ConnectString={" + connect +
                            "};DBMS Name=SQLite;DBMS Version=" + version + ";Language=ENG";
    std::cout << "store: " << database.string() << "\n";
    ConvertSummary summary = ConvertReports(dsn, names, false);
    if (summary.signal != 0) return kExitSignalled + summary.signal;

    std::cout << "\nname\ttype\tsize\tstate\tpage\n";
    std::vector<std::string> pages;
    for (const StoredReport& r : StoreList(connect)) {
      std::cout << r.name << '\t' << r.type << '\t' << r.size << '\t'
                << (r.converted ? "converted" : "unconverted") << '\t' << r.page << '\n';
      if (r.page.rfind("Doc/", 0) == 0) {
        pages.push_back((install / "TWSystem/TWWEB/M_Eis" / r.page.substr(4)).string());
      }
    }
    std::cout << "\npages:\n";
    for (const std::string& page : pages) std::cout << page << "\n";
    std::cout.flush();
    return summary.failed == 0 ? kExitOk : kExitMessage;
  });
}

}  // namespace velmora::cli
