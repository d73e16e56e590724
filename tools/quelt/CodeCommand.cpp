// `quelt code [--title T] [TEXT | -]`: the sign-in code of a notification.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "QueltShared/codes/OneTimeCode.h"
#include "platform/CommandLine.h"
#include "tools/quelt/Command.h"

namespace quelt::tool {
namespace {

constexpr const char* summary =
    "print the sign-in code of a notification ([--title TITLE] [TEXT | -]); exit 1 with no "
    "output when there is none";

// Option callback: data is the address of runCode's title string, handed through parseArguments.
// The value is copied into it, so a later call replaces an earlier title.
gboolean takeTitle(const gchar*, const gchar* value, gpointer data, GError**) {
  *static_cast<std::string*>(data) = value;
  return TRUE;
}

// Prints the code and answers 0, or prints nothing and answers 1.
int runCode(const std::vector<std::string>& args) {
  std::string title;
  std::vector<std::string> words;
  if (!parseArguments(
          "code", args,
          {platform::commandLine::valued("title", takeTitle, "The notification's title", "TITLE")},
          &title, "[TEXT | -]", summary, words)) {
    // Status 2 keeps a command line that was not accepted apart from 1, which means that no code
    // was found.
    return 2;
  }
  if (words.size() > 1) {
    std::cerr << platform::commandLine::usageMessage("quelt code", "one text at most");
    return 2;
  }
  std::string text;
  // Without a word the text stays empty and the title alone can yield a code; standard input is
  // read for "-" and not otherwise.
  if (!words.empty()) text = words.front() == "-" ? readStandardInput() : words.front();
  const std::optional<std::string> code = OneTimeCode::find(title, text);
  if (!code) return 1;
  std::cout << *code << "\n";
  return 0;
}

const Command command("code", summary, runCode);

}  // namespace
}  // namespace quelt::tool
