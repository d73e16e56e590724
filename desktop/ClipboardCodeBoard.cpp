// The desktop clipboard as a CodeBoard: see ClipboardCodeBoard.h.
#include "desktop/ClipboardCodeBoard.h"

#include <gtk/gtk.h>

#include <string_view>

namespace quelt::desktop {
namespace {

constexpr guint readTimeoutMs = 1000;
constexpr guint formatsGraceMs = readTimeoutMs;

// One asynchronous read. When the wait gives up first, the callback still comes (with
// the read cancelled) and frees the state then.
struct Read {
  bool done = false;
  bool abandoned = false;
  GCancellable* cancel = g_cancellable_new();
  std::optional<std::string> text;                 // read_text
  std::optional<std::vector<std::uint8_t>> bytes;  // read
  GOutputStream* sink = nullptr;
  ~Read() {
    g_clear_object(&sink);
    g_object_unref(cancel);
  }
};

gboolean onTimeout(gpointer flag) {
  *static_cast<bool*>(flag) = true;
  return G_SOURCE_REMOVE;
}

// Runs the default main context until the read is done or the time is up. True when done.
bool await(Read* read) {
  bool timedOut = false;
  const guint timer = g_timeout_add(readTimeoutMs, onTimeout, &timedOut);
  while (!read->done && !timedOut) g_main_context_iteration(nullptr, TRUE);
  if (!timedOut) g_source_remove(timer);
  return read->done;
}

// Waits for a read; frees it now when it finished, or leaves it to its callback.
template <typename T>
std::optional<T> finish(Read* read, std::optional<T> Read::*field) {
  if (!await(read)) {
    read->abandoned = true;
    g_cancellable_cancel(read->cancel);
    return std::nullopt;
  }
  std::optional<T> out = std::move(read->*field);
  delete read;
  return out;
}

// Ends a read from a callback: a read nobody waits for any more is freed.
bool settleRead(Read* read) {
  if (read->abandoned) {
    delete read;
    return false;
  }
  read->done = true;
  return true;
}

void onText(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<Read*>(data);
  GError* error = nullptr;
  char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &error);
  if (!read->abandoned && text) read->text = std::string(text);
  g_free(text);
  g_clear_error(&error);
  settleRead(read);
}

void onSpliced(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<Read*>(data);
  GError* error = nullptr;
  const gssize size = g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
  if (!read->abandoned && size >= 0) {
    auto* memory = G_MEMORY_OUTPUT_STREAM(read->sink);
    const auto* start = static_cast<const std::uint8_t*>(g_memory_output_stream_get_data(memory));
    const gsize length = g_memory_output_stream_get_data_size(memory);
    read->bytes = std::vector<std::uint8_t>(start, start + length);
  }
  g_clear_error(&error);
  settleRead(read);
}

void onStream(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<Read*>(data);
  GError* error = nullptr;
  GInputStream* stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, &error);
  g_clear_error(&error);
  if (!stream || read->abandoned) {
    if (stream) g_object_unref(stream);
    settleRead(read);
    return;
  }
  read->sink = g_memory_output_stream_new_resizable();
  g_output_stream_splice_async(
      read->sink, stream,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, read->cancel, onSpliced, read);
  g_object_unref(stream);
}

GdkContentProvider* bytesProvider(std::string_view type, const void* data, std::size_t size) {
  GBytes* bytes = g_bytes_new(data, size);
  GdkContentProvider* provider =
      gdk_content_provider_new_for_bytes(std::string(type).c_str(), bytes);
  g_bytes_unref(bytes);
  return provider;
}

}  // namespace

std::unique_ptr<ClipboardCodeBoard> ClipboardCodeBoard::open() {
  if (!gtk_is_initialized() && !gtk_init_check()) return nullptr;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return std::make_unique<ClipboardCodeBoard>(display);
}

ClipboardCodeBoard::ClipboardCodeBoard(GdkDisplay* display)
    : clipboard_(GDK_CLIPBOARD(g_object_ref(gdk_display_get_clipboard(display)))) {
  handler_ = g_signal_connect(clipboard_, "changed", G_CALLBACK(onChanged), this);
}

ClipboardCodeBoard::~ClipboardCodeBoard() {
  g_signal_handler_disconnect(clipboard_, handler_);
  g_object_unref(clipboard_);
}

void ClipboardCodeBoard::onChanged(GdkClipboard*, gpointer self) {
  ++static_cast<ClipboardCodeBoard*>(self)->changeCount_;
}

// Handles what is already queued, so news of another program's copy is counted.
void ClipboardCodeBoard::settle() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

std::int64_t ClipboardCodeBoard::changeCount() {
  settle();
  return changeCount_;
}

std::optional<std::string> ClipboardCodeBoard::currentString() {
  settle();
  auto* read = new Read;
  gdk_clipboard_read_text_async(clipboard_, read->cancel, onText, read);
  return finish(read, &Read::text);
}

std::int64_t ClipboardCodeBoard::write(const std::string& code) {
  const std::string_view concealed = CodeAutoCopy::concealedType;
  GdkContentProvider* parts[] = {
      bytesProvider(plainTextType, code.data(), code.size()),
      bytesProvider("text/plain", code.data(), code.size()),
      bytesProvider(passwordManagerHint, "secret", 6),
      bytesProvider(concealed, code.data(), code.size()),
  };
  GdkContentProvider* content = gdk_content_provider_new_union(parts, G_N_ELEMENTS(parts));
  gdk_clipboard_set_content(clipboard_, content);
  g_object_unref(content);
  return changeCount();
}

void ClipboardCodeBoard::clear() {
  // Keep owning the clipboard, with nothing on offer: giving it up (null content) makes
  // X11 announce the change again later, which would count as someone else's write.
  GdkContentProvider* nothing = gdk_content_provider_new_union(nullptr, 0);
  gdk_clipboard_set_content(clipboard_, nothing);
  g_object_unref(nothing);
  settle();
}

std::optional<std::vector<CodeBoard::Item>> ClipboardCodeBoard::snapshot() {
  settle();
  gsize count = 0;
  const char* const* types =
      gdk_content_formats_get_mime_types(gdk_clipboard_get_formats(clipboard_), &count);
  if (count == 0 && !gdk_clipboard_is_local(clipboard_)) {
    // Another program's copy is announced before its list of types arrives: give the
    // list a moment before calling the clipboard empty.
    bool timedOut = false;
    const guint timer = g_timeout_add(formatsGraceMs, onTimeout, &timedOut);
    while (count == 0 && !timedOut) {
      g_main_context_iteration(nullptr, TRUE);
      types = gdk_content_formats_get_mime_types(gdk_clipboard_get_formats(clipboard_), &count);
    }
    if (!timedOut) g_source_remove(timer);
  }
  // Copy the names: the formats may change while the main context runs.
  std::vector<std::string> names(types, types + count);
  Item item;
  for (const std::string& type : names) {
    auto* read = new Read;
    const char* wanted[] = {type.c_str(), nullptr};
    gdk_clipboard_read_async(clipboard_, wanted, G_PRIORITY_DEFAULT, read->cancel, onStream, read);
    if (auto bytes = finish(read, &Read::bytes)) item[type] = std::move(*bytes);
  }
  if (item.empty()) return std::nullopt;
  return std::vector<Item>{std::move(item)};
}

void ClipboardCodeBoard::restore(const std::vector<Item>& items) {
  Item merged;
  for (const Item& item : items) merged.insert(item.begin(), item.end());
  if (merged.empty()) {
    clear();
    return;
  }
  std::vector<GdkContentProvider*> parts;
  for (const auto& [type, bytes] : merged)
    parts.push_back(bytesProvider(type, bytes.data(), bytes.size()));
  GdkContentProvider* content = gdk_content_provider_new_union(parts.data(), parts.size());
  gdk_clipboard_set_content(clipboard_, content);
  g_object_unref(content);
  settle();
}

}  // namespace quelt::desktop
