// The phone link's side of the mirroring benchmark (bench/companion/mirror.sh): hands
// COUNT records to the running companion over the session bus, one call at a time, and
// prints how long each call took, in nanoseconds, one per line. The companion answers a
// call once the notification server has shown the notice (and copied its code).
//
//   mirror-send COUNT KEYS [code]
// Record i goes under key "key<i mod KEYS>"; with `code`, record i says "Your code is
// <100000 + i>" under key "code<i>", and the phone clears each notice after its call.
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QueltShared/notices/CompanionBus.h"
#include "quelt/Settings.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: mirror-send COUNT KEYS [code]\n");
    return 2;
  }
  const long count = std::atol(argv[1]);
  const long keys = std::max(1L, std::atol(argv[2]));
  const bool code = argc > 3 && std::string(argv[3]) == "code";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  auto call = [&](const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, quelt::settings::companionAppId, quelt::companionBus::objectPath,
        quelt::companionBus::interfaceName, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
        30000, nullptr, &error);
    if (!reply) {
      std::fprintf(stderr, "mirror-send: %s\n", error->message);
      std::exit(1);
    }
    g_variant_unref(reply);
  };
  for (long i = 0; i < count; ++i) {
    using namespace std::chrono;
    const long long now =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const std::string key = code ? "code" + std::to_string(i) : "key" + std::to_string(i % keys);
    const std::string text = code ? "Your code is " + std::to_string(100000 + i)
                                  : "Message " + std::to_string(i) + " with a little more text";
    const std::string record = "{\"source\":\"pixel\",\"key\":\"" + key +
                               "\",\"app\":\"Bench\",\"title\":\"Sender " + std::to_string(i % 97) +
                               "\",\"text\":\"" + text + "\",\"postedAt\":" + std::to_string(now) +
                               ",\"serverNow\":" + std::to_string(now) + "}";
    const auto t0 = steady_clock::now();
    call("Mirror", g_variant_new("(s)", record.c_str()));
    const auto t1 = steady_clock::now();
    std::printf("%lld\n", static_cast<long long>(duration_cast<nanoseconds>(t1 - t0).count()));
    if (code) call("Dismiss", g_variant_new("(ss)", "pixel", key.c_str()));
  }
  g_object_unref(bus);
  return 0;
}
