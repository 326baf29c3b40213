// Usage errors of the kvcache command line.
#include "UsageErrors.h"

#include <algorithm>

#include "ToolOutput.h"

namespace kvtool {
namespace {

std::string helpHint(const CLI::App* command) {
  if (command == nullptr || command->get_name() == "help") return "kvcache --help";
  return "kvcache help " + command->get_name();
}

// For set: the hint about '--' when an argument after the command begins
// with '-' and is none of set's own options.
std::string dashHint(const CLI::App* command, const std::vector<std::string>& argv) {
  if (command == nullptr || command->get_name() != "set") return "";
  bool afterCommand = false;
  for (const std::string& arg : argv) {
    if (!afterCommand) {
      afterCommand = arg == "set";
      continue;
    }
    if (arg == "--") return "";
    if (arg.size() < 2 || arg[0] != '-') continue;
    const std::string name = arg.substr(0, arg.find('='));
    if (name == "--stdin" || name == "--file" || name == "--strip-newline" || name == "--root" ||
        name == "--timeout" || name == "-h" || name == "--help") {
      continue;
    }
    return " (a VALUE that begins with '-' follows '--': kvcache set SUBDOMAIN KEY -- " + arg + ")";
  }
  return "";
}

// Edits (insert, delete, replace, swap of neighbours) that turn a into b.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The command of app whose name is nearest to word.
std::string nearestCommand(const CLI::App& app, const std::string& word) {
  std::string best;
  size_t bestDistance = 0;
  for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
    const size_t distance = editDistance(word, command->get_name());
    if (best.empty() || distance < bestDistance) {
      best = command->get_name();
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

// The command named on the command line, or null.
const CLI::App* parsedCommand(const CLI::App& app) {
  const auto parsed = app.get_subcommands();
  return parsed.empty() ? nullptr : parsed.front();
}

int usageError(const std::string& text, const CLI::App* command,
               const std::vector<std::string>& argv) {
  return reportError(text + dashHint(command, argv) + "; run '" + helpHint(command) + "' for usage",
                     kExitUsage);
}

// Arguments that no command or option took: an unknown command, an unknown
// option or one argument too many.  0 when there are none.
int reportExtras(const CLI::App& app, const std::vector<std::string>& argv) {
  const CLI::App* command = parsedCommand(app);
  std::vector<std::string> extras = app.remaining(true);
  // CLI11 keeps the "--" that ends the options among the extras.
  extras.erase(std::remove(extras.begin(), extras.end(), "--"), extras.end());
  if (extras.empty()) return kExitOk;
  const std::string& first = extras.front();
  const bool helpTopic = command != nullptr && command->get_name() == "help";
  if ((command == nullptr || helpTopic) && !first.empty() && first[0] != '-') {
    return reportError("unknown command " + quoted(first) + "; did you mean '" +
                           nearestCommand(app, first) + "'? Run 'kvcache --help' for the list",
                       kExitUsage);
  }
  // After "--" every argument is a plain argument.
  const auto end = std::find(argv.begin(), argv.end(), "--");
  const bool option = std::find(argv.begin(), end, first) != end;
  if (option && first.size() > 1 && first[0] == '-') {
    return usageError("unknown option " + quoted(first), command, argv);
  }
  return usageError("unexpected argument " + quoted(first), command, argv);
}

}  // namespace kvtool
