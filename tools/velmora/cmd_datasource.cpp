// datasource, proc-supported, type-name, actual-type, bind-type: the data-source object's
// answers for a connection description.
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "commands.h"
#include "context/data_source.h"
#include "context/parse.h"
#include "mask.h"

namespace velmora::cli {

namespace {

// The data-source object of a connection description, as the service builds it.
CDataSource DataSourceOf(const std::string& dsn_argument) {
  // The parser is filled before it is handed over, so the data source never holds one without its
  // pairs.
  auto parser = std::make_shared<CParse>();
  parser->ParseString(ResolveDsn(dsn_argument));
  CDataSource data_source;
  data_source.SetParseObject(std::move(parser));
  return data_source;
}

// Spells the value out, since a stream would print a bool as 1 or 0 by default and a string cannot
// be joined with one.
const char* BoolText(bool value) {
  return value ? "true" : "false";
}

// The option keeps a reference to dsn and writes to it when the command line is parsed, after this
// function has returned. The string must therefore outlive the parse; callers pass one held by a
// shared_ptr.
CLI::App* AddDsn(CLI::App* command, std::string& dsn) {
  command->add_option("DSN", dsn, "connection description ('-': $VELMORA_DSN)")->required();
  return command;
}

}  // namespace

// Each block follows the same pattern: arguments on the heap, options bound to them by reference,
// and an action that captures the shared_ptr by value. That capture keeps the arguments alive once
// this function has returned, and the action reads them only when it runs, after parsing.
void RegisterDataSourceCommands(CLI::App& app) {
  {
    auto* command = app.add_subcommand("datasource",
                                       "show the capability values the data-source object caches");
    auto dsn = std::make_shared<std::string>();
    AddDsn(command, *dsn);
    SetAction(command, [dsn]() {
      CDataSource ds = DataSourceOf(*dsn);
      // Everything is asked before anything is printed: a failure prints no half list.
      const std::string text =
          "ConnectString: " + MaskPasswords(ds.ConnectString()) + "\nDBMSName: " + ds.DBMSName() +
          "\nDBMSVersion: " + ds.DBMSVersion() +
          "\nMultipleResults: " + BoolText(ds.MultipleResults()) +
          "\nLikeEscapeClause: " + BoolText(ds.LikeEscapeClause()) +
          "\nIEF: " + BoolText(ds.IEF()) +
          "\nNumericFunctions: " + std::to_string(ds.NumericFunctions()) +
          "\nStringFunctions: " + std::to_string(ds.StringFunctions()) +
          "\nSystemFunctions: " + std::to_string(ds.SystemFunctions()) +
          "\nDateTimeFunctions: " + std::to_string(ds.DateTimeFunctions()) + "\n";
      std::cout << text;
      return kExitOk;
    });
  }
  {
    auto* command = app.add_subcommand("proc-supported",
                                       "whether t_SupportedProc lists a procedure (true/false)");
    auto dsn = std::make_shared<std::string>();
    auto proc = std::make_shared<std::string>();
    AddDsn(command, *dsn);
    command->add_option("PROC", *proc, "procedure name")->required();
    SetAction(command, [dsn, proc]() {
      // The temporary data source lives until the end of the statement, long enough for the
      // answer. If building or asking it throws, nothing has been printed yet.
      std::cout << BoolText(DataSourceOf(*dsn).ProcSupported(*proc)) << "\n";
      return kExitOk;
    });
  }

  // Arguments common to the three type commands below. For bind-type, precision and scale stay 0
  // and are not read.
  struct TypeArgs {
    std::string dsn;
    std::int32_t code = 0;
    std::int32_t precision = 0;
    std::int32_t scale = 0;
  };
  // Positional arguments are filled in the order they are added, so the command line reads DSN
  // CODE, then PRECISION SCALE when with_size is set. args is bound by reference and must outlive
  // the parse, as in AddDsn.
  auto add_type_args = [](CLI::App* command, TypeArgs& args, bool with_size) {
    AddDsn(command, args.dsn);
    command->add_option("CODE", args.code, "data type code (FDataType)")->required();
    if (with_size) {
      command->add_option("PRECISION", args.precision, "requested precision")->required();
      command->add_option("SCALE", args.scale, "requested scale")->required();
    }
  };
  {
    auto* command = app.add_subcommand("type-name", "the database's type name for a type code");
    command->footer(
        "Prints the name, then, tab-separated, the precision, scale, actual type, actual size\n"
        "and bind type afterwards. An empty name: the precision is too large.");
    auto args = std::make_shared<TypeArgs>();
    add_type_args(command, *args, true);
    SetAction(command, [args]() {
      CDataSource ds = DataSourceOf(args->dsn);
      // Working copies, because GetTypeName can change the precision and scale it is given. The
      // values after the call are printed, while args keeps what was requested.
      std::int32_t precision = args->precision, scale = args->scale;
      std::int32_t actual_type = 0, actual_size = 0, bind_type = 0;
      std::string name =
          ds.GetTypeName(args->code, precision, scale, actual_type, actual_size, bind_type);
      // The name is printed even when empty, so a line has six tab-separated fields in any case
      // and a script can split it by position.
      std::cout << name << "\t" << precision << "\t" << scale << "\t" << actual_type << "\t"
                << actual_size << "\t" << bind_type << "\n";
      // An empty name also ends with this exit code; a caller has to look at the first field to
      // notice a precision that is too large.
      return kExitOk;
    });
  }
  {
    auto* command = app.add_subcommand("actual-type", "the actual type code for a type code");
    command->footer(
        "Prints the actual type code, then, tab-separated, the precision, scale, actual size\n"
        "and bind type afterwards. Code 0: the precision is too large.");
    auto args = std::make_shared<TypeArgs>();
    add_type_args(command, *args, true);
    SetAction(command, [args]() {
      CDataSource ds = DataSourceOf(args->dsn);
      std::int32_t precision = args->precision, scale = args->scale;
      std::int32_t actual_size = 0, bind_type = 0;
      // Here the actual type is the return value, where GetTypeName delivers it through a
      // parameter. Precision and scale are again copies that may come back changed.
      std::int32_t actual_type =
          ds.GetActualType(args->code, precision, scale, actual_size, bind_type);
      std::cout << actual_type << "\t" << precision << "\t" << scale << "\t" << actual_size << "\t"
                << bind_type << "\n";
      // Code 0 is an answer and not an error, so the exit code does not tell it apart from a type
      // that was found.
      return kExitOk;
    });
  }
  {
    auto* command = app.add_subcommand("bind-type", "the bind type code for a type code");
    auto args = std::make_shared<TypeArgs>();
    // Without the size arguments: GetBindType is asked with the code alone, and a PRECISION on the
    // command line would be one argument too many.
    add_type_args(command, *args, false);
    SetAction(command, [args]() {
      std::cout << DataSourceOf(args->dsn).GetBindType(args->code) << "\n";
      return kExitOk;
    });
  }
}

}  // namespace velmora::cli
