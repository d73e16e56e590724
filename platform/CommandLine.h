// Command lines read by GLib's option parser, so that --help and mistakes look as they do
// in other desktop programs ("Unknown option --x", "Missing argument for --to").
// Values reach the callbacks as the bytes given: file names and texts need not be UTF-8.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Usage.h"

namespace quelt::platform::commandLine {

// An option whose value goes to `callback`, in command-line order.
[[nodiscard]] GOptionEntry valued(const char* name, GOptionArgFunc callback,
                                  const char* description, const char* valueName);
// An option without value whose presence goes to `callback` (value nullptr).
[[nodiscard]] GOptionEntry flag(const char* name, GOptionArgFunc callback, const char* description);
// The words that are not options, each to `callback` in order with the options around it.
[[nodiscard]] GOptionEntry words(GOptionArgFunc callback);

struct Help {
  const char* program;     // the name --help shows
  const char* parameters;  // after "[OPTION…]" in the usage line, or nullptr
  const char* summary;     // the lines before the options, or nullptr
  const char* footer;      // the lines after them, or nullptr
  // Options end at the first word, as for a program whose commands read their own.
  bool optionsBeforeWordsOnly = false;
  // --version prints versionLine(program) and exits 0; a program's commands leave it out.
  bool version = true;
};

// Parses argv; every callback gets `data`. --help (-h) prints the help and exits 0, and so
// does --version.
// Answers the mistake to report, or nothing; `rest` gets the words that are not options
// when no entry takes them.
[[nodiscard]] std::optional<std::string> parse(int argc, char** argv,
                                               const std::vector<GOptionEntry>& entries, void* data,
                                               const Help& help,
                                               std::vector<std::string>* rest = nullptr);

// Fails a callback with `message`.
gboolean fail(GError** error, const std::string& message);

}  // namespace quelt::platform::commandLine
