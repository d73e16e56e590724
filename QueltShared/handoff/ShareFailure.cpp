/*
 * Passes hand-off failures from one process to another as small JSON files in a folder. Writing
 * goes through record, which builds the trace with traceOf, encodes the record and stores it under
 * a fresh UUID name. Reading goes through take, which lists the folder, decodes what it can,
 * deletes the files it looked at and sorts the result by time. The two sides share only the
 * folder, so once it is full new failures are dropped until a take empties it.
 */
#include "QueltShared/handoff/ShareFailure.h"

#include <algorithm>

#include "QueltShared/base/Json.h"
#include "QueltShared/handoff/Handoff.h"
#include "platform/Uuid.h"

namespace quelt {
namespace {

bool endsWith(std::string_view s, std::string_view suffix) {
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
  // Trailing slashes are stripped before the last component is cut out, so "a/b/" gives "b". A
  // path that is empty or only slashes leaves nothing to cut and is used as it came.
  std::string_view component = file;
  std::string_view rest = file;
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (!rest.empty()) {
    auto slash = rest.rfind('/');
    component = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  }
  std::string out;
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

bool ShareFailure::record(const std::optional<platform::Url>& folder, std::int64_t at,
                          std::string_view code, const platform::Error* error,
                          std::string_view file, std::int64_t line, std::string_view function) {
  if (!folder) return false;
  auto opened = Handoff::openFolder(*folder, true);
  if (!opened) return false;
  // The count is taken before the write: four records let a fifth in, five refuse the next. If the
  // listing fails, the count is skipped and the write is still tried.
  if (auto entries = opened->list()) {
    auto records = std::count_if(entries->begin(), entries->end(),
                                 [](const auto& e) { return endsWith(e.name, ".json"); });
    if (records >= limit) return false;
  }
  ShareFailure failure(at, std::string(code), traceOf(error, file, line, function));
  // The call yields an error when it fails, hence the negation to report success.
  return !opened->replace(platform::uuidString() + ".json", failure.encode());
}

std::vector<ShareFailure> ShareFailure::take(const std::optional<platform::Url>& folder) {
  std::vector<ShareFailure> kept;
  if (!folder) return kept;
  auto opened = Handoff::openFolder(*folder, false);
  if (!opened) return kept;
  auto entries = opened->list();
  if (!entries) return kept;
  for (const auto& entry : *entries) {
    if (!hasJsonExtension(entry.name)) continue;
    // Only a regular file is read; a link is removed as a link, never followed.
    if (entry.kind == platform::Folder::Kind::regular) {
      if (auto bytes = opened->readRegular(entry.name, maxRecordBytes)) {
        auto decoded = decode(*bytes);
        // The version is checked here because decode accepts any number in "v".
        if (decoded && decoded->v == 1) kept.push_back(std::move(decoded.value()));
      }
    }
    (void)opened->remove(entry.name);
  }
  // The sort has to be stable so that records with equal times stay in listing order.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ShareFailure& a, const ShareFailure& b) { return a.at < b.at; });
  return kept;
}

platform::Expected<ShareFailure> ShareFailure::decode(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return parsed.error();
  // The json helpers report a missing or mistyped field by throwing; the catch turns that into a
  // returned error, so callers such as take need no handler.
  try {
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
  return json::dump(json::OrderedJson{{"v", v}, {"at", at}, {"code", code}, {"trace", trace}});
}

}  // namespace quelt
