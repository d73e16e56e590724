// `quelt eval` reads whatever a script writes to it: any bytes, line breaks included. The
// bytes go through the loop `quelt eval` runs; every line must get exactly one answer line
// of valid UTF-8 JSON, {"ok": …} or {"error": text}, and no answer may come from a failure
// that no handler reports on purpose.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/quelt/Eval.h"

namespace {

using quelt::eval::Json;

// Functions that read, write or remove files at a path the request names (an absolute
// path or a file URL), or that post to the session bus. Fuzzed requests would name any
// path the user may write, so these answer with an error here instead of running. A new
// function that touches a path it is given belongs in this list.
constexpr std::string_view outsideEffects[] = {
    "DeviceSnapshot.read", "DeviceSnapshot.write", "ShareFailure.record",
    "ShareFailure.take",   "Handoff.post",
};

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// A folder of the process's own, made before the first input runs and removed at exit:
// the home, data, configuration, cache and runtime folders point into it, so that files
// found through the environment stay inside it. (The working folder stays: crash files
// are written there, and folders named on the command line are read from there.) With no
// session bus address and no bus in the runtime folder, nothing reaches the bus.
void confine() {
  static std::string folder =
      (std::filesystem::temp_directory_path() / "quelt-fuzz-eval-XXXXXX").string();
  if (!mkdtemp(folder.data())) fail("cannot make a temporary folder", folder);
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                           "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    setenv(name, folder.c_str(), 1);
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
}

// The eval table with the functions of outsideEffects answering an error.
const quelt::eval::Table& confinedTable() {
  static const quelt::eval::Table table = [] {
    confine();
    quelt::eval::Table t = quelt::eval::table();
    for (std::string_view fn : outsideEffects) {
      // A renamed function would otherwise run under its new name.
      if (!t.find(fn)) fail("not in the eval table", fn);
      t.add(std::string(fn), [](const Json&, quelt::eval::Context&) -> Json {
        throw quelt::eval::Failure{"not run by the fuzz target"};
      });
    }
    return t;
  }();
  return table;
}

void checkAnswer(std::string_view line) {
  Json answer;
  try {
    answer = Json::parse(line);
  } catch (const Json::parse_error&) {
    fail("an answer is not valid UTF-8 JSON", line);
  }
  if (!answer.is_object()) fail("an answer is not an object", line);
  bool ok = answer.contains("ok") && answer.size() == (answer.contains("defaults") ? 2u : 1u);
  bool error = answer.size() == 1 && answer.contains("error") && answer["error"].is_string();
  if (!ok && !error) fail("an answer is neither {\"ok\": …} nor {\"error\": text}", line);
  if (error && answer["error"].get<std::string>().starts_with(quelt::eval::unexpectedFailure)) {
    fail("a request failed unexpectedly", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quelt::eval::Table& table = confinedTable();
  std::string input(reinterpret_cast<const char*>(data), size);
  std::istringstream in(input);
  std::ostringstream out;
  quelt::eval::run(table, in, out);

  // The lines std::getline reads: one per line break, and the bytes after the last.
  auto lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n'));
  if (!input.empty() && input.back() != '\n') ++lines;

  const std::string answers = out.str();
  if (!answers.empty() && answers.back() != '\n') fail("the last answer is not a line", answers);
  std::size_t answered = 0;
  for (std::string_view rest = answers; !rest.empty(); ++answered) {
    std::size_t end = rest.find('\n');
    checkAnswer(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  if (answered != lines) fail("not one answer per line", answers);
  return 0;
}
