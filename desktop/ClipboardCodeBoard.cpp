// The desktop clipboard as a CodeBoard: see ClipboardCodeBoard.h.
#include "desktop/ClipboardCodeBoard.h"

#include <gtk/gtk.h>

#include <string_view>
#include <utility>

namespace quelt::desktop {

namespace {

constexpr guint typeTimeoutMs = 1000;
constexpr guint readTimeoutMs = 3000;
constexpr guint formatsPollMs = 50;
constexpr int formatsTries = typeTimeoutMs / formatsPollMs;
constexpr gsize chunkBytes = 64 * 1024;

}  // namespace

// One type being read, in chunks.
struct TypeRead {
  TypeRead(ClipboardCodeBoard::Read* r, std::string t) : read(r), type(std::move(t)) {}
  ~TypeRead() {
    if (stream) g_object_unref(stream);
    g_object_unref(cancel);
  }
  ClipboardCodeBoard::Read* read;
  std::string type;
  GCancellable* cancel = g_cancellable_new();
  GInputStream* stream = nullptr;
  std::vector<std::uint8_t> bytes;
};

// One reading of another program's contents: type after type (X11 owners answer one
// conversion at a time), each within a second and all within three. Freed when its
// answer is given and no GTK call on its behalf is still out.
struct ClipboardCodeBoard::Read {
  ClipboardCodeBoard* board = nullptr;  // null once the board is gone
  std::function<void(std::optional<std::vector<Item>>)> done;
  Item item;
  std::vector<std::string> types;
  std::size_t next = 0;
  TypeRead* current = nullptr;  // the type being read
  int outstanding = 0;          // types whose GTK calls are not yet answered
  guint deadline = 0;
  guint typeTimer = 0;
  guint formatsWait = 0;
  int formatsTries = 0;
  bool answered = false;

  void stopTimers() {
    for (guint* timer : {&deadline, &typeTimer, &formatsWait}) {
      if (*timer) g_source_remove(*timer);
      *timer = 0;
    }
  }

  // Gives the answer once; the board forgets the read.
  void answer() {
    if (answered) return;
    answered = true;
    stopTimers();
    if (current) g_cancellable_cancel(current->cancel);
    current = nullptr;
    auto callback = std::move(done);
    if (board) board->reads_.erase(this);
    if (board && callback) {
      std::optional<std::vector<Item>> out;
      if (!item.empty()) out = std::vector<Item>{std::move(item)};
      callback(std::move(out));
    }
    if (outstanding == 0) delete this;
  }

  void readNext();
  // A type's GTK calls have ended; `whole` when its bytes were read to the end.
  void finished(TypeRead* part, bool whole) {
    const bool wasCurrent = current == part;
    if (wasCurrent) {
      if (typeTimer) g_source_remove(typeTimer);
      typeTimer = 0;
      current = nullptr;
      if (whole && !answered) item[part->type] = std::move(part->bytes);
    }
    delete part;
    --outstanding;
    if (answered) {
      if (outstanding == 0) delete this;
    } else if (wasCurrent) {
      readNext();
    }
  }
};

namespace {

using Read = ClipboardCodeBoard::Read;

// Whether the part's bytes are still wanted.
bool wanted(TypeRead* part) {
  return !part->read->answered && part->read->current == part;
}

void onChunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* part = static_cast<TypeRead*>(data);
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
  if (!chunk || !wanted(part)) {
    if (chunk) g_bytes_unref(chunk);
    return part->read->finished(part, false);
  }
  gsize size = 0;
  const auto* start = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
  if (size == 0 || part->bytes.size() + size > ClipboardCodeBoard::kMaxBytes) {
    g_bytes_unref(chunk);
    return part->read->finished(part, size == 0);
  }
  part->bytes.insert(part->bytes.end(), start, start + size);
  g_bytes_unref(chunk);
  g_input_stream_read_bytes_async(part->stream, chunkBytes, G_PRIORITY_DEFAULT, part->cancel,
                                  onChunk, part);
}

void onStream(GObject* source, GAsyncResult* result, gpointer data) {
  auto* part = static_cast<TypeRead*>(data);
  part->stream = gdk_clipboard_read_finish(GDK_CLIPBOARD(source), result, nullptr, nullptr);
  if (!part->stream || !wanted(part)) return part->read->finished(part, false);
  g_input_stream_read_bytes_async(part->stream, chunkBytes, G_PRIORITY_DEFAULT, part->cancel,
                                  onChunk, part);
}

}  // namespace

void Read::readNext() {
  if (answered) return;
  if (next >= types.size() || !board) return answer();
  auto* part = new TypeRead(this, types[next++]);
  current = part;
  ++outstanding;
  // A type that does not come in time is given up; its call ends by itself.
  typeTimer = g_timeout_add(
      typeTimeoutMs,
      [](gpointer data) -> gboolean {
        auto* read = static_cast<Read*>(data);
        read->typeTimer = 0;
        g_cancellable_cancel(read->current->cancel);
        read->current = nullptr;
        read->readNext();
        return G_SOURCE_REMOVE;
      },
      this);
  const char* wantedTypes[] = {part->type.c_str(), nullptr};
  gdk_clipboard_read_async(board->clipboard_, wantedTypes, G_PRIORITY_DEFAULT, part->cancel,
                           onStream, part);
}

namespace {

GdkContentProvider* bytesProvider(std::string_view type, const void* data, std::size_t size) {
  GBytes* bytes = g_bytes_new(data, size);
  GdkContentProvider* provider =
      gdk_content_provider_new_for_bytes(std::string(type).c_str(), bytes);
  g_bytes_unref(bytes);
  return provider;
}

std::vector<std::string> offeredTypes(GdkClipboard* clipboard) {
  gsize count = 0;
  const char* const* types =
      gdk_content_formats_get_mime_types(gdk_clipboard_get_formats(clipboard), &count);
  return std::vector<std::string>(types, types + count);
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
  for (Read* read : std::set<Read*>(reads_)) {
    read->board = nullptr;
    read->done = nullptr;
    read->answer();
  }
  g_signal_handler_disconnect(clipboard_, handler_);
  if (own_) g_object_unref(own_);
  g_object_unref(clipboard_);
}

void ClipboardCodeBoard::onChanged(GdkClipboard*, gpointer self) {
  ++static_cast<ClipboardCodeBoard*>(self)->changeCount_;
}

std::int64_t ClipboardCodeBoard::changeCount() {
  return changeCount_;
}

bool ClipboardCodeBoard::holdsOwn() const {
  return own_ && gdk_clipboard_is_local(clipboard_) &&
         gdk_clipboard_get_content(clipboard_) == own_;
}

void ClipboardCodeBoard::offer(const Item& item) {
  std::vector<GdkContentProvider*> parts;
  for (const auto& [type, bytes] : item)
    parts.push_back(bytesProvider(type, bytes.data(), bytes.size()));
  // An empty union keeps the clipboard ours with nothing on offer: giving it up (null
  // content) makes X11 announce the change again later, as if someone else had written.
  GdkContentProvider* content = gdk_content_provider_new_union(parts.data(), parts.size());
  gdk_clipboard_set_content(clipboard_, content);
  if (own_) g_object_unref(own_);
  own_ = content;  // our reference, so the pointer is never another provider's
  ownItem_ = item;
}

std::optional<std::string> ClipboardCodeBoard::currentString() {
  if (!holdsOwn()) return std::nullopt;
  for (const char* type : {plainTextType, "text/plain"}) {
    auto found = ownItem_.find(type);
    if (found != ownItem_.end()) return std::string(found->second.begin(), found->second.end());
  }
  return std::nullopt;
}

std::int64_t ClipboardCodeBoard::write(const std::string& code) {
  const std::vector<std::uint8_t> text(code.begin(), code.end());
  offer({{plainTextType, text},
         {"text/plain", text},
         {passwordManagerHint, {'s', 'e', 'c', 'r', 'e', 't'}},
         {std::string(CodeAutoCopy::concealedType), text}});
  return changeCount_;
}

void ClipboardCodeBoard::clear() {
  offer({});
}

std::optional<std::vector<CodeBoard::Item>> ClipboardCodeBoard::snapshot() {
  if (!holdsOwn() || ownItem_.empty()) return std::nullopt;
  return std::vector<Item>{ownItem_};
}

void ClipboardCodeBoard::readSnapshot(std::function<void(std::optional<std::vector<Item>>)> done) {
  // Contents of this process's own (ours, or left by a board gone) are not read through
  // the clipboard: GDK serves a local read only while the provider lives.
  if (gdk_clipboard_is_local(clipboard_)) {
    done(snapshot());
    return;
  }
  auto* read = new Read;
  read->board = this;
  read->done = std::move(done);
  reads_.insert(read);
  if (!offeredTypes(clipboard_).empty()) return startReads(read);
  // Another program's copy is announced before its list of types arrives: give the list
  // a moment before calling the clipboard empty.
  read->formatsWait = g_timeout_add(
      formatsPollMs,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Read*>(data);
        if (offeredTypes(r->board->clipboard_).empty() && ++r->formatsTries < formatsTries)
          return G_SOURCE_CONTINUE;
        r->formatsWait = 0;
        r->board->startReads(r);
        return G_SOURCE_REMOVE;
      },
      read);
}

void ClipboardCodeBoard::startReads(Read* read) {
  read->types = offeredTypes(clipboard_);
  if (read->types.size() > kMaxTypes) read->types.resize(kMaxTypes);
  read->deadline = g_timeout_add(
      readTimeoutMs,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Read*>(data);
        r->deadline = 0;
        r->answer();
        return G_SOURCE_REMOVE;
      },
      read);
  read->readNext();
}

void ClipboardCodeBoard::restore(const std::vector<Item>& items) {
  Item merged;
  for (const Item& item : items) merged.insert(item.begin(), item.end());
  offer(merged);
}

}  // namespace quelt::desktop
