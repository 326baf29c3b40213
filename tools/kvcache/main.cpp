// kvcache: the command line of the KVCache store.
//
//   kvcache [--root DIR] [-v|--verbose] COMMAND [ARGS]
//
// Parses the command line with CLI11, applies the global options (the
// machine-wide folder, the log sink) and runs one command.  Exit status: 0
// success; 1 not found (0x207, 0x301) or, for verify, a bad store file; 2
// the command line cannot be used; 3 any other failure.
#include <CLI/CLI.hpp>
#include <cstdint>
#include <initializer_list>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "Commands.h"
#include "DumpImport.h"
#include "ToolOutput.h"
#include "Verify.h"
#include "support/ovu.h"

namespace {

using kvtool::kExitFailure;
using kvtool::kExitOk;
using kvtool::kExitUsage;

const char kFooter[] =
    "Exit status: 0 success; 1 not found (status 0x207 or 0x301) or, for verify,\n"
    "a bad store file; 2 the command line cannot be used; 3 any other failure.\n"
    "A value that begins with '-' follows a '--' argument:  kvcache set app k -- -1\n"
    "Run 'kvcache help COMMAND' for the details of a command.";

const CLI::Validator kNonEmpty(
    [](std::string& text) { return text.empty() ? std::string("must not be empty") : ""; }, "",
    "NONEMPTY");

// The parsed command line.
struct Arguments {
  std::string root;
  bool verbose = false;
  bool version = false;
  std::string subdomain, key, value, path, featureID;
  int32_t status = 0;
};

struct Commands {
  CLI::App* get = nullptr;
  CLI::App* set = nullptr;
  CLI::App* remove = nullptr;
  CLI::App* keys = nullptr;
  CLI::App* list = nullptr;
  CLI::App* dump = nullptr;
  CLI::App* import = nullptr;
  CLI::App* features = nullptr;
  CLI::App* setFeature = nullptr;
  CLI::App* verify = nullptr;
  CLI::App* help = nullptr;
};

CLI::Option* addName(CLI::App* command, const char* name, std::string& target, const char* what) {
  return command->add_option(name, target, what)->required()->check(kNonEmpty);
}

void defineCommands(CLI::App& app, Arguments& a, Commands& c) {
  app.add_option("--root", a.root,
                 "Use DIR in place of the machine-wide folder; the store folder is "
                 "DIR/Orlyn/KVCache")
      ->type_name("DIR");
  app.add_flag("-v,--verbose", a.verbose,
               "Write the library's log lines to stderr with their level");
  app.add_flag("--version", a.version, "Print the library's version banner and exit");
  app.fallthrough();  // global options may also follow the command
  app.footer(kFooter);

  c.get = app.add_subcommand("get", "Print the value of KEY in SUBDOMAIN, then a newline");
  addName(c.get, "SUBDOMAIN", a.subdomain, "The subdomain");
  addName(c.get, "KEY", a.key, "The key");
  c.get->footer("Example: kvcache get app color");

  c.set = app.add_subcommand("set", "Set KEY in SUBDOMAIN to VALUE and commit");
  addName(c.set, "SUBDOMAIN", a.subdomain, "The subdomain (created when missing)");
  addName(c.set, "KEY", a.key, "The key");
  c.set->add_option("VALUE", a.value, "The value: any non-empty byte string")->required();
  c.set->footer("Example: kvcache set app color blue");

  c.remove = app.add_subcommand(
      "delete", "Delete KEY of SUBDOMAIN, or the whole subdomain with its features, and commit");
  addName(c.remove, "SUBDOMAIN", a.subdomain, "The subdomain");
  c.remove->add_option("KEY", a.key, "The key; without it the whole subdomain goes")
      ->check(kNonEmpty);
  c.remove->footer("Examples: kvcache delete app color    kvcache delete app");

  c.keys =
      app.add_subcommand("keys", "Print the key ids of SUBDOMAIN, one per line, in document order");
  addName(c.keys, "SUBDOMAIN", a.subdomain, "The subdomain");
  c.keys->footer("Example: kvcache keys app");

  c.list = app.add_subcommand("list", "Print the subdomains, one per line, in sorted order");
  c.list->footer("Example: kvcache list");

  c.dump = app.add_subcommand(
      "dump", "Print the store (or SUBDOMAIN) as JSON: {\"subdomain\": {\"key\": value, ...}}");
  c.dump->add_option("SUBDOMAIN", a.subdomain, "Only this subdomain")->check(kNonEmpty);
  c.dump->footer(
      "A value is a JSON string, or {\"base64\": \"...\"} when its bytes are not UTF-8.\n"
      "\"__radava__\" and \"__asn_prod_info__\" hold typed records as objects of their\n"
      "fields; \"__features__\" holds the subdomain's features as {\"id\": status}.\n"
      "Example: kvcache dump > backup.json");

  c.import =
      app.add_subcommand("import", "Apply a dump (same JSON) in one session and commit once");
  c.import->add_option("FILE", a.path, "The dump file, or - for standard input")
      ->required()
      ->check(kNonEmpty);
  c.import->footer(
      "The whole file is checked before the store is touched; keys not in the file stay.\n"
      "Example: kvcache --root /tmp/copy import backup.json");

  c.features =
      app.add_subcommand("features", "Print the features of SUBDOMAIN as \"ID STATUS\" lines");
  addName(c.features, "SUBDOMAIN", a.subdomain, "The subdomain");
  c.features->footer("Example: kvcache features app");

  c.setFeature =
      app.add_subcommand("set-feature", "Set the status of feature ID of SUBDOMAIN and commit");
  addName(c.setFeature, "SUBDOMAIN", a.subdomain, "The subdomain");
  addName(c.setFeature, "ID", a.featureID, "The feature id");
  c.setFeature->add_option("STATUS", a.status, "The status, a 32-bit signed integer")->required();
  c.setFeature->footer("Example: kvcache set-feature app dark-mode 1");

  c.verify = app.add_subcommand(
      "verify", "Check every entry of the store folder; one line per entry; changes nothing");
  c.verify->footer(
      "Verdicts: ok, not a store file, empty, cannot be read, damaged (does not parse),\n"
      "bad meta node, unsigned, bad signature.  Exit status 1 when a store file is bad;\n"
      "entries that are not store files are listed but do not count.\n"
      "Example: kvcache verify");

  // "help COMMAND": each command has a namesake under "help" that only
  // names it, so that "help get" does not run get.
  c.help = app.add_subcommand("help", "Print the help of COMMAND (or of kvcache)");
  c.help->fallthrough(false);
  for (CLI::App* command : {c.get, c.set, c.remove, c.keys, c.list, c.dump, c.import, c.features,
                            c.setFeature, c.verify}) {
    c.help->add_subcommand(command->get_name(), command->get_description());
  }
  c.help->add_subcommand("help", "This help");
}

int runHelp(const CLI::App& app, const CLI::App& help) {
  const auto topics = help.get_subcommands();
  const std::string name = topics.empty() ? "" : topics.front()->get_name();
  const CLI::App* command = &app;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (!name.empty() && sub->get_name() == name) command = sub;
  }
  // The formatter directly: App::help() would describe the parsed "help".
  std::cout << command->get_formatter()->make_help(
      command, command == &app ? "kvcache" : "kvcache " + name, CLI::AppFormatMode::Normal);
  return kExitOk;
}

int runCommand(const CLI::App& app, const Arguments& a, const Commands& c) {
  if (c.help->parsed()) return runHelp(app, *c.help);
  if (a.version) return kvtool::commandVersion();
  if (c.get->parsed()) return kvtool::commandGet(a.subdomain, a.key);
  if (c.set->parsed()) return kvtool::commandSet(a.subdomain, a.key, a.value);
  if (c.remove->parsed()) {
    return kvtool::commandDelete(a.subdomain, c.remove->count("KEY") > 0 ? &a.key : nullptr);
  }
  if (c.keys->parsed()) return kvtool::commandKeys(a.subdomain);
  if (c.list->parsed()) return kvtool::commandList();
  if (c.dump->parsed()) {
    return kvtool::commandDump(c.dump->count("SUBDOMAIN") > 0 ? &a.subdomain : nullptr);
  }
  if (c.import->parsed()) return kvtool::commandImport(a.path);
  if (c.features->parsed()) return kvtool::commandFeatures(a.subdomain);
  if (c.setFeature->parsed()) return kvtool::commandSetFeature(a.subdomain, a.featureID, a.status);
  if (c.verify->parsed()) return kvtool::commandVerify();
  return kvtool::reportError("no command given; run 'kvcache --help' for the list", kExitUsage);
}

// One line naming the problem and where to find help.
int reportUsage(const CLI::App& app, const CLI::Error& e) {
  std::string hint = "kvcache --help";
  std::string extra;
  for (const CLI::App* command : app.get_subcommands()) {
    if (command->get_name() != "help") hint = "kvcache help " + command->get_name();
    if (command->get_name() == "set") extra = " (a VALUE that begins with '-' follows '--')";
  }
  return kvtool::reportError(std::string(e.what()) + extra + "; run '" + hint + "' for usage",
                             kExitUsage);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    CLI::App app("kvcache: read and change the KVCache store of this machine", "kvcache");
    Arguments arguments;
    Commands commands;
    defineCommands(app, arguments, commands);
    try {
      app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
      return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
      return app.exit(e);
    } catch (const CLI::ParseError& e) {
      return reportUsage(app, e);
    }
    if (app.count("--root") > 0) {
      if (arguments.root.empty()) {
        return kvtool::reportError("--root needs a folder; run 'kvcache --help' for usage",
                                   kExitUsage);
      }
      ovu_set_common_files_dir(arguments.root.c_str());
    }
    kvtool::installLogSink(arguments.verbose);
    return runCommand(app, arguments, commands);
  } catch (const std::bad_alloc&) {
    return kvtool::reportError("out of memory", kExitFailure);
  } catch (const std::exception& e) {
    return kvtool::reportError(std::string("unexpected failure: ") + e.what(), kExitFailure);
  }
}
