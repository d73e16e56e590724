// A posting call as the session bus delivers it to the notification watch: the first byte
// picks the call (Notify or AddNotification) and whether the bytes claim that call's type
// or an arbitrary one; the rest is the serialised body, read as untrusted GVariant data.
// With bit 5 of the first byte set, the rest is instead a link notification object's
// properties (the answer to GetAll, or another type), and its first string, as far as
// the first NUL, the path of a signal that names the object.
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  if (data[0] & 0x20) {
    const char* type = (data[0] & 2) ? types[(data[0] >> 2) % 8] : "(a{sv})";
    GBytes* bytes = g_bytes_new(data + 1, size - 1);
    GVariant* body =
        g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE));
    g_bytes_unref(bytes);
    auto n = N::parseLinkNotification(body);
    g_variant_unref(body);
    const std::string path(reinterpret_cast<const char*>(data + 1),
                           strnlen(reinterpret_cast<const char*>(data + 1), size - 1));
    const std::string id = (data[0] & 0x40) ? "" : "1";
    if (auto object = N::linkObject(path, id)) {
      check(g_variant_is_object_path(object->path.c_str()));
      check(!object->device.empty() && object->device.size() <= N::kMaxName);
    }
    if (!n) return 0;
    check(!n->internalId.empty() && n->internalId.size() <= N::kMaxName);
    for (const std::string* text : {&n->title, &n->text, &n->ticker})
      check(text->size() <= N::kMaxText && g_utf8_validate(text->data(), text->size(), nullptr));
    check(n->appName.size() <= N::kMaxName);
    const auto notice = N::linkNotice("_d_", *n);
    check(notice.app == N::kKdeConnect && notice.replay == n->silent);
    return 0;
  }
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
