// Fakes and helpers for the share extension's tests: item providers built from values,
// and running the main context until an asynchronous step has finished.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

#include "QueltShare/ShareViewController.h"

namespace quelt::testing {

// Iterates the default main context until `done()` or five seconds have passed.
inline bool runUntil(const std::function<bool()>& done) {
  gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done()) {
    if (g_get_monotonic_time() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(200);
  }
  return true;
}

inline std::shared_ptr<platform::ItemProvider> provider(
    std::initializer_list<std::pair<std::string, platform::LoadResult>> registrations) {
  auto p = std::make_shared<platform::ItemProvider>();
  for (const auto& [type, result] : registrations) {
    p->registerItem(type, [result = result] { return result; });
  }
  return p;
}

inline platform::LoadResult value(platform::ItemValue v) {
  return {std::move(v), {}};
}
inline platform::LoadResult failure() {
  return {std::nullopt, platform::Error{"ItemProviderError", "NSCocoaErrorDomain", 4, 0, "no"}};
}
inline platform::LoadResult nothing() {
  return {};
}

inline platform::ExtensionItem item(
    std::vector<std::shared_ptr<platform::ItemProvider>> attachments,
    std::optional<std::string> title = std::nullopt,
    std::optional<std::string> contentText = std::nullopt) {
  platform::ExtensionItem i;
  i.attachments = std::move(attachments);
  i.attributedTitle = std::move(title);
  i.attributedContentText = std::move(contentText);
  return i;
}

// Collects the pending list of a context, running the main context until it is done.
inline std::vector<Pending> collect(std::shared_ptr<platform::ExtensionContext> context) {
  std::optional<std::vector<Pending>> out;
  collectPending(std::move(context), [&](std::vector<Pending> items) { out = std::move(items); });
  if (!runUntil([&] { return out.has_value(); })) return {};
  return *out;
}

}  // namespace quelt::testing
