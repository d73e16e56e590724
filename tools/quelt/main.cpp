// `quelt`: scripting access to the shared library.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/quelt/Command.h"
#include "tools/quelt/Eval.h"

namespace quelt::tool {
namespace {

std::vector<const Command*>& registry() {
  static std::vector<const Command*> all;
  return all;
}

int runEval(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::cerr << "quelt eval: takes no arguments; requests come on standard input\n";
    return 2;
  }
  std::ios::sync_with_stdio(false);
  eval::run(eval::table(), std::cin, std::cout);
  return 0;
}

const Command evalCommand("eval",
                          "answer JSON requests, one per line on standard input, with one JSON "
                          "answer per line: {\"fn\": \"Handoff.size\", \"args\": [1500]}",
                          runEval);

void usage(std::ostream& out) {
  out << "usage: quelt COMMAND [ARGUMENTS]\n\ncommands:\n";
  for (const Command* c : commands()) out << "  " << c->name << "\n      " << c->summary << "\n";
  out << "  help\n      show this text\n";
}

}  // namespace

Command::Command(const char* name, const char* summary,
                 int (*run)(const std::vector<std::string>& args))
    : name(name), summary(summary), run(run) {
  registry().push_back(this);
}

std::vector<const Command*> commands() {
  std::vector<const Command*> all = registry();
  std::sort(all.begin(), all.end(),
            [](const Command* a, const Command* b) { return std::strcmp(a->name, b->name) < 0; });
  return all;
}

std::string readStandardInput() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

}  // namespace quelt::tool

int main(int argc, char** argv) {
  using namespace quelt::tool;
  if (argc < 2) {
    usage(std::cerr);
    return 2;
  }
  std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    usage(std::cout);
    return 0;
  }
  for (const Command* c : commands()) {
    if (name == c->name) return c->run(std::vector<std::string>(argv + 2, argv + argc));
  }
  std::cerr << "quelt: unknown command " << name << "\n";
  usage(std::cerr);
  return 2;
}
