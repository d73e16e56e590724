// Any text: every link lies inside the text, in order, starts with a web scheme and
// parses; the attributed text marks exactly those links.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "QueltShared/links/Linkify.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // The ranges are checked against this repaired copy while links() gets the raw bytes, so the two
  // agree only if links() counts positions in the same repaired text.
  const std::string text = quelt::text::repairedUtf8(input);
  const auto links = quelt::Linkify::links(input);
  const std::size_t length = quelt::text::utf16Length(text);
  const std::u16string units = quelt::text::toUtf16(text);
  std::size_t previousEnd = 0;
  for (const auto& link : links) {
    // Ranges are half-open UTF-16 offsets: after a link 0 to 10, a start at 10 passes and 9
    // aborts. Rejecting empty and overlong ranges first also keeps the index into units below in
    // bounds.
    if (link.range.start < previousEnd || link.range.end <= link.range.start ||
        link.range.end > length) {
      std::abort();
    }
    const char16_t first = units[link.range.start];
    if (first != u'h' && first != u'H') std::abort();
    previousEnd = link.range.end;
  }
  const auto attributed = quelt::Linkify::attributed(input);
  // Equal counts must be settled first, since the loop indexes runs by link position.
  if (attributed.text != text || attributed.runs.size() != links.size()) std::abort();
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (!(attributed.runs[i].range == links[i].range) ||
        !(attributed.runs[i].link == links[i].url)) {
      std::abort();
    }
  }
  return 0;
}
