/*
 * Offers typed values through loaders kept in registration order, and tracks how a share request
 * ends. A load picks the first registration that conforms to the wanted type, copies its loader,
 * and passes it to `runElsewhere`, which runs it on a detached thread and hands the result back
 * through an idle source on the caller's context. A type without a registration takes the same
 * path with a loader that yields an error, so completions never run inside the load call itself.
 * Requests leave the pending state once, through `end`.
 */
#include "platform/ItemProvider.h"

#include <glib.h>

#include <thread>

#include "platform/Files.h"

namespace quelt::platform {

namespace uti {
bool conforms(std::string_view type, std::string_view to) {
  if (type == to) return true;
  // Conformance runs one way: a file URL passes as a URL, but `conforms(url, fileURL)` is false.
  if (type == fileURL && to == url) return true;
  if (type == png && to == image) return true;
  return false;
}
}  // namespace uti

namespace {

// Runs `work` on a worker thread and `deliver` with its result on `context`.
template <class Result>
void runElsewhere(std::function<Result()> work, std::function<void(Result)> deliver) {
  // Taken on the calling thread, because the worker has a thread default of its own. The call
  // returns a reference, which `target` drops when the worker finishes.
  GMainContext* context = g_main_context_ref_thread_default();
  std::thread([work = std::move(work), deliver = std::move(deliver), context]() mutable {
    g_autoptr(GMainContext) target = context;
    struct Delivery {
      std::function<void(Result)> deliver;
      Result result;
    };
    // `work` runs here, on the worker; only the finished result crosses to the context.
    auto* d = new Delivery{std::move(deliver), work()};
    g_autoptr(GSource) source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* d = static_cast<Delivery*>(data);
          d->deliver(std::move(d->result));
          // Removing the source after one run also triggers the destroy function below, which
          // frees `d`.
          return G_SOURCE_REMOVE;
        },
        d, [](gpointer data) { delete static_cast<Delivery*>(data); });
    // Attaching gives the context its own reference to the source, so releasing ours at the end of
    // the scope does not cancel the delivery.
    g_source_attach(source, target);
    g_main_context_wakeup(target);
  }).detach();
}

Error cannotOffer(std::string_view type) {
  return Error{"ItemProviderError", cocoaErrorDomain, fileNoSuchFile, 0,
               "the item offers no value of type " + std::string(type)};
}

}  // namespace

void ItemProvider::registerItem(std::string type, Loader loader) {
  registrations_.push_back({std::move(type), std::move(loader)});
}

void ItemProvider::registerValue(std::string type, ItemValue value) {
  // The loader returns a copy of the captured value, so the same registration can be loaded
  // repeatedly.
  registerItem(std::move(type), [value = std::move(value)] { return LoadResult{value, {}}; });
}

const ItemProvider::Registration* ItemProvider::find(std::string_view type) const {
  for (const auto& r : registrations_) {
    // Registration order decides between several matches: with png registered before image, a
    // request for image gets the png loader. The pointer is valid only until the next
    // registration, which may reallocate the vector.
    if (uti::conforms(r.type, type)) return &r;
  }
  return nullptr;
}

bool ItemProvider::hasItemConformingToTypeIdentifier(std::string_view type) const {
  return find(type) != nullptr;
}

void ItemProvider::loadItem(std::string_view type,
                            std::function<void(LoadResult)> completion) const {
  const Registration* r = find(type);
  // The loader is copied, and the type name turned into an owned string, because the worker may
  // still use them after the provider or the caller's text is gone.
  Loader loader = r ? r->loader : Loader([t = std::string(type)] {
    return LoadResult{std::nullopt, cannotOffer(t)};
  });
  runElsewhere<LoadResult>(std::move(loader), std::move(completion));
}

void ItemProvider::loadDataRepresentation(
    std::string_view type,
    std::function<void(std::optional<Bytes>, std::optional<Error>)> completion) const {
  const Registration* r = find(type);
  Loader loader = r ? r->loader : Loader([t = std::string(type)] {
    return LoadResult{std::nullopt, cannotOffer(t)};
  });
  std::string wanted(type);
  runElsewhere<LoadResult>(
      [loader = std::move(loader), wanted]() -> LoadResult {
        LoadResult loaded = loader();
        // Passes a failure on unchanged, including a load that reported neither value nor error.
        if (!loaded.value) return loaded;
        if (auto* bytes = std::get_if<Bytes>(&*loaded.value)) return {*bytes, {}};
        if (auto* text = std::get_if<std::string>(&*loaded.value)) {
          return {Bytes(text->begin(), text->end()), {}};
        }
        if (auto* url = std::get_if<Url>(&*loaded.value); url && url->isFileURL()) {
          auto content = files::read(url->fileSystemPath());
          if (!content) return {std::nullopt, content.error()};
          return {Bytes(content->begin(), content->end()), {}};
        }
        // Reached by web URLs, spools and values of unknown kind.
        return {std::nullopt, cannotOffer(wanted)};
      },
      [completion = std::move(completion)](LoadResult r) {
        std::optional<Bytes> bytes;
        // The work above returns either no value or `Bytes`, so this `get` cannot throw.
        if (r.value) bytes = std::get<Bytes>(std::move(*r.value));
        completion(std::move(bytes), std::move(r.error));
      });
}

void ExtensionContext::completeRequest() {
  end(Outcome::completed);
}

void ExtensionContext::cancelRequest(Error error) {
  // Checked before storing the error, so that a late cancel leaves no error on a completed
  // request.
  if (outcome_ != Outcome::pending) return;
  cancelError_ = std::move(error);
  end(Outcome::cancelled);
}

void ExtensionContext::end(Outcome outcome) {
  if (outcome_ != Outcome::pending) return;
  // Set before `onEnd` runs, so a callback that tries to end the request again is ignored.
  outcome_ = outcome;
  if (onEnd) onEnd(outcome);
}

Error userCancelledError() {
  return Error{"CocoaError", cocoaErrorDomain, userCancelled, 0, "the user cancelled the share"};
}

}  // namespace quelt::platform
