/*
 * Loads pictures from disk or the web into textures and shows one in a view that zooms and drags.
 * Both loaders check what they can first, then hand a job to decodeInThread, which decodes on a
 * worker and gives the texture to the asker's callback on the calling thread. A web picture first
 * travels through a chain of asynchronous reads, with a single Fetch passed from step to step. A
 * failure reaches the callback as nullptr, while a cancelled load never calls it. The zoom view
 * keeps its state on the widget itself, where the drawing and the gestures find it.
 */
#include "tools/companion/panel/PictureView.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "QueltShared/items/ForwardPictures.h"

namespace quelt::panel {

namespace {

// Copied to the worker, so decode never touches the caller's string. The bound is the side, in
// pixels, of the square the decoded picture must fit.
struct LoadJob {
  std::string path;
  int bound = 0;
};

// Runs on a worker thread. A failure is returned as a null pointer and not as a GError, because
// decodeInThread's callback takes any error for a cancellation and would leave the asker without
// an answer.
void decode(GTask* task, gpointer, gpointer data, GCancellable*) {
  const auto* job = static_cast<const LoadJob*>(data);
  int width = 0;
  int height = 0;
  // The header alone first: a picture too large to decode is refused before any pixel.
  if (!gdk_pixbuf_get_file_info(job->path.c_str(), &width, &height) || width <= 0 || height <= 0 ||
      width > maxPictureSide || height > maxPictureSide) {
    g_task_return_pointer(task, nullptr, nullptr);
    return;
  }
  const int bound = std::max(1, job->bound);
  GdkPixbuf* pixbuf = nullptr;
  // A picture already within the bound is loaded as it is: the scaled load would enlarge it to
  // fill the square.
  if (width <= bound && height <= bound) {
    pixbuf = gdk_pixbuf_new_from_file(job->path.c_str(), nullptr);
  } else {
    pixbuf = gdk_pixbuf_new_from_file_at_scale(job->path.c_str(), bound, bound, TRUE, nullptr);
  }
  if (pixbuf) {
    // Gives a new reference even when nothing has to be turned, so the first one is released
    // either way.
    GdkPixbuf* turned = gdk_pixbuf_apply_embedded_orientation(pixbuf);
    g_object_unref(pixbuf);
    pixbuf = turned;
  }
  // The destroy function frees a picture that nobody collects, as when the task was cancelled
  // while this worker was still decoding.
  g_task_return_pointer(task, pixbuf, pixbuf ? g_object_unref : nullptr);
}

// Owns its reference to the bytes; the task deletes the job, and the bytes with it, once the
// worker is through.
struct BytesJob {
  GBytes* bytes = nullptr;
  int bound = 0;
  ~BytesJob() {
    if (bytes) g_bytes_unref(bytes);
  }
};

// Decodes a picture held in memory. The loader tells the size before any pixel: one over
// the bound on the sides is asked for at zero size, which ends the loading at once.
void decodeBytes(GTask* task, gpointer, gpointer data, GCancellable*) {
  const auto* job = static_cast<const BytesJob*>(data);
  struct Wanted {
    int bound;
    bool refused = false;
  } wanted{std::max(1, job->bound)};
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The handler runs inside the write or close calls below, on this same thread, so pointing it at
  // the local `wanted` is sound.
  g_signal_connect(
      loader, "size-prepared",
      G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer w) {
        auto* want = static_cast<Wanted*>(w);
        if (width <= 0 || height <= 0 || width > maxPictureSide || height > maxPictureSide) {
          want->refused = true;
          gdk_pixbuf_loader_set_size(l, 0, 0);
          return;
        }
        if (width > want->bound || height > want->bound) {
          // The smaller ratio keeps the proportions and fits both sides: 4000 by 2000 with a bound
          // of 1000 gives 0.25, so 1000 by 500. The floor of 1 keeps a very thin picture from
          // rounding down to a zero side.
          const double f = std::min(static_cast<double>(want->bound) / width,
                                    static_cast<double>(want->bound) / height);
          gdk_pixbuf_loader_set_size(l, std::max(1, static_cast<int>(width * f)),
                                     std::max(1, static_cast<int>(height * f)));
        }
      }),
      &wanted);
  bool ok = gdk_pixbuf_loader_write_bytes(loader, job->bytes, nullptr) != FALSE;
  // The close stands before `ok` in the condition so that it runs even after a failed write; a
  // loader must be closed before its last reference goes.
  ok = gdk_pixbuf_loader_close(loader, nullptr) != FALSE && ok;
  GdkPixbuf* pixbuf = ok && !wanted.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it hands out, so a reference is taken before the loader is
  // released.
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  g_task_return_pointer(task, pixbuf, pixbuf ? g_object_unref : nullptr);
}

using Done = std::function<void(GdkTexture*)>;

// Runs `work` over `data` in a worker thread; `done` gets the texture on this thread,
// unless `cancellable` was cancelled by then.
void decodeInThread(GTaskThreadFunc work, gpointer data, GDestroyNotify free,
                    GCancellable* cancellable, Done done) {
  // On the heap because the callback outlives this call; the task's callback takes it back into a
  // unique_ptr, which frees it on every path, cancelled or not.
  auto* callback = new Done(std::move(done));
  GTask* task = g_task_new(
      nullptr, cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> callback(static_cast<Done*>(data));
        GError* error = nullptr;
        auto* pixbuf = static_cast<GdkPixbuf*>(g_task_propagate_pointer(G_TASK(result), &error));
        if (error) {
          // Cancelled: the asker is gone.
          g_error_free(error);
          if (pixbuf) g_object_unref(pixbuf);
          return;
        }
        GdkTexture* texture = pixbuf ? gdk_texture_new_for_pixbuf(pixbuf) : nullptr;
        if (pixbuf) g_object_unref(pixbuf);
        (*callback)(texture);
        // The asker only borrows the texture for the length of the call and must take its own
        // reference to keep it, as pictureZoomView does.
        if (texture) g_object_unref(texture);
      },
      callback);
  // A cancelled task answers at once instead of waiting for the decoder. The worker may still be
  // running then, which is why the job belongs to the task and not to the callback.
  g_task_set_return_on_cancel(task, TRUE);
  g_task_set_task_data(task, data, free);
  g_task_run_in_thread(task, work);
  g_object_unref(task);
}

// Made on first use and kept for the life of the process, so all web pictures share one session.
SoupSession* webSession() {
  static SoupSession* session = [] {
    SoupSession* s = soup_session_new();
    soup_session_set_timeout(s, 20);
    soup_session_set_user_agent(s, "quelt");
    return s;
  }();
  return session;
}

// One picture on its way from the web.
struct Fetch {
  Done done;
  int bound = 0;
  GCancellable* cancellable = nullptr;
  SoupMessage* message = nullptr;
  GInputStream* stream = nullptr;
  GByteArray* data = g_byte_array_new();
  ~Fetch() {
    if (cancellable) g_object_unref(cancellable);
    if (message) g_object_unref(message);
    if (stream) g_object_unref(stream);
    g_byte_array_unref(data);
  }
};

// Ends a fetch: nothing for the asker when it cancelled, else the picture or nullptr.
void endFetch(Fetch* fetch, GError* error) {
  // Takes over both the fetch and the error, so a caller must return straight after. The
  // cancellable is asked as well, since a fetch can end without an error, on a bad status for
  // instance, after the asker has gone.
  std::unique_ptr<Fetch> owned(fetch);
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                         (fetch->cancellable && g_cancellable_is_cancelled(fetch->cancellable));
  if (error) g_error_free(error);
  if (cancelled) return;
  fetch->done(nullptr);
}

void readMore(Fetch* fetch);

void decodeFetched(Fetch* fetch) {
  std::unique_ptr<Fetch> owned(fetch);
  auto* job = new BytesJob;
  // Turning the array into bytes uses up one reference. The extra one leaves an emptied array
  // behind for the Fetch destructor to release.
  job->bytes = g_byte_array_free_to_bytes(g_byte_array_ref(fetch->data));
  job->bound = fetch->bound;
  decodeInThread(
      decodeBytes, job, [](gpointer d) { delete static_cast<BytesJob*>(d); }, fetch->cancellable,
      std::move(fetch->done));
}

// Reads one chunk and calls itself again from the callback, so only one read is ever pending. The
// fetch is freed by whichever of endFetch or decodeFetched finishes the chain.
void readMore(Fetch* fetch) {
  g_input_stream_read_bytes_async(
      fetch->stream, 65536, G_PRIORITY_LOW, fetch->cancellable,
      [](GObject* stream, GAsyncResult* result, gpointer data) {
        auto* fetch = static_cast<Fetch*>(data);
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error);
        if (!bytes) return endFetch(fetch, error);
        gsize size = 0;
        const auto* chunk = static_cast<const guint8*>(g_bytes_get_data(bytes, &size));
        // An empty chunk is the end of the stream; a failed read gives no bytes object at all and
        // was handled above.
        if (size == 0) {
          g_bytes_unref(bytes);
          return decodeFetched(fetch);
        }
        g_byte_array_append(fetch->data, chunk, static_cast<guint>(size));
        g_bytes_unref(bytes);
        // Longer than a picture that is shown: not read on.
        if (static_cast<std::int64_t>(fetch->data->len) > ForwardPictures::limit) {
          return endFetch(fetch, nullptr);
        }
        readMore(fetch);
      },
      fetch);
}

struct ZoomView {
  GdkTexture* texture = nullptr;
  PictureZoom zoom;
  // The offset when the drag began, which the drag's updates are added to.
  PictureZoom::Size dragStart;
  ~ZoomView() {
    if (texture) g_object_unref(texture);
  }
};

ZoomView* zoomData(GtkWidget* view) {
  return static_cast<ZoomView*>(g_object_get_data(G_OBJECT(view), "quelt-zoom"));
}

PictureZoom::Size viewSize(GtkWidget* w) {
  return {static_cast<double>(gtk_widget_get_width(w)),
          static_cast<double>(gtk_widget_get_height(w))};
}

void drawZoomed(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer) {
  ZoomView* z = zoomData(GTK_WIDGET(area));
  if (!z || !z->texture) return;
  const double pw = gdk_texture_get_width(z->texture);
  const double ph = gdk_texture_get_height(z->texture);
  if (pw <= 0 || ph <= 0) return;
  // The scale at which the whole picture just fits, multiplied by the zoom. A 1600 by 600 picture
  // in an 800 by 600 view fits at 0.5; zoomed by 2 it is drawn at 1.0, and x starts at (800 -
  // 1600) / 2 = -400, plus the offset.
  const double fit = std::min(width / pw, height / ph);
  const double scale = fit * z->zoom.scale;
  // Scaled about the view's centre, then moved by the offset.
  const double x = (width - pw * scale) / 2 + z->zoom.offset.width;
  const double y = (height - ph * scale) / 2 + z->zoom.offset.height;
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_texture(z->texture);
  if (!pixbuf) return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, scale, scale);
  gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
  // The filter belongs to the current source pattern, so it can only be set after the pixbuf has
  // become the source.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  g_object_unref(pixbuf);
}

}  // namespace

void loadPicture(const std::string& path, std::int64_t size, int bound, GCancellable* cancellable,
                 std::function<void(GdkTexture*)> done) {
  // A refused picture is answered before this function returns, so a caller must have everything
  // its callback uses ready beforehand.
  if (path.empty() || !ForwardPictures::loads(size)) {
    done(nullptr);
    return;
  }
  decodeInThread(
      decode, new LoadJob{path, bound}, [](gpointer d) { delete static_cast<LoadJob*>(d); },
      cancellable, std::move(done));
}

void loadWebPicture(const std::string& url, int bound, GCancellable* cancellable,
                    std::function<void(GdkTexture*)> done) {
  g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
  SoupMessage* message = nullptr;
  // Only web schemes get a message, in either letter case; an address that does not parse has no
  // scheme and ends in the same nullptr answer.
  if (scheme &&
      (g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "http") == 0)) {
    message = soup_message_new_from_uri("GET", uri);
  }
  if (!message) {
    done(nullptr);
    return;
  }
  auto* fetch = new Fetch;
  fetch->done = std::move(done);
  fetch->bound = bound;
  fetch->cancellable = cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr;
  fetch->message = message;
  soup_session_send_async(
      webSession(), message, G_PRIORITY_LOW, cancellable,
      [](GObject* session, GAsyncResult* result, gpointer data) {
        auto* fetch = static_cast<Fetch*>(data);
        GError* error = nullptr;
        fetch->stream = soup_session_send_finish(SOUP_SESSION(session), result, &error);
        if (!fetch->stream) return endFetch(fetch, error);
        const guint status = soup_message_get_status(fetch->message);
        const goffset length = soup_message_headers_get_content_length(
            soup_message_get_response_headers(fetch->message));
        // The announced length spares reading a body that is too long. It is 0 when the server
        // gives none, so readMore also counts the bytes as they come.
        if (status < 200 || status > 299 || length > ForwardPictures::limit) {
          return endFetch(fetch, nullptr);
        }
        readMore(fetch);
      },
      fetch);
}

GtkWidget* pictureZoomView(GdkTexture* texture) {
  GtkWidget* area = gtk_drawing_area_new();
  auto* z = new ZoomView;
  z->texture = texture ? GDK_TEXTURE(g_object_ref(texture)) : nullptr;
  // The widget owns the state and deletes it when it is finalized, which also releases the
  // texture.
  g_object_set_data_full(G_OBJECT(area), "quelt-zoom", z,
                         [](gpointer data) { delete static_cast<ZoomView*>(data); });
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), drawZoomed, nullptr, nullptr);
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);

  GtkGesture* click = gtk_gesture_click_new();
  g_signal_connect(
      click, "released",
      G_CALLBACK(+[](GtkGestureClick* gesture, int presses, double x, double y, gpointer) {
        // The second release of a double click counts 2 and is passed over, so a double click
        // toggles the zoom once and not back again.
        if (presses != 1) return;
        GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
        ZoomView* z = zoomData(w);
        z->zoom.toggle({x, y}, viewSize(w));
        gtk_widget_queue_draw(w);
      }),
      nullptr);
  gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(click));

  GtkGesture* drag = gtk_gesture_drag_new();
  g_signal_connect(drag, "drag-begin",
                   G_CALLBACK(+[](GtkGestureDrag* gesture, double, double, gpointer) {
                     GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
                     ZoomView* z = zoomData(w);
                     z->dragStart = z->zoom.offset;
                   }),
                   nullptr);
  g_signal_connect(
      drag, "drag-update", G_CALLBACK(+[](GtkGestureDrag* gesture, double dx, double dy, gpointer) {
        GtkWidget* w = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
        ZoomView* z = zoomData(w);
        if (!z->zoom.zoomed()) return;
        // A drag is no click.
        if (std::hypot(dx, dy) > 4) {
          gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
        }
        // The deltas count from the start of the drag, not from the last update, so they are added
        // to the stored offset: from 30, updates of 10 and then 15 give 40 and then 45.
        z->zoom.place(z->zoom.scale, {z->dragStart.width + dx, z->dragStart.height + dy},
                      viewSize(w));
        gtk_widget_queue_draw(w);
      }),
      nullptr);
  gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(drag));
  return area;
}

// Points into the view's own data, so it is valid only while the view lives, and is nullptr for a
// widget not made by pictureZoomView. A change made through it shows once the view is redrawn.
PictureZoom* pictureZoomOf(GtkWidget* view) {
  ZoomView* z = zoomData(view);
  return z ? &z->zoom : nullptr;
}

void openPictureWindow(GtkWindow* parent, const std::string& path, std::int64_t size,
                       const std::string& title) {
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(window), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  gtk_widget_add_css_class(window, "quelt-panel");
  GtkWidget* waiting = gtk_label_new("Loading…");
  gtk_window_set_child(GTK_WINDOW(window), waiting);
  gtk_window_present(GTK_WINDOW(window));
  GCancellable* cancellable = g_cancellable_new();
  // Closing the window before the picture arrives drops it.
  g_signal_connect_data(
      window, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer c) { g_cancellable_cancel(G_CANCELLABLE(c)); }),
      g_object_ref(cancellable), [](gpointer c, GClosure*) { g_object_unref(c); },
      GConnectFlags(0));
  // Keeps the window object alive until the callback is gone. The shared pointer lets the lambda
  // be copied, as std::function requires, while holding a single GTK reference.
  std::shared_ptr<GtkWidget> target(GTK_WIDGET(g_object_ref(window)),
                                    [](GtkWidget* w) { g_object_unref(w); });
  loadPicture(path, size, 4096, cancellable, [target](GdkTexture* texture) {
    GtkWindow* shown = GTK_WINDOW(target.get());
    if (texture) {
      gtk_window_set_child(shown, pictureZoomView(texture));
    } else {
      gtk_window_set_child(shown, gtk_label_new("This picture cannot be shown."));
    }
  });
  g_object_unref(cancellable);
}

}  // namespace quelt::panel
