// The eval functions every set of cases answers to, registered once for all of them.
//   Name.allCases             -> the raw values in case order
//   Name.init:rawValue(text)  -> the raw value back, or null for no case
// Stored choices add Name.key, Name.of(text or null), Name.saved, Name.save(raw) and
// Name.label(raw).
#pragma once

#include <string>
#include <string_view>

#include "QueltShared/base/Cases.h"
#include "tools/quelt/Eval.h"

namespace quelt::eval {

// The raw values of T's cases, in case order.
template <CaseSet T>
Json casesJson() {
  Json out = Json::array();
  for (auto c : T::allCases) out.push_back(std::string(T(c).rawValue()));
  return out;
}

// The i-th argument as the case of T with that raw value; Failure "no <noun> <text>"
// for any other text.
template <CaseSet T>
T caseArg(const Json& args, std::size_t i, std::string_view noun) {
  auto value = T::fromRawValue(argString(args, i));
  if (!value) throw Failure{"no " + std::string(noun) + " " + argString(args, i)};
  return *value;
}

template <CaseSet T>
void addCases(Table& t, const std::string& name, std::string_view noun) {
  t.add(name + ".allCases", [](const Json&, Context&) { return casesJson<T>(); });
  t.add(name + ".init:rawValue", [](const Json& a, Context&) {
    auto value = T::fromRawValue(argString(a, 0));
    return value ? Json(std::string(value->rawValue())) : Json();
  });
  if constexpr (requires { T::key; }) {
    t.add(name + ".key", [](const Json&, Context&) { return Json(std::string(T::key)); });
    t.add(name + ".of", [](const Json& a, Context&) {
      auto text = argOptionalString(a, 0);
      auto value = text ? T::of(std::string_view(*text)) : T::of(std::nullopt);
      return Json(std::string(value.rawValue()));
    });
    t.add(name + ".saved", [](const Json&, Context& c) {
      return Json(std::string(T::saved(c.defaults).rawValue()));
    });
    t.add(name + ".save", [noun = std::string(noun)](const Json& a, Context& c) {
      T::save(caseArg<T>(a, 0, noun), c.defaults);
      return Json();
    });
    t.add(name + ".label", [noun = std::string(noun)](const Json& a, Context&) {
      return Json(std::string(caseArg<T>(a, 0, noun).label()));
    });
  }
}

}  // namespace quelt::eval
