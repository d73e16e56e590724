// `quelt eval`: the library's functions by name, one JSON request per line on standard
// input, one JSON answer per line on standard output, in order, flushed after each.
//
//   {"fn": "Handoff.size", "args": [1500]}   ->   {"ok": "1.5 kB"}
//
// A line that cannot be answered (unknown function, malformed JSON, nesting deeper than
// maxDepth, wrong arguments) gets {"error": "…"} and the loop goes on. Requests that
// carry "defaults" run against an in-memory store built from it, and the answer carries
// the store afterwards.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/Defaults.h"
#include "platform/Url.h"

namespace quelt::eval {

using Json = nlohmann::json;

// What a handler may use besides its arguments.
struct Context {
  const Json& request;  // the whole request line
  platform::MemoryDefaults& defaults;
};

// Returns the value answered under "ok"; throws Failure (or a JSON type error) to
// answer with an error.
using Handler = std::function<Json(const Json& args, Context& context)>;

struct Failure {
  std::string message;
};

class Table {
 public:
  void add(std::string fn, Handler handler);
  [[nodiscard]] const Handler* find(std::string_view fn) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// Every function `quelt eval` knows.
[[nodiscard]] const Table& table();

// Each family of functions registers itself from its own file:
//   static const quelt::eval::Registration registration(addLinks);
// The table is built from every registration on first use.
struct Registration {
  explicit Registration(void (*add)(Table&));
};

// Lines nested deeper than this (brackets and braces, counted outside strings) are
// refused before they are parsed: copying and writing a JSON value take one level of
// the call stack per level of nesting, and a request needs only a few levels.
inline constexpr std::size_t maxDepth = 256;

// How the error answer begins when a request failed in a way no handler reports on
// purpose: a fault of the program, not of the request.
inline constexpr std::string_view unexpectedFailure = "unexpected failure: ";

// The answer line to one request line (without the line break): always one line of
// valid UTF-8 JSON, whatever bytes the request line holds; a request that fails is
// answered, not thrown.
[[nodiscard]] std::string answer(const Table& table, std::string_view line);
// Answers every line of `in` on `out` until end of input.
void run(const Table& table, std::istream& in, std::ostream& out);

// Argument readers: the i-th argument as the named type, or Failure.
const Json& arg(const Json& args, std::size_t i);
std::string argString(const Json& args, std::size_t i);
std::optional<std::string> argOptionalString(const Json& args, std::size_t i);
std::int64_t argInt64(const Json& args, std::size_t i);
std::optional<std::int64_t> argOptionalInt64(const Json& args, std::size_t i);
// Any JSON number.
double argDouble(const Json& args, std::size_t i);
std::optional<double> argOptionalDouble(const Json& args, std::size_t i);
// A list of texts.
std::vector<std::string> argStrings(const Json& args, std::size_t i);
bool argBool(const Json& args, std::size_t i);
// A text, or {"$data": base64} read as its bytes.
std::string argBytes(const Json& args, std::size_t i);
// A folder or file: an absolute path or a file URL text; null gives nullopt.
std::optional<platform::Url> argFileUrl(const Json& args, std::size_t i, bool isDirectory);

// An optional text as a text or null.
Json optionalText(const std::optional<std::string>& text);
// Bytes as {"$data": base64}.
Json bytesJson(std::string_view bytes);

// Typed values of the defaults store, to and from their JSON form.
platform::Value valueFromJson(const Json& json);
Json valueToJson(const platform::Value& value);

}  // namespace quelt::eval
