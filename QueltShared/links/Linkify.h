// Web links in plain text, and the text made clickable for display.
//
// A link is "http://" or "https://" (any letter case) followed by characters that are not
// white space, "<", ">", quotes (ASCII ", ', ` and the typographic “ ” ‘ ’ « »); the end
// then loses trailing sentence marks (. , ; : ! ?) and closing brackets that the link
// does not open itself, must keep a host part, and must parse as a URL.
//   links("see https://example.com/a_(b)). now") -> one link, "https://example.com/a_(b)"
//
// Ranges are UTF-16 code units of the text, in text order. Invalid UTF-8 is read with
// each ill-formed sequence as one U+FFFD, as the text functions do. Pure; the patterns are
// fixed; any thread. Work is linear in the size of the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Regex.h"
#include "platform/Url.h"

namespace quelt {

// A text with some runs marked as clickable links. The runs do not overlap and are in
// text order; every run carries its URL and a single underline.
struct AttributedText {
  enum class Underline { single };
  struct Run {
    text::Range range;  // UTF-16 code units of `text`
    platform::Url link;
    Underline underline = Underline::single;
    bool operator==(const Run&) const = default;
  };
  std::string text;
  std::vector<Run> runs;
  bool operator==(const AttributedText&) const = default;
};

namespace Linkify {

struct Link {
  text::Range range;  // UTF-16 code units of the examined text
  platform::Url url;
  bool operator==(const Link&) const = default;
};

// Every link of the text, in text order; empty when there is none.
//   links("Read https://example.com.")[0].range == {5, 24}
[[nodiscard]] std::vector<Link> links(std::string_view text);

// The text with every link of links(text) as an underlined run carrying its URL.
//   attributed("no links").runs.empty()
[[nodiscard]] AttributedText attributed(std::string_view text);

}  // namespace Linkify
}  // namespace quelt
