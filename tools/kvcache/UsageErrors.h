// Usage errors of the kvcache command line: one line on stderr that says
// what is wrong and which help to read, exit status 2.
//   kvcache: unknown command 'lsit'; did you mean 'list'? Run 'kvcache --help' for the list
//   kvcache: unknown option '-x' (a VALUE that begins with '-' follows '--': ...); run ...
// The hint about '--' comes only for set, and only when an argument after
// it begins with '-' and is none of its options.
#ifndef KVCACHE_TOOLS_USAGEERRORS_H
#define KVCACHE_TOOLS_USAGEERRORS_H

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace kvtool {

// The command named on the command line, or null.
const CLI::App* parsedCommand(const CLI::App& app);

// Reports "kvcache: TEXT[ hint]; run 'HELP' for usage" for command (null:
// the tool as a whole) and returns kExitUsage.  argv: the arguments
// without the program name.
int usageError(const std::string& text, const CLI::App* command,
               const std::vector<std::string>& argv);

// Arguments that no command or option took (app allows extras): an unknown
// command, an unknown option or an argument too many.  0 when there are
// none, otherwise the reported exit status.
int reportExtras(const CLI::App& app, const std::vector<std::string>& argv);

}  // namespace kvtool

#endif  // KVCACHE_TOOLS_USAGEERRORS_H
