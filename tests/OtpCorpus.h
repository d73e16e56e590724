// The notifications of the sign-in code corpus, for the tests that run the finder over them.
#pragma once

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace quelt::testing {

struct OtpMessage {
  std::string id, title, text;
};

// Every message of otp/messages.jsonl, in file order; none without a corpus.
inline std::vector<OtpMessage> otpCorpus() {
  std::vector<OtpMessage> out;
  if (!corpusDir()) return out;
  std::ifstream in(*corpusDir() + "/otp/messages.jsonl");
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    out.push_back({j["id"], j["title"], j["text"]});
  }
  return out;
}

}  // namespace quelt::testing
