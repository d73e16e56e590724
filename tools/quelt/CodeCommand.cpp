// `quelt code [--title T] [TEXT | -]`: the sign-in code of a notification.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "QueltShared/codes/OneTimeCode.h"
#include "tools/quelt/Command.h"

namespace quelt::tool {
namespace {

int usageError(const std::string& message) {
  std::cerr << "quelt code: " << message << "\nusage: quelt code [--title TITLE] [TEXT | -]\n";
  return 2;
}

// Prints the code and answers 0, or prints nothing and answers 1.
int runCode(const std::vector<std::string>& args) {
  std::string title;
  std::optional<std::string> text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--title") {
      if (i + 1 >= args.size()) return usageError("--title needs a value");
      title = args[++i];
    } else if (a.rfind("--title=", 0) == 0) {
      title = a.substr(8);
    } else if (a == "--") {
      if (i + 2 != args.size() || text) return usageError("one text at most");
      text = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return usageError("unknown option " + a);
    } else {
      if (text) return usageError("one text at most");
      text = a == "-" ? readStandardInput() : a;
    }
  }
  const std::optional<std::string> code = OneTimeCode::find(title, text.value_or(""));
  if (!code) return 1;
  std::cout << *code << "\n";
  return 0;
}

const Command command("code",
                      "print the sign-in code of a notification ([--title TITLE] [TEXT | -]); "
                      "exit 1 with no output when there is none",
                      runCode);

}  // namespace
}  // namespace quelt::tool
