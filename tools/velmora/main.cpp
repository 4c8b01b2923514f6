// velmora [--registry FILE] COMMAND ...
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "commands.h"
#include "installation.h"
#include "journal.h"
#include "platform/error.h"
#include "service/outcome.h"
#include "velmora/velmora.h"

namespace velmora::cli {

namespace {
std::map<const CLI::App*, Action>& Actions() {
  static std::map<const CLI::App*, Action> actions;
  return actions;
}

const Action* FindAction(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands()) {
    if (const Action* deeper = FindAction(*sub)) return deeper;
    auto it = Actions().find(sub);
    if (it != Actions().end()) return &it->second;
  }
  return nullptr;
}
}  // namespace

void SetAction(CLI::App* command, Action action) {
  Actions()[command] = std::move(action);
}

std::string ResolveDsn(const std::string& argument) {
  if (argument != "-") return argument;
  const char* value = std::getenv("VELMORA_DSN");
  if (!value || !*value) {
    throw CLI::ValidationError(
        "a connection description is needed: give DSN (convert: --dsn DSN) or set VELMORA_DSN");
  }
  return value;
}

int ReportResult(const std::string& result) {
  if (result.empty()) return kExitOk;
  std::cout << result << std::endl;
  return kExitMessage;
}

namespace {

// The registry file read when VELMORA_REGISTRY is not set.
constexpr const char* kDefaultRegistryFile = "/etc/velmora/velmora.reg";

// The end of --help: exit statuses and environment.
std::string HelpFooter() {
  return std::string(
             "Exit status:\n"
             "  0   the operation's result text is \"\" (success)\n"
             "  1   the result is a message on standard output (check: a part is wrong)\n"
             "  2   the call failed: \"velmora: error NUMBER: DESCRIPTION\" on standard error\n"
             "  64  usage error; convert, watch: a connection description they cannot use\n"
             "  129 convert or demo stopped by SIGHUP, after its summary\n"
             "  130 convert or demo stopped by SIGINT (Ctrl-C), after its summary\n"
             "  141 convert, demo or watch stopped because its standard output was closed\n"
             "  143 convert or demo stopped by SIGTERM, after its summary\n"
             "\n"
             "Environment:\n"
             "  VELMORA_DSN       connection description for a DSN argument \"-\" and for\n"
             "                    convert, watch and check without one\n"
             "  VELMORA_REGISTRY  registry file of the installation's settings\n"
             "                    (default ") +
         kDefaultRegistryFile + ")";
}

// A usage error: one line beginning "velmora:", then where to read more.
int UsageError(const std::string& what, const CLI::App* command) {
  std::string help = "velmora";
  for (const CLI::App* c = command; c && c->get_parent(); c = c->get_parent()) {
    help.insert(7, " " + c->get_name());
  }
  std::cerr << "velmora: " << what << "\nTry '" << help << " --help' for more information."
            << std::endl;
  return kExitUsage;
}

// The first word of the command line that is neither an option of the program nor its
// value, when it names no command: what a misspelt command is told by.
std::optional<std::string> UnknownCommand(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return std::nullopt;
    if (word == "--registry") {
      ++i;
      continue;
    }
    if (word.starts_with("-")) continue;
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (sub->check_name(word)) return std::nullopt;
    }
    return word;
  }
  return std::nullopt;
}

// The deepest subcommand the user named (the program itself when none).
const CLI::App* ChosenCommand(const CLI::App& app) {
  for (const CLI::App* sub : app.get_subcommands()) return ChosenCommand(*sub);
  return &app;
}

// The commands that work in the installation folder, and whether the command makes its
// folders (store init, which sets up a new store).
struct InstallationUse {
  bool uses = false;
  bool makes_folders = false;
};
InstallationUse InstallationUseOf(const CLI::App& command) {
  const std::string name = command.get_name();
  const CLI::App* parent = command.get_parent();
  if (parent && parent->get_parent() && parent->get_name() == "store") {
    return {name == "init", name == "init"};
  }
  for (const char* uses : {"process-all", "delete-doc", "convert", "upd-img-and-path"}) {
    if (name == uses) return {true, false};
  }
  return {};
}

}  // namespace

}  // namespace velmora::cli

int main(int argc, char** argv) {
  using namespace velmora::cli;
  CLI::App app{"Velmora: report documents in the product database made into web pages", "velmora"};
  app.get_formatter()->column_width(22);
  app.require_subcommand(1);
  app.footer(HelpFooter());
  std::string registry;
  // A registry file that is not there is a usage error, not a silent fall back to defaults.
  app.add_option("--registry", registry, "registry file to read instead of $VELMORA_REGISTRY")
      ->type_name("FILE")
      ->check(CLI::Validator(CLI::ExistingFile).description(""));

  RegisterParseCommand(app);
  RegisterServiceCommands(app);
  RegisterStoreCommands(app);
  RegisterConvertCommands(app);
  RegisterDataSourceCommands(app);
  RegisterCheckCommand(app);

  app.set_version_flag("--version", std::string("velmora ") + velmora_version(),
                       "print the version and exit");

  if (std::optional<std::string> unknown = UnknownCommand(app, argc, argv)) {
    return UsageError("unknown command '" + *unknown + "'", &app);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return UsageError(e.what(), ChosenCommand(app));
  }
  if (!registry.empty()) setenv("VELMORA_REGISTRY", registry.c_str(), 1);

  const Action* action = FindAction(app);
  if (!action) return UsageError("a command is needed", ChosenCommand(app));
  try {
    const InstallationUse use = InstallationUseOf(*ChosenCommand(app));
    if (use.uses) CheckInstallation(std::cerr, use.makes_folders);
    return (*action)();
  } catch (const RefusedDescription& e) {
    std::cerr << "velmora: " << e.what() << std::endl;
    return kExitUsage;
  } catch (const CLI::ValidationError& e) {
    return UsageError(e.what(), ChosenCommand(app));
  } catch (...) {
    const velmora::Error e = velmora::ErrorOfCurrentException();
    const std::string text = velmora::service::DescribeFailure(e.number(), e.description());
    // In the journal, with its priority and on one line, as the run's own lines are.
    if (IsJournalStream(2)) {
      std::cerr << "<3>velmora: " << OneLine(text) << std::endl;
      return kExitFailed;
    }
    std::cerr << "velmora: " << text << std::endl;
    return kExitFailed;
  }
}
