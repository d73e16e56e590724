// Helpers shared by the test programs: temporary folders, environment overrides, and
// one code point as UTF-16.
#pragma once

#include <optional>
#include <string>

namespace quelt::testing {

// The UTF-16 of one code point: a surrogate pair beyond the BMP.
inline std::u16string utf16Of(char32_t c) {
  if (c <= 0xFFFF) return std::u16string(1, static_cast<char16_t>(c));
  return {static_cast<char16_t>(0xD7C0 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

// A fresh folder under $TMPDIR, removed with everything in it when the value goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the life of the value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Reads a whole file; throws when it cannot.
std::string readFile(const std::string& path);
// Writes a whole file in place; throws when it cannot.
void writeFile(const std::string& path, const std::string& data);
// Permission bits (0777 mask) of a path.
unsigned modeOf(const std::string& path);
// The corpus of real inputs the wide sweeps run over (the QUELT_CORPUS_DIR setting), or
// nullopt when none is configured.
std::optional<std::string> corpusDir();

}  // namespace quelt::testing

// At the start of a sweep over the corpus: skips the test, in one line saying how to
// give one, when no corpus is configured.
#define QUELT_NEEDS_CORPUS()                                           \
  if (!::quelt::testing::corpusDir())                                  \
  GTEST_SKIP() << "no corpus of real inputs to sweep; configure with " \
                  "-DQUELT_CORPUS_DIR=/path/to/corpus to run it"

namespace quelt::testing {}  // namespace quelt::testing
