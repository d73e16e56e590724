/*
 * Converts property lists between libplist's node trees and the platform Value type. Reading goes
 * through parse: XML input is first scanned for integers libplist would misread, then libplist
 * builds a tree under the C locale, and toValue copies it recursively into a Value. One node that
 * cannot be represented makes the whole read return nullopt. Writing goes through xml, where
 * toNode builds a tree recursively and libplist prints it. In both directions a single owner on
 * the root frees the entire tree.
 */
#include "platform/PropertyList.h"

#include <locale.h>
#include <plist/plist.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>
#include <variant>

namespace quelt::platform::plist {
namespace {

// libplist's dates count from 2001-01-01T00:00:00Z; ours from 1970.
constexpr double referenceDateSince1970 = 978307200.0;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

// libplist reads reals with strtod, which follows LC_NUMERIC: under a locale with a
// decimal comma "0.5" would read as 0. The C locale is set for this thread only.
class CLocale {
 public:
  CLocale() {
    // Created once, on first use, then shared by all threads and never freed, since a thread may
    // still have it installed. If creation fails, old_ stays null and the thread keeps its own
    // locale.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (c) old_ = uselocale(c);
  }
  ~CLocale() {
    if (old_) uselocale(old_);
  }
  // A copy would restore the old locale a second time, possibly in the middle of another scope.
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;

 private:
  locale_t old_ = nullptr;
};

bool isXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// libplist parses XML integers leniently: "12abc" reads as 12, and a negative beyond the
// signed range wraps ("-9223372036854775809" reads as 9223372036854775807). Every
// integer element must hold a decimal or 0x-hexadecimal number within the signed 64-bit
// range, or the list is unreadable.
bool xmlIntegersFit(std::string_view xml) {
  constexpr std::string_view open = "<integer";
  constexpr std::string_view close = "</integer>";
  // The scan is textual rather than a real XML parse, so the same check applies wherever the tag
  // text appears.
  for (std::size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
    std::size_t p = at + open.size();
    if (p >= xml.size()) return false;
    if (xml[p] != '>' && xml[p] != '/' && !isXmlSpace(xml[p])) continue;  // another tag
    std::size_t end = xml.find('>', p);
    // An unterminated tag or a self-closed integer element holds no number, so the list is
    // refused.
    if (end == std::string_view::npos || xml[end - 1] == '/') return false;
    std::size_t textEnd = xml.find('<', end + 1);
    // The digits must run straight to the closing tag; a comment or nested element between them
    // makes the list unreadable.
    if (textEnd == std::string_view::npos || xml.substr(textEnd, close.size()) != close) {
      return false;
    }
    std::string_view text = xml.substr(end + 1, textEnd - end - 1);
    while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" stays decimal, so from_chars stops at the x and the check below refuses it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
      base = 16;
      text.remove_prefix(2);
    }
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    // from_chars accepts no sign for an unsigned type, so "--5" fails here, as do overflow and
    // trailing characters such as the "abc" of "12abc".
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return false;
    // The negative side reaches one further: -9223372036854775808 passes, while
    // +9223372036854775808 does not.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return false;
    at = textEnd;
  }
  return true;
}

// libplist keeps every integer as 64 unsigned bits plus a private flag for values read as
// unsigned (beyond the signed range, or 16-byte integers of binary lists). Its XML writer
// prints the flagged ones without a sign, which is the only public way to tell them apart.
bool isNegative(plist_t node) {
  char* xml = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(node, &xml, &length);
  // Without XML the value counts as not negative, so toValue refuses it rather than guessing a
  // sign.
  if (!xml) return false;
  bool negative = std::string_view(xml, length).find("<integer>-") != std::string_view::npos;
  plist_to_xml_free(xml);
  return negative;
}

std::optional<Value> toValue(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return Value(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      std::uint64_t bits = 0;
      plist_get_uint_val(node, &bits);
      // Only values with the top bit set are ambiguous, so the costly XML round trip is kept for
      // them. For example, -1 arrives as 18446744073709551615, is found negative, and the cast
      // below turns it back into -1.
      if (bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
          !isNegative(node)) {
        return std::nullopt;
      }
      return Value(static_cast<std::int64_t>(bits));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_DATE: {
      std::int32_t sec = 0;
      std::int32_t usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // With sec 0 and usec 500000 this gives 978307200.5.
      return Value(referenceDateSince1970 + sec + usec / 1e6);
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
      return Value(p ? Bytes(bytes, bytes + length) : Bytes());
    }
    case PLIST_ARRAY: {
      Array array;
      const std::uint32_t n = plist_array_get_size(node);
      array.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        auto item = toValue(plist_array_get_item(node, i));
        if (!item) return std::nullopt;
        array.push_back(std::move(*item));
      }
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      Dictionary dict;
      plist_dict_iter iter = nullptr;
      plist_dict_new_iter(node, &iter);
      if (!iter) return std::nullopt;
      // Stays empty until the iteration reaches its end, so leaving the loop early returns
      // nullopt.
      std::optional<Value> result;
      for (;;) {
        // The key is a fresh allocation that every path must free; the item still belongs to the
        // dictionary.
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iter, &key, &item);
        if (!item) {
          std::free(key);
          result = Value(std::move(dict));
          break;
        }
        auto value = toValue(item);
        if (!value || !key) {
          std::free(key);
          break;
        }
        dict.insert_or_assign(std::string(key), std::move(*value));
        std::free(key);
      }
      std::free(iter);
      return result;
    }
    default:  // UIDs, bare keys and anything newer have no Value counterpart.
      return std::nullopt;
  }
}

plist_t toNode(const Value& value) {
  // The branches compare exact types, so a bool is never written as an integer. The final else
  // assumes key and item pairs, so a new Value alternative needs its own branch before it.
  return std::visit(
      [](const auto& x) -> plist_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return plist_new_string(x.c_str());
        } else if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(x ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return plist_new_uint(static_cast<std::uint64_t>(x));
        } else if constexpr (std::is_same_v<T, double>) {
          return plist_new_real(x);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return plist_new_data(reinterpret_cast<const char*>(x.data()), x.size());
        } else if constexpr (std::is_same_v<T, Array>) {
          plist_t array = plist_new_array();
          // The array takes ownership of each appended node, as the dictionary does below, so only
          // the root is freed.
          for (const Value& item : x) plist_array_append_item(array, toNode(item));
          return array;
        } else {
          plist_t dict = plist_new_dict();
          for (const auto& [key, item] : x) plist_dict_set_item(dict, key.c_str(), toNode(item));
          return dict;
        }
      },
      value.v);
}

}  // namespace

std::optional<Value> parse(std::string_view bytes) {
  // libplist takes 32-bit lengths; a larger size would be cut short by the cast below.
  if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  const auto length = static_cast<std::uint32_t>(bytes.size());
  if (!plist_is_binary(bytes.data(), length) && !xmlIntegersFit(bytes)) return std::nullopt;
  // Must be in place before plist_from_memory, which is where reals are read.
  CLocale cLocale;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), length, &root);
  if (!root) return std::nullopt;
  // Owns the tree before conversion starts, so it is freed even when toValue gives up halfway. The
  // returned Value holds copies and does not depend on it.
  Node owner(root);
  return toValue(root);
}

std::string xml(const Value& value) {
  Node root(toNode(value));
  char* text = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(root.get(), &text, &length);
  // A failed conversion yields an empty string.
  if (!text) return {};
  std::string out(text, length);
  plist_to_xml_free(text);
  return out;
}

}  // namespace quelt::platform::plist
