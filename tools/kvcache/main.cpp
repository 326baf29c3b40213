// kvcache: the command line of the KVCache store.
//
//   kvcache [--root DIR] [--timeout SECONDS] [-v|--verbose] COMMAND [ARGS]
//
// Parses the command line with CLI11, applies the global options (the
// machine-wide folder, the lock wait, the log sink) and runs one command.
// Exit status: 0 success; 1 not found (KVC_STATUS_NOT_FOUND,
// KVC_STATUS_NO_STORE_FILE) or, for verify, a bad
// store file, or, for list, keys, features and dump, a store file that cannot
// be read (named on stderr); 2 the command line cannot be
// used; 3 any other failure, also output that could not be written.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "Commands.h"
#include "DumpImport.h"
#include "StoreLocation.h"
#include "ToolOutput.h"
#include "UsageErrors.h"
#include "Verify.h"
#include "Watch.h"
#include "api/KVCacheSessionInterface.h"

namespace {

using kvtool::kExitFailure;
using kvtool::kExitOk;
using kvtool::kExitUsage;

const char kFooter[] =
    "Exit status: 0 success; 1 not found (status 0x207 or 0x301), or, for verify,\n"
    "a bad store file, or, for list, keys, features and dump, a store file that\n"
    "cannot be read (named on stderr); 2 the command line cannot be used; 3 any\n"
    "other failure, also output that cannot be written.\n"
    "A value that begins with '-' follows a '--' argument:  kvcache set app k -- -1\n"
    "Run 'kvcache help COMMAND' for the details of a command.";

// A CLI11 validator returns its error message, and an empty string means the text is accepted.
const CLI::Validator kNonEmpty(
    [](std::string& text) { return text.empty() ? std::string("must not be empty") : ""; }, "",
    "NONEMPTY");

// A feature status as people write it: decimal digits with an optional
// '-', read as decimal.  Without this, "010" would be read as octal 8 and
// "0x10" as 16.
const CLI::Validator kDecimal(
    [](std::string& text) {
      // Index of the first digit: 1 after a '-', otherwise 0. The size test below refuses both ""
      // and "-", which have no digit at all. Only the form is checked here; the range is left to
      // the conversion to int32_t.
      const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
      if (text.size() == digits ||
          text.find_first_not_of("0123456789", digits) != std::string::npos)
        return "'" + text + "' is not a decimal integer";
      // Leading zeros go, so that the conversion never takes it for octal.
      const size_t first = std::min(text.find_first_not_of('0', digits), text.size() - 1);
      // "-007" has digits 1 and first 3, so two characters go and "-7" remains. For "000" the
      // search finds nothing, and the minimum with the last index gives 2, so one zero is kept and
      // the text does not become empty.
      text.erase(digits, first - digits);
      return std::string();
    },
    "", "DECIMAL");

// A number of seconds: finite and not negative.  "nan", "inf" and
// negative numbers are refused in plain words rather than taken for some
// bound (a NaN would otherwise pass every comparison as no limit).
const CLI::Validator kSeconds(
    [](std::string& text) {
      const char* start = text.c_str();
      char* end = nullptr;
      const double value = std::strtod(start, &end);
      // The end pointer must reach the end of the text, which refuses "5s" and "1 2". A number too
      // large for a double, such as "1e999", comes back infinite and fails the isfinite test.
      if (text.empty() || end != start + text.size() || !std::isfinite(value) || value < 0)
        return "'" + text + "' is not a number of seconds (0 or more)";
      return std::string();
    },
    "", "SECONDS");

// The parsed command line.
struct Arguments {
  std::string root;
  bool verbose = false;
  bool version = false;
  double timeout = 30;
  // These fields are shared: several commands bind their SUBDOMAIN or KEY to the same string,
  // which works because one command runs per call. An empty string does not tell whether an
  // argument was given; runCommand asks the option's count for that.
  std::string subdomain, key, value, path, featureID, file;
  std::vector<std::string> keys;
  bool fromStdin = false, stripNewline = false;
  bool json = false, null = false, sorted = false, replace = false, dryRun = false;
  int32_t status = 0;
  // The watch command has its own json and timeout fields, so its --timeout does not overwrite the
  // lock wait above.
  kvtool::WatchOptions watch;
};

// Pointers to the subcommands, which the CLI::App owns; they are valid as long as that object
// lives. defineCommands fills them all in before parsing.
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
  CLI::App* watch = nullptr;
  CLI::App* help = nullptr;
  // Call it only once every pointer is set, since defineCommands dereferences each result. A new
  // command must be added here too, or it gets no topic under "help" and its own call to
  // allow_extras is missed.
  std::vector<CLI::App*> all() const {
    return {get, set, remove, keys, list, dump, import, features, setFeature, verify, watch, help};
  }
};

// The name has no leading dash, so CLI11 treats it as a positional argument, and positionals are
// filled in the order they are added. The option keeps a reference to target, which must outlive
// the parse.
CLI::Option* addName(CLI::App* command, const char* name, std::string& target, const char* what) {
  return command->add_option(name, target, what)->required()->check(kNonEmpty);
}

// The two flags exclude each other, so the choice of format in runCommand does not have to deal
// with both being set.
void addListFormats(CLI::App* command, Arguments& a) {
  CLI::Option* null =
      command->add_flag("--null", a.null, "Each name raw, followed by a NUL byte, for scripts");
  command->add_flag("--json", a.json, "One JSON array of the names (see dump for their form)")
      ->excludes(null);
}

// Runs once, before the parse. The options keep references into a, so the parse writes straight
// into it and a must stay in place until then.
void defineCommands(CLI::App& app, Arguments& a, Commands& c) {
  app.add_option("--root", a.root,
                 "Use DIR in place of the machine-wide folder (or $KVCACHE_STORE_ROOT); the "
                 "store folder is DIR/Orlyn/KVCache")
      ->type_name("DIR");
  app.add_option("--timeout", a.timeout,
                 "Wait at most SECONDS in all for store files' locks, one bound for the whole "
                 "command (default 30; 0 waits without limit)")
      ->type_name("SECONDS")
      ->check(kSeconds);
  app.add_flag("-v,--verbose", a.verbose,
               "Write the library's log lines to stderr with their level");
  app.add_flag("--version", a.version, "Print the library's version banner and exit");
  // A subcommand copies this setting, and the one below, from its parent when it is created, so
  // both must come before the first add_subcommand.
  app.fallthrough();   // global options may also follow the command
  app.allow_extras();  // unknown words are reported by reportExtras
  app.footer(kFooter);

  c.get = app.add_subcommand("get", "Print the value of each KEY in SUBDOMAIN, then a newline");
  addName(c.get, "SUBDOMAIN", a.subdomain, "The subdomain");
  c.get->add_option("KEY", a.keys, "The keys; their values are printed in this order")
      ->required()
      ->check(kNonEmpty);
  c.get->add_flag("--json", a.json, "One JSON object {\"KEY\": VALUE, ...} (see dump)");
  c.get->footer(
      "Nothing is printed when any KEY cannot be read.\n"
      "Examples: kvcache get app color    kvcache get --json app color size");

  c.set = app.add_subcommand("set", "Set KEY in SUBDOMAIN to VALUE and commit");
  addName(c.set, "SUBDOMAIN", a.subdomain, "The subdomain (created when missing)");
  addName(c.set, "KEY", a.key, "The key");
  // Not marked as required, because --stdin or --file can take its place. CLI11 only rules out
  // those two together; runCommand counts the sources and refuses none or more than one.
  c.set->add_option("VALUE", a.value, "The value: any non-empty byte string without NUL bytes");
  CLI::Option* fromStdin =
      c.set->add_flag("--stdin", a.fromStdin, "Read the value from standard input, byte for byte");
  c.set->add_option("--file", a.file, "Read the value from the file PATH, byte for byte")
      ->type_name("PATH")
      ->check(kNonEmpty)
      ->excludes(fromStdin);
  c.set->add_flag("--strip-newline", a.stripNewline, "Drop one newline at the end of the value");
  c.set->footer(
      "A VALUE that begins with '-' follows '--'.\n"
      "Examples: kvcache set app color blue    kvcache set app offset -- -1\n"
      "          printf 'two\\nlines' | kvcache set app text --stdin");

  c.remove = app.add_subcommand(
      "delete", "Delete KEY of SUBDOMAIN, or the whole subdomain with its features, and commit");
  addName(c.remove, "SUBDOMAIN", a.subdomain, "The subdomain");
  // Left optional with care: runCommand deletes the whole subdomain when this option was not
  // given. The check for empty text stops a script's unset variable in quotes from being taken as
  // a key.
  c.remove->add_option("KEY", a.key, "The key; without it the whole subdomain goes")
      ->check(kNonEmpty);
  c.remove->footer("Examples: kvcache delete app color    kvcache delete app");

  c.keys =
      app.add_subcommand("keys", "Print the key ids of SUBDOMAIN, one per line, in document order");
  addName(c.keys, "SUBDOMAIN", a.subdomain, "The subdomain");
  addListFormats(c.keys, a);
  c.keys->footer(
      "Names are escaped (\\xHH, \\\\) unless --null or --json is given.\n"
      "Example: kvcache keys app");

  c.list = app.add_subcommand("list", "Print the subdomains, one per line, in sorted order");
  addListFormats(c.list, a);
  c.list->footer(
      "Names are escaped (\\xHH, \\\\) unless --null or --json is given.\n"
      "Example: kvcache list --null | xargs -0 -n1 kvcache keys");

  c.dump = app.add_subcommand(
      "dump", "Print the store (or SUBDOMAIN) as JSON: {\"subdomain\": {\"key\": value, ...}}");
  c.dump->add_option("SUBDOMAIN", a.subdomain, "Only this subdomain")->check(kNonEmpty);
  c.dump->add_flag("--sorted", a.sorted,
                   "Subdomains, keys and feature ids in byte-wise order, for diffs");
  c.dump->footer(
      "A value is a JSON string, or {\"base64\": \"...\"} when its bytes are not UTF-8;\n"
      "a name that is not UTF-8 is \"\\u0000base64:...\".  \"__radava__\" and\n"
      "\"__asn_prod_info__\" hold typed records as objects of their fields;\n"
      "\"__features__\" holds the subdomain's features as {\"id\": status}.\n"
      "An entry that cannot be read is named on stderr and left out (exit status 1).\n"
      "Example: kvcache dump --sorted > backup.json");

  c.import =
      app.add_subcommand("import", "Apply a dump (same JSON) in one session and commit once");
  c.import->add_option("FILE", a.path, "The dump file, or - for standard input")
      ->required()
      ->check(kNonEmpty);
  c.import->add_flag("--replace", a.replace,
                     "Make each subdomain of the file exactly as in the file: its other keys, "
                     "records and features go");
  c.import->add_flag("--dry-run", a.dryRun, "Print the changes, one per line; write nothing");
  c.import->footer(
      "The whole file is checked before the store is touched; without --replace keys\n"
      "not in the file stay.  Subdomains not in the file always stay.\n"
      "Example: kvcache --root /tmp/copy import --replace backup.json");

  c.features =
      app.add_subcommand("features", "Print the features of SUBDOMAIN as \"ID STATUS\" lines");
  addName(c.features, "SUBDOMAIN", a.subdomain, "The subdomain");
  c.features->footer("Example: kvcache features app");

  c.setFeature =
      app.add_subcommand("set-feature", "Set the status of feature ID of SUBDOMAIN and commit");
  addName(c.setFeature, "SUBDOMAIN", a.subdomain, "The subdomain");
  addName(c.setFeature, "ID", a.featureID, "The feature id");
  // This has to be transform and not check, because kDecimal rewrites the text and the conversion
  // must see the rewritten form.
  c.setFeature->add_option("STATUS", a.status, "The status, a 32-bit signed integer")
      ->required()
      ->transform(kDecimal);
  c.setFeature->footer("Example: kvcache set-feature app dark-mode 1");

  c.verify = app.add_subcommand(
      "verify", "Check every entry of the store folder; one line per entry; changes nothing");
  c.verify->footer(
      "Verdicts: ok, not a store file, empty, cannot be used (and what the next commit\n"
      "does with it), cannot be read, damaged (does not parse),\n"
      "bad meta node, unsigned, bad signature.  Exit status 1 when a store file is bad;\n"
      "entries that are not store files are listed but do not count.\n"
      "Example: kvcache verify");

  c.watch = app.add_subcommand(
      "watch", "Print one line per committed change of SUBDOMAIN (or of any subdomain)");
  // The target is a vector, so several names can follow. Without any it stays empty, which
  // commandWatch takes as every subdomain.
  c.watch->add_option("SUBDOMAIN", a.watch.subdomains, "Only these subdomains")->check(kNonEmpty);
  c.watch->add_flag("--json", a.watch.json,
                    "One JSON object per line with the subdomain's new content (see dump)");
  c.watch->add_flag("--once", a.watch.once, "Exit after the first changes");
  // Options are looked up in the subcommand first, so a --timeout after "watch" lands here and not
  // in the global option. When it is absent the field keeps its default of -1, no limit; kSeconds
  // refuses a negative number typed by the user.
  c.watch
      ->add_option("--timeout", a.watch.timeoutSeconds,
                   "Stop after SECONDS (after the command; before it, --timeout is the lock "
                   "wait)")
      ->type_name("SECONDS")
      ->check(kSeconds);
  c.watch->add_flag("--poll", a.watch.poll,
                    "Scan the store folder every 200 ms instead of waiting for events");
  c.watch->footer(
      "Lines: changed NAME values|features|records, deleted NAME.  Only committed\n"
      "changes are reported; a burst of commits gives one line per kind.  SIGINT and\n"
      "SIGTERM end it with exit status 0; --once exits 1 when --timeout ran out first.\n"
      "Examples: kvcache watch app    kvcache watch --once --timeout 60 app && reload");

  // "help COMMAND": each command has a namesake under "help" that only
  // names it, so that "help get" does not run get.
  c.help = app.add_subcommand("help", "Print the help of COMMAND (or of kvcache)");
  // Set before the topics are added, so that they copy it: an option after "help" is not handed up
  // to the main command.
  c.help->fallthrough(false);
  // The topics carry no arguments of their own, so "help get" does not fail for want of the
  // SUBDOMAIN that the real get requires.
  for (CLI::App* command : c.all()) {
    if (command != c.help) c.help->add_subcommand(command->get_name(), command->get_description());
  }
  c.help->add_subcommand("help", "This help");
  for (CLI::App* command : c.all()) command->allow_extras();
}

// Without a filter get_subcommands returns the parsed subcommands, here the topic typed; with a
// filter it looks through all that are defined. For "help get" the name is "get", the loop finds
// the real command, and the title becomes "kvcache get". With no topic, command stays at the main
// app.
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

// Runs after the root, the lock wait and the log sink are set, and returns the exit status. The
// order of the tests matters: help and --version come first because neither needs a command to
// work on, and the reserved names are refused before any command function is called.
int runCommand(const CLI::App& app, const Arguments& a, const Commands& c,
               const std::vector<std::string>& argv) {
  if (c.help->parsed()) return runHelp(app, *c.help);
  if (a.version) return kvtool::commandVersion();
  const CLI::App* command = kvtool::parsedCommand(app);
  if (command == nullptr) {
    return kvtool::reportError("no command given; run 'kvcache --help' for the list", kExitUsage);
  }
  // A command such as list has no SUBDOMAIN, and get_option_no_throw then gives null instead of
  // throwing. The count separates an optional SUBDOMAIN that was left out from one that was given.
  const CLI::Option* subdomainOption = command->get_option_no_throw("SUBDOMAIN");
  const bool namesSubdomain = subdomainOption != nullptr && subdomainOption->count() > 0;
  // The library refuses writes and deletions through a reserved id; the
  // tool refuses them before it opens a session.  Reads pass through and
  // report what the library reports.
  const bool changes = c.set->parsed() || c.remove->parsed() || c.setFeature->parsed();
  // import is not covered by this test, since its subdomains come from the dump file and not from
  // an argument.
  if (changes && namesSubdomain && kvtool::isReservedSubdomain(a.subdomain)) {
    return kvtool::reportReserved(a.subdomain);
  }
  // Used by keys and list only; get passes a.json on directly, and watch has its own flag.
  const auto format = a.null   ? kvtool::ListFormat::kNull
                      : a.json ? kvtool::ListFormat::kJson
                               : kvtool::ListFormat::kLines;
  if (c.get->parsed()) return kvtool::commandGet(a.subdomain, a.keys, a.json);
  if (c.set->parsed()) {
    // Each source adds 0 or 1. "set app k v --stdin" gives 2 and is refused, "set app k" gives 0.
    // VALUE is judged by its count and not by its text, so an empty VALUE still counts as given.
    const int sources = (c.set->count("VALUE") > 0) + a.fromStdin + (c.set->count("--file") > 0);
    if (sources != 1) {
      return kvtool::usageError(sources == 0
                                    ? "set needs a VALUE, --stdin or --file PATH"
                                    : "set takes only one of VALUE, --stdin and --file PATH",
                                command, argv);
    }
    kvtool::ValueSource source;
    // Only a source that was really given gets its pointer set. The pointers lead into a, which
    // outlives the call below.
    if (c.set->count("VALUE") > 0) source.argument = &a.value;
    source.fromStdin = a.fromStdin;
    if (c.set->count("--file") > 0) source.file = &a.file;
    source.stripNewline = a.stripNewline;
    std::string value;
    // The value is read completely before commandSet is called, so an input that cannot be read
    // ends the command without a change to the store.
    if (int code = kvtool::readValueSource(source, value)) return code;
    return kvtool::commandSet(a.subdomain, a.key, value);
  }
  if (c.remove->parsed()) {
    // A null key means the whole subdomain, so the choice rests on whether KEY was given and not
    // on a.key being empty.
    return kvtool::commandDelete(a.subdomain, c.remove->count("KEY") > 0 ? &a.key : nullptr);
  }
  if (c.keys->parsed()) return kvtool::commandKeys(a.subdomain, format);
  if (c.list->parsed()) return kvtool::commandList(format);
  if (c.dump->parsed()) {
    return kvtool::commandDump(namesSubdomain ? &a.subdomain : nullptr, a.sorted);
  }
  if (c.import->parsed()) return kvtool::commandImport(a.path, a.replace, a.dryRun);
  if (c.features->parsed()) return kvtool::commandFeatures(a.subdomain);
  if (c.setFeature->parsed()) return kvtool::commandSetFeature(a.subdomain, a.featureID, a.status);
  if (c.verify->parsed()) return kvtool::commandVerify();
  if (c.watch->parsed()) return kvtool::commandWatch(a.watch);
  // Reached by a command that was defined but has no branch above.
  return kvtool::reportError("no command given; run 'kvcache --help' for the list", kExitUsage);
}

// Parses, applies the global options, then runs the command. Everything up to the last line must
// be done before a command function is called, because those functions take the root and the lock
// wait from global settings and not from their arguments.
int run(int argc, char** argv) {
  CLI::App app("kvcache: read and change the KVCache store of this machine", "kvcache");
  Arguments arguments;
  Commands commands;
  defineCommands(app, arguments, commands);
  // The words after the program name, kept as typed for the error reports. With argc 0 both ends
  // are the same and the list is empty.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    // Fills arguments through the references the options hold. CLI11 also signals a request for
    // help by throwing, so a normal return means there is a command line to act on.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // The two help exceptions derive from ParseError, so their handlers must stand before it;
    // otherwise --help would be reported as a usage error. exit prints the help and returns 0.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return kvtool::usageError(e.what(), kvtool::parsedCommand(app), args);
  }
  // Since allow_extras lets unknown words through the parse, this is where they stop the run. It
  // comes before any global option takes effect.
  if (int code = kvtool::reportExtras(app, args)) return code;
  // The count tells --root "" from no --root at all. An empty folder is refused here rather than
  // silently falling back to the default one.
  if (app.count("--root") > 0) {
    if (arguments.root.empty()) {
      return kvtool::reportError("--root needs a folder; run 'kvcache --help' for usage",
                                 kExitUsage);
    }
    if (!kvtool::useRoot(arguments.root)) {
      return kvtool::reportError("--root " + kvtool::quoted(arguments.root) +
                                     ": the folder's path is too long for a store",
                                 kExitUsage);
    }
  }
  // Seconds to the library's milliseconds; beyond its range is no limit.
  // A bound below a millisecond is one millisecond, never "no limit".
  const double milliseconds = arguments.timeout * 1000.0;
  uint32_t bound = 0;
  // The range is tested before the cast, because converting a double that does not fit into
  // uint32_t is undefined. 30 seconds give 30000; 0.0004 seconds would truncate to 0, which means
  // no limit, and are raised to 1; 5000000 seconds exceed the range and leave bound at 0.
  if (milliseconds > 0 && milliseconds < 4294967295.0) {
    bound = std::max<uint32_t>(1, static_cast<uint32_t>(milliseconds));
  }
  KVCacheSetLockTimeout(bound);
  kvtool::installLogSink(arguments.verbose);
  return runCommand(app, arguments, commands, args);
}

}  // namespace

// Turns exceptions into exit statuses, so that a failure ends with a message and not with a call
// to terminate. bad_alloc derives from std::exception and therefore has to be caught first.
int main(int argc, char** argv) {
  int code = kExitFailure;
  try {
    code = run(argc, argv);
  } catch (const std::bad_alloc&) {
    code = kvtool::reportError("out of memory", kExitFailure);
  } catch (const std::exception& e) {
    code = kvtool::reportError(std::string("unexpected failure: ") + e.what(), kExitFailure);
  }
  // Every path that gets here passes through finishOutput, also help and failed commands, so that
  // output which could not be written can still change the exit status.
  return kvtool::finishOutput(code);
}
