// A posting call as the session bus delivers it to the notification watch: the first byte
// picks the call (Notify or AddNotification) and whether the bytes claim that call's type
// or an arbitrary one; the rest is the serialised body, read as untrusted GVariant data.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/NotificationWatch.h"

namespace N = quelt::desktop::notificationcall;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const types[] = {"(susssasa{sv}i)", "(ssa{sv})", "(su)",           "(ssa{ss})",
                                      "(sia{sv})",       "v",         "(susssasa{sv})", "as"};
  const bool gtk = data[0] & 1;
  const char* type = (data[0] & 2) ? types[(data[0] >> 2) % 8] : types[gtk ? 1 : 0];
  // GVariant wants its data aligned: copy it into memory of its own.
  GBytes* bytes = g_bytes_new(data + 1, size - 1);
  GVariant* body = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
  g_bytes_unref(bytes);
  const std::vector<std::string> apps = {N::kKdeConnect, N::kGsConnect, "Valent"};
  auto call = gtk ? N::parse("org.gtk.Notifications", "AddNotification", body, apps)
                  : N::parse("org.freedesktop.Notifications", "Notify", body, apps);
  g_variant_unref(body);
  if (!call) return 0;
  check(call->title.size() <= N::kMaxText && call->body.size() <= N::kMaxText);
  check(g_utf8_validate(call->title.data(), call->title.size(), nullptr));
  check(g_utf8_validate(call->body.data(), call->body.size(), nullptr));
  check(call->gtk == gtk);
  check(!gtk || (!call->key.empty() && call->key.size() <= N::kMaxName));
  check(call->app == N::kKdeConnect || call->app == N::kGsConnect || call->app == "Valent");
  return 0;
}
