/*
 * Turns one line of JSON into one line of JSON by calling a named handler. `run` passes each input
 * line to `answer`, which checks nesting, parses, finds the handler in the table and calls it with
 * the arguments and a defaults store made for that request. The table is filled once, on the first
 * call of `table()`, from function pointers that `Registration` objects put into a shared list, so
 * they must all be constructed before then. Handlers read their arguments through the `arg…`
 * functions, which throw `Failure`; `answer` turns that and the standard exceptions into error
 * answers.
 */
#include "tools/quelt/Eval.h"

#include <glib.h>

#include <exception>
#include <istream>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "QueltShared/base/Json.h"

namespace quelt::eval {
namespace {

// The length comes from GLib rather than from a terminating zero, so zero bytes survive: "AAE="
// gives the two bytes 00 01. GLib allocates the buffer, hence `g_free` after the copy.
std::string base64Decode(const std::string& text) {
  gsize length = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return out;
}

std::string base64Encode(const platform::Bytes& bytes) {
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

// Answers are written with invalid UTF-8 replaced by U+FFFD: a message may quote the
// bytes of the request line, and a handler may answer with bytes it was given.
std::string answerText(const Json& answer) {
  // An indent of -1 writes no line breaks, and those inside texts are escaped, so the answer stays
  // on one line. With dump's default error handler, invalid UTF-8 would throw here instead.
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string errorAnswer(const std::string& message) {
  return answerText(Json{{"error", message}});
}

}  // namespace

// Adding a name a second time replaces the earlier handler without a report.
void Table::add(std::string fn, Handler handler) {
  handlers_[std::move(fn)] = std::move(handler);
}

// The map's transparent comparison lets a view be looked up without building a string. The pointer
// stays valid as long as the entry is in the table.
const Handler* Table::find(std::string_view fn) const {
  auto it = handlers_.find(fn);
  return it == handlers_.end() ? nullptr : &it->second;
}

namespace {

// The list is a local static because registrations run during static initialization, whose order
// across source files is unspecified; this way it is constructed by whichever registration comes
// first.
std::vector<void (*)(Table&)>& registrations() {
  static std::vector<void (*)(Table&)> all;
  return all;
}

}  // namespace

Registration::Registration(void (*add)(Table&)) {
  registrations().push_back(add);
}

const Table& table() {
  // Built once and then constant: a registration constructed after this point would have no
  // effect.
  static const Table t = [] {
    Table t;
    // The order here follows static initialization across files, so function names must differ
    // between families for the result not to depend on it.
    for (auto add : registrations()) add(t);
    return t;
  }();
  return t;
}

std::string answer(const Table& table, std::string_view line) {
  if (json::nestedDeeperThan(line, maxDepth)) {
    return errorAnswer("the request is nested deeper than " + std::to_string(maxDepth) + " levels");
  }
  // The handlers go from narrow to wide: a parse error is also a `Json::exception`, and that is
  // also a `std::exception`. `Failure` derives from neither and needs its own.
  try {
    Json request = Json::parse(line.begin(), line.end());
    if (!request.is_object()) return errorAnswer("the request is not a JSON object");
    auto fn = request.find("fn");
    if (fn == request.end() || !fn->is_string()) {
      return errorAnswer("the request has no \"fn\" text");
    }
    const Handler* handler = table.find(fn->get<std::string>());
    if (!handler) return errorAnswer("unknown function " + fn->get<std::string>());

    // A new store per request keeps one line's changes from reaching the next. Handlers get it
    // even when the request has no "defaults"; it is then empty at the start and left out of the
    // answer.
    platform::MemoryDefaults defaults;
    bool withDefaults = request.contains("defaults");
    if (withDefaults) {
      const Json& given = request["defaults"];
      if (!given.is_object()) return errorAnswer("\"defaults\" is not an object");
      for (auto it = given.begin(); it != given.end(); ++it) {
        defaults.set(it.key(), valueFromJson(it.value()));
      }
    }
    // Without "args" this is null, which `arg` reports as "missing argument 1" to a handler that
    // reads one; handlers without arguments don't notice.
    Json args = request.value("args", Json());
    Context context{request, defaults};
    Json out = Json{{"ok", (*handler)(args, context)}};
    // The store is written out after the handler has run, so it shows what the handler saved.
    if (withDefaults) {
      Json store = Json::object();
      for (const auto& [key, value] : defaults.all()) store[key] = valueToJson(value);
      out["defaults"] = std::move(store);
    }
    return answerText(out);
  } catch (const Failure& f) {
    return errorAnswer(f.message);
  } catch (const Json::parse_error& e) {
    return errorAnswer(std::string("malformed request: ") + e.what());
  } catch (const Json::exception& e) {
    return errorAnswer(std::string("wrong arguments: ") + e.what());
  } catch (const std::exception& e) {
    // Not a failure a handler means to report; answered all the same, so that one line
    // cannot end the loop.
    return errorAnswer(std::string(unexpectedFailure) + e.what());
  }
}

void run(const Table& table, std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    // Accepts input with CRLF line ends. An empty line is still answered, as a malformed request,
    // so answers stay paired with lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << answer(table, line) << '\n';
    // A caller that waits for each answer before sending its next line would hang if the answer
    // stayed in the buffer.
    out.flush();
  }
}

// The index counts from 0 and the message from 1: reading index 1 of ["a"] says "missing argument
// 2". An explicit null counts as present. The result refers into `args` and must not outlive it.
const Json& arg(const Json& args, std::size_t i) {
  if (!args.is_array() || i >= args.size()) {
    throw Failure{"missing argument " + std::to_string(i + 1)};
  }
  return args[i];
}

std::string argString(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  if (!a.is_string()) throw Failure{"argument " + std::to_string(i + 1) + " is not a text"};
  return a.get<std::string>();
}

// Null means no value, but a left-out argument is still an error, because `arg` throws before the
// null test. The other optional readers work the same way.
std::optional<std::string> argOptionalString(const Json& args, std::size_t i) {
  if (arg(args, i).is_null()) return std::nullopt;
  return argString(args, i);
}

// The unsigned test has to come first, since `is_number_integer` is also true for unsigned values
// and the conversion would wrap. 9223372036854775807 passes, 9223372036854775808 is refused, and
// 1500.0 is not an integer.
std::int64_t argInt64(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  if (a.is_number_unsigned() &&
      a.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw Failure{"argument " + std::to_string(i + 1) + " does not fit in 64 bits"};
  }
  if (!a.is_number_integer()) {
    throw Failure{"argument " + std::to_string(i + 1) + " is not an integer"};
  }
  return a.get<std::int64_t>();
}

std::optional<std::int64_t> argOptionalInt64(const Json& args, std::size_t i) {
  if (arg(args, i).is_null()) return std::nullopt;
  return argInt64(args, i);
}

double argDouble(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  if (!a.is_number()) throw Failure{"argument " + std::to_string(i + 1) + " is not a number"};
  return a.get<double>();
}

std::optional<double> argOptionalDouble(const Json& args, std::size_t i) {
  if (arg(args, i).is_null()) return std::nullopt;
  return argDouble(args, i);
}

// An empty list is fine and gives an empty vector; a single element that is not a text refuses the
// whole argument.
std::vector<std::string> argStrings(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  const std::string where = "argument " + std::to_string(i + 1);
  if (!a.is_array()) throw Failure{where + " is not a list"};
  std::vector<std::string> out;
  for (const Json& e : a) {
    if (!e.is_string()) throw Failure{where + " holds something other than texts"};
    out.push_back(e.get<std::string>());
  }
  return out;
}

Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

Json bytesJson(std::string_view bytes) {
  return valueToJson(platform::Value(platform::Bytes(bytes.begin(), bytes.end())));
}

bool argBool(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  if (!a.is_boolean()) throw Failure{"argument " + std::to_string(i + 1) + " is not a Boolean"};
  return a.get<bool>();
}

// Other members beside "$data" are ignored here. An object without a "$data" text falls through to
// `argString` and is refused as not a text.
std::string argBytes(const Json& args, std::size_t i) {
  const Json& a = arg(args, i);
  if (a.is_object() && a.contains("$data") && a["$data"].is_string()) {
    return base64Decode(a["$data"].get<std::string>());
  }
  return argString(args, i);
}

std::optional<platform::Url> argFileUrl(const Json& args, std::size_t i, bool isDirectory) {
  if (arg(args, i).is_null()) return std::nullopt;
  std::string text = argString(args, i);
  // `isDirectory` matters for a plain path only; a URL text is parsed as it stands. The empty test
  // guards `front()`, and an empty text goes on to the URL parser.
  if (!text.empty() && text.front() == '/') return platform::Url::fileURL(text, isDirectory);
  auto url = platform::Url::parse(text);
  if (!url || !url->isFileURL()) {
    throw Failure{"argument " + std::to_string(i + 1) +
                  " is neither an absolute path nor a file URL"};
  }
  return url;
}

// Recurses through lists and objects, so a null at any depth, as in [1, null], refuses the whole
// value.
platform::Value valueFromJson(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw Failure{"a stored integer does not fit in 64 bits"};
    }
    return static_cast<std::int64_t>(u);
  }
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_float()) return j.get<double>();
  if (j.is_array()) {
    platform::Array a;
    for (const Json& e : j) a.push_back(valueFromJson(e));
    return a;
  }
  if (j.is_object()) {
    // Only an object whose single member is a "$data" text stands for bytes; with a second member
    // beside it, it is stored as a dictionary.
    if (j.size() == 1 && j.contains("$data") && j["$data"].is_string()) {
      std::string bytes = base64Decode(j["$data"].get<std::string>());
      return platform::Bytes(bytes.begin(), bytes.end());
    }
    platform::Dictionary d;
    for (auto it = j.begin(); it != j.end(); ++it) d[it.key()] = valueFromJson(it.value());
    return d;
  }
  throw Failure{"null cannot be stored in the defaults"};
}

Json valueToJson(const platform::Value& value) {
  // The lambda is instantiated for each type the variant can hold, and `if constexpr` compiles
  // just the fitting branch. Lists and dictionaries recurse, so bytes nested inside them also get
  // the "$data" form.
  return std::visit(
      [](const auto& x) -> Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, platform::Bytes>) {
          return Json{{"$data", base64Encode(x)}};
        } else if constexpr (std::is_same_v<T, platform::Array>) {
          Json a = Json::array();
          for (const auto& e : x) a.push_back(valueToJson(e));
          return a;
        } else if constexpr (std::is_same_v<T, platform::Dictionary>) {
          Json o = Json::object();
          for (const auto& [k, v] : x) o[k] = valueToJson(v);
          return o;
        } else {
          return Json(x);
        }
      },
      value.v);
}

}  // namespace quelt::eval
