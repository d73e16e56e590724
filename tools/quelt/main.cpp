// `quelt`: scripting access to the shared library.
#include <cstring>
#include <iostream>
#include <string>

#include "tools/quelt/Eval.h"

namespace {

constexpr const char* usage =
    "usage: quelt COMMAND\n"
    "\n"
    "commands:\n"
    "  eval    answer JSON requests, one per line on standard input, with one JSON\n"
    "          answer per line on standard output: {\"fn\": \"Handoff.size\", \"args\": [1500]}\n"
    "  help    show this text\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << usage;
    return 2;
  }
  std::string command = argv[1];
  if (command == "help" || command == "--help" || command == "-h") {
    std::cout << usage;
    return 0;
  }
  if (command == "eval") {
    if (argc > 2) {
      std::cerr << "quelt eval: takes no arguments; requests come on standard input\n";
      return 2;
    }
    std::ios::sync_with_stdio(false);
    quelt::eval::run(quelt::eval::table(), std::cin, std::cout);
    return 0;
  }
  std::cerr << "quelt: unknown command " << command << "\n" << usage;
  return 2;
}
