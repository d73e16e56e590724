// Runs the real `quelt eval` over request lines, the way a script in another language
// would, and returns its answer lines.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/TestSupport.h"

namespace quelt::testing {

// Each line is sent as it stands; `status` gets the program's exit status.
inline std::vector<nlohmann::json> evalLines(const std::vector<std::string>& lines,
                                             int* status = nullptr) {
  TempDir dir;
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  writeFile(dir / "in", input);
  std::string command =
      std::string(QUELT_QUELT_BINARY) + " eval < " + dir / "in" + " > " + dir / "out";
  int rc = std::system(command.c_str());
  if (status) *status = rc;
  std::istringstream out(readFile(dir / "out"));
  std::vector<nlohmann::json> answers;
  for (std::string line; std::getline(out, line);) answers.push_back(nlohmann::json::parse(line));
  return answers;
}

inline std::vector<nlohmann::json> evalRequests(const std::vector<nlohmann::json>& requests) {
  std::vector<std::string> lines;
  for (const auto& r : requests) lines.push_back(r.dump());
  int status = -1;
  auto answers = evalLines(lines, &status);
  EXPECT_EQ(status, 0);
  return answers;
}

// A request and the whole answer line it must get.
struct EvalCase {
  nlohmann::json request;
  nlohmann::json answer;
};

// Sends every request in one run and compares each answer line.
inline void expectAnswers(const std::vector<EvalCase>& cases) {
  std::vector<nlohmann::json> requests;
  for (const EvalCase& c : cases) requests.push_back(c.request);
  auto answers = evalRequests(requests);
  ASSERT_EQ(answers.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(answers[i], cases[i].answer) << cases[i].request.dump();
  }
}

// The answer line of a request that succeeds with `value` and carries no defaults.
inline nlohmann::json ok(nlohmann::json value) {
  return nlohmann::json{{"ok", std::move(value)}};
}

}  // namespace quelt::testing
