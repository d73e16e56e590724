/*
 * Keeps failure records as JSON files, one per record, in a folder the caller passes in. record
 * builds the trace, encodes the record and writes it; take reads the records back, removes their
 * files and returns them oldest first. encode and decode must agree on the same four keys, and
 * take keeps only records whose v is 1.
 */
#include "QueltShared/ShareFailure.h"

#include <algorithm>

#include "QueltShared/Handoff.h"
#include "QueltShared/Json.h"
#include "platform/Files.h"
#include "platform/Uuid.h"

namespace quelt {
namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
  // The size test must come first: with a shorter s the unsigned subtraction would wrap and substr
  // would throw.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Foundation's path extension: the text after the last "." unless that dot starts the
// name, so ".json" has none and counts toward the limit without being taken.
bool hasJsonExtension(std::string_view name) {
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "json";
}

}  // namespace

ShareFailure::ShareFailure(std::int64_t at, std::string code, std::string trace)
    : at(at), code(std::move(code)), trace(std::move(trace)) {}

std::optional<platform::Url> ShareFailure::directory(std::string_view environment) {
  return Handoff::failures(environment);
}

std::string ShareFailure::traceOf(const platform::Error* error, std::string_view file,
                                  std::int64_t line, std::string_view function) {
  std::string_view component = file;
  std::string_view rest = file;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (!rest.empty()) {
    auto slash = rest.rfind('/');
    // Trailing slashes are already gone, so "a/b.cpp/" gives "b.cpp". A path of slashes alone
    // leaves rest empty and keeps the whole text as the component.
    component = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  }
  std::string out;
  // With an error of type E, domain D and code 4, the result reads "E(D,4) | b.cpp:12 send";
  // without one it starts at "b.cpp".
  if (error) {
    out += error->type;
    out += '(';
    out += error->domain;
    out += ',';
    out += std::to_string(error->code);
    out += ") | ";
  }
  out += component;
  out += ':';
  out += std::to_string(line);
  out += ' ';
  out += function;
  return out;
}

void ShareFailure::record(const std::optional<platform::Url>& folder, std::int64_t at,
                          std::string_view code, const platform::Error* error,
                          std::string_view file, std::int64_t line, std::string_view function) {
  if (!folder) return;
  std::string path = folder->path();
  (void)platform::files::createDirectories(path);
  // If the folder can't be listed, the limit is skipped and the write is still tried.
  if (auto names = platform::files::list(path)) {
    auto records = std::count_if(names->begin(), names->end(),
                                 [](const std::string& n) { return endsWith(n, ".json"); });
    // A full folder drops the new record and keeps the older ones until take empties it.
    if (records >= limit) return;
  }
  ShareFailure failure(at, std::string(code), traceOf(error, file, line, function));
  // A fresh UUID gives each record its own file, so a new one doesn't overwrite another.
  std::string name = platform::uuidString() + ".json";
  (void)platform::files::writeAtomically(path + "/" + name, failure.encode());
}

std::vector<ShareFailure> ShareFailure::take(const std::optional<platform::Url>& folder) {
  std::vector<ShareFailure> kept;
  if (!folder) return kept;
  std::string path = folder->path();
  auto names = platform::files::list(path);
  if (!names) return kept;
  for (const std::string& name : *names) {
    if (!hasJsonExtension(name)) continue;
    std::string file = path + "/" + name;
    // Removal follows whether or not the file could be read, decoded or kept, so a damaged record
    // isn't left to fill the limit.
    if (auto bytes = platform::files::read(file)) {
      auto decoded = decode(*bytes);
      if (decoded && decoded->v == 1) kept.push_back(std::move(decoded.value()));
    }
    (void)platform::files::remove(file);
  }
  // Records with an equal at stay in the order the listing gave them.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ShareFailure& a, const ShareFailure& b) { return a.at < b.at; });
  return kept;
}

platform::Expected<ShareFailure> ShareFailure::decode(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  try {
    // The readers throw DecodeFailure, so they stay inside this try; the catch turns it into the
    // returned Error.
    const json::Json& root = json::object(*parsed, "");
    ShareFailure f;
    f.v = json::int64(json::required(root, "v", ""), "v");
    f.at = json::int64(json::required(root, "at", ""), "at");
    f.code = json::string(json::required(root, "code", ""), "code");
    f.trace = json::string(json::required(root, "trace", ""), "trace");
    return f;
  } catch (const json::DecodeFailure& e) {
    return e.error;
  }
}

std::string ShareFailure::encode() const {
  // OrderedJson writes the keys in the order given here, where plain Json would sort them.
  return json::dump(json::OrderedJson{{"v", v}, {"at", at}, {"code", code}, {"trace", trace}});
}

}  // namespace quelt
