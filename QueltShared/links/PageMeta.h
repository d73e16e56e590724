// What a link preview shows of a fetched page: title, description, preview image and
// icon candidates, read from the page's HTML by a forgiving scanner (not an HTML
// parser). Comments, scripts and styles are removed first; then every meta, link and
// base tag is read, and the title element.
//
// Callers may assume: parse never fails and does no I/O; the image and every icon are
// absolute https URLs; icons list touch icons first, then ordinary icons, each in page
// order, then "/favicon.ico" of an https page. Work is linear in the size of the page.
// Invalid UTF-8 is read with each ill-formed sequence as one U+FFFD. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Url.h"

namespace quelt {

struct PageMeta {
  std::optional<std::string> title;        // cleaned with text(); absent when none found
  std::optional<std::string> description;  // cleaned with text(); absent when none found
  std::optional<platform::Url> image;      // absolute https
  std::vector<platform::Url> icons;        // absolute https, best first

  // Title: meta og:title, twitter:title, then the title element. Description: og:,
  // twitter: then plain description. Image: og:image:secure_url, og:image, og:image:url,
  // twitter:image, twitter:image:src, the first that resolves to https against the last
  // base href.
  //   parse("<title> A &amp; B </title>", *Url::parse("https://x.example/")).title == "A & B"
  [[nodiscard]] static PageMeta parse(std::string_view html, const platform::Url& pageURL);

  // Character references decoded (&amp; &lt; &gt; &quot; &#39; &apos; &nbsp; in any letter
  // case, and &#N; / &#xH; numbers; numbers that are not scalar values are removed) and
  // white space collapsed to single spaces, trimmed.
  //   text(" A&#x41;\n&#xD800;&nbsp;B ") == "AA B"
  [[nodiscard]] static std::string text(std::string_view s);

  bool operator==(const PageMeta&) const = default;
};

}  // namespace quelt
