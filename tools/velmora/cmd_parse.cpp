// parse DSN: the pairs a connection description yields, in the order parsed.
#include <iostream>

#include "commands.h"
#include "context/parse.h"
#include "mask.h"
#include "platform/text.h"

namespace velmora::cli {

// The string is shared with the action, which runs after this function has returned.
void RegisterParseCommand(CLI::App& app) {
  auto* command = app.add_subcommand("parse", "show the pairs a connection description yields");
  auto dsn = std::make_shared<std::string>();
  command->add_option("DSN", *dsn, "connection description ('-': $VELMORA_DSN)")->required();
  SetAction(command, [dsn]() {
    CParse parser;
    parser.ParseString(ResolveDsn(*dsn));
    for (const auto& [key, value] : parser.StoredPairs()) {
      // Keys match in any case, so PWD and pwd are both hidden whole. Other values still pass
      // through MaskPasswords, because a value can itself contain a password.
      bool secret = EqualsNoCase(key, "Pwd") || EqualsNoCase(key, "Password");
      std::cout << key << "=" << (secret ? "***" : MaskPasswords(value)) << "\n";
    }
    return kExitOk;
  });
}

}  // namespace velmora::cli
