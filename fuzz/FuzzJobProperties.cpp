// The properties a program sends the companion's job-view service (requestView's hints,
// update's properties) as the session bus delivers them: the bytes are a serialised a{sv},
// read as untrusted GVariant data, taken in two steps as a job's hints and one update.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/companion/JobViews.h"

namespace {

using Said = quelt::companion::JobViews::Said;

void check(bool ok) {
  if (!ok) std::abort();
}

bool fits(const std::string& text) {
  return text.size() <= Said::maxText && g_utf8_validate(text.data(), text.size(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // GVariant wants its data aligned: copy it into memory of its own.
  GBytes* bytes = g_bytes_new(data, size);
  GVariant* properties =
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_VARDICT, bytes, FALSE));
  g_bytes_unref(bytes);
  Said said;
  said.take(properties);
  said.take(properties);
  g_variant_unref(properties);
  for (const auto* text : {&said.title, &said.value1, &said.value2, &said.destUrl}) {
    check(fits(*text));
  }
  check(said.names.size() <= Said::maxNames);
  for (const auto& name : said.names) check(!name.empty() && fits(name));
  const auto percent = said.shownPercent();
  check(!percent || (*percent >= 0 && *percent <= 100));
  check(said.files().size() <= std::max<std::size_t>(Said::maxNames, 1000));
  const auto kind = said.kind();
  check(fits(said.device(kind, {"Pixel", ""})));
  return 0;
}
