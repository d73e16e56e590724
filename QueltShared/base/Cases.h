// The one shape of the library's closed sets of cases: each case has a raw value, the exact
// text that is stored, sent and read back, and stored choices add the user-defaults key they
// live under, the case an absent or unknown text falls back to, and a label for menus.
//
// A set of cases is an enumeration named Case in a struct of its own, which the type
// inherits, so its cases read TargetSort::recent; its texts follow in case order:
//
//   struct TargetSortCases { enum Case : std::uint8_t { recent, name }; };
//   class TargetSort : public StoredChoice<TargetSort, TargetSortCases, 2> {
//    public:
//     using StoredChoice::StoredChoice;
//     static constexpr std::string_view key = "targetSort";
//     static constexpr Case fallback = recent;
//     static constexpr Texts rawValues = {"recent", "name"};
//     static constexpr Texts labels = {"Recent", "Name"};
//   };
//
// Adding a case is one enumerator and one text in each list, in the same place. Compares,
// switches and hashes by case. Pure; any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Defaults.h"

namespace quelt {

template <typename Self, typename Cases, std::size_t N>
class RawCases : public Cases {
 public:
  using Case = typename Cases::Case;
  using Texts = std::array<std::string_view, N>;

  constexpr RawCases(Case c) : case_(c) {}           // NOLINT(google-explicit-constructor)
  constexpr operator Case() const { return case_; }  // NOLINT(google-explicit-constructor)

  // Every case, in declaration order.
  static constexpr std::array<Case, N> allCases = [] {
    std::array<Case, N> all{};
    for (std::size_t i = 0; i < N; ++i) all[i] = static_cast<Case>(i);
    return all;
  }();

  // The case whose raw value is exactly `raw`; nullopt otherwise (no case folding, no
  // trimming).
  [[nodiscard]] static std::optional<Self> fromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Self::rawValues[i] == raw) return Self(static_cast<Case>(i));
    }
    return std::nullopt;
  }
  [[nodiscard]] std::string_view rawValue() const { return Self::rawValues[index()]; }

 protected:
  [[nodiscard]] constexpr std::size_t index() const { return static_cast<std::size_t>(case_); }

 private:
  Case case_;
};

template <typename Self, typename Cases, std::size_t N>
class StoredChoice : public RawCases<Self, Cases, N> {
  using Base = RawCases<Self, Cases, N>;

 public:
  using Base::Base;

  // The case of `raw`; the fallback for no text or an unknown one.
  [[nodiscard]] static Self of(std::optional<std::string_view> raw) {
    if (!raw) return Self(Self::fallback);
    return Base::fromRawValue(*raw).value_or(Self(Self::fallback));
  }
  // The stored choice; a missing value, a non-text or an unknown text gives the fallback.
  [[nodiscard]] static Self saved(const platform::Defaults& defaults) {
    auto stored = defaults.string(std::string(Self::key));
    if (!stored) return Self(Self::fallback);
    return of(std::string_view(*stored));
  }
  static void save(Self choice, platform::Defaults& defaults) {
    defaults.set(std::string(Self::key), std::string(choice.rawValue()));
  }
  [[nodiscard]] std::string_view label() const { return Self::labels[this->index()]; }
};

// Whether T is one of the library's sets of cases.
template <typename T>
concept CaseSet = requires(const T& t) {
  { t.rawValue() } -> std::same_as<std::string_view>;
  typename T::Case;
  T::fromRawValue(std::string_view());
  T::allCases;
};

}  // namespace quelt

template <quelt::CaseSet T>
struct std::hash<T> {
  std::size_t operator()(T value) const noexcept {
    return std::hash<std::string_view>()(value.rawValue());
  }
};
