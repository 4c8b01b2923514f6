// velmora [--registry FILE] COMMAND ...
#include <cstdlib>
#include <iostream>
#include <map>

#include "commands.h"
#include "platform/error.h"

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
  if (!value) throw CLI::ValidationError("DSN", "'-' needs the environment variable VELMORA_DSN");
  return value;
}

int ReportResult(const std::string& result) {
  if (result.empty()) return kExitOk;
  std::cout << result << std::endl;
  return kExitMessage;
}

}  // namespace velmora::cli

int main(int argc, char** argv) {
  using namespace velmora::cli;
  CLI::App app{"Velmora: report documents in the product database made into web pages"};
  app.require_subcommand(1);
  std::string registry;
  app.add_option("--registry", registry, "registry file to read instead of VELMORA_REGISTRY");

  RegisterParseCommand(app);
  RegisterServiceCommands(app);
  RegisterStoreCommands(app);
  RegisterConvertCommands(app);
  RegisterDataSourceCommands(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kExitUsage;
  }
  if (!registry.empty()) setenv("VELMORA_REGISTRY", registry.c_str(), 1);

  const Action* action = FindAction(app);
  if (!action) {
    std::cerr << app.help();
    return kExitUsage;
  }
  try {
    return (*action)();
  } catch (const velmora::Error& e) {
    std::cerr << "velmora: error " << e.number() << ": " << e.description() << std::endl;
    return kExitFailed;
  } catch (const CLI::ValidationError& e) {
    std::cerr << "velmora: " << e.what() << std::endl;
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "velmora: error 5: " << e.what() << std::endl;
    return kExitFailed;
  }
}
