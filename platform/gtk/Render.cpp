/*
 * Turns a view tree into PNG bytes by hosting it in a real window, waiting until layout has
 * settled, and having the window's own renderer rasterise a snapshot of the content. The display
 * check and the size check return at once, because no window exists yet. Later failures are kept
 * in one status value, so the window is taken down on those paths as well as after a written file.
 */
#include "platform/gtk/Render.h"

#include <gtk/gtk.h>

#include <string_view>

#include "platform/Files.h"
#include "platform/gtk/HostingView.h"

namespace quelt::platform::gtk {

namespace {

Error renderError(RenderErrorCode code, std::string message) {
  return Error{"RenderError", renderErrorDomain, code, 0, std::move(message)};
}

// Runs the main context until `done` holds or two seconds pass.
template <class F>
bool pumpUntil(F done) {
  // Monotonic time is in microseconds and ignores changes to the wall clock. The iterations do not
  // block, so the limit holds even when no event arrives.
  const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
  // Asked once more, as the last iteration may have met the condition just as time ran out.
  return done();
}

}  // namespace

Failure renderPng(std::shared_ptr<ui::RootView> root, std::optional<AppearanceName> appearance,
                  const std::string& path, int scale) {
  if (!gtk_init_check()) {
    return renderError(renderNoDisplay, "cannot draw " + path + ": no display to open");
  }
  HostingView host(std::move(root), appearance);
  const HostingView::Size size = host.fittingSize();
  if (size.width <= 0 || size.height <= 0) {
    return renderError(renderFailed, "cannot draw " + path + ": the view has no size");
  }

  // A widget draws only while it is mapped, so it goes into a window of its own size.
  GtkWidget* window = gtk_window_new();
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* content = host.widget();
  // Start alignment stops a larger window from stretching the content, which would then never
  // match the exact size awaited below.
  gtk_widget_set_halign(content, GTK_ALIGN_START);
  gtk_widget_set_valign(content, GTK_ALIGN_START);
  gtk_window_set_child(GTK_WINDOW(window), content);
  gtk_window_present(GTK_WINDOW(window));
  const bool laidOut = pumpUntil([&] {
    return gtk_widget_get_mapped(content) && gtk_widget_get_width(content) == size.width &&
           gtk_widget_get_height(content) == size.height;
  });

  Failure status;
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  if (!laidOut || !renderer) {
    status = renderError(renderFailed, "cannot draw " + path + ": the window was never shown");
  } else {
    g_autoptr(GdkPaintable) paintable = gtk_widget_paintable_new(content);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    // A view of 100 by 40 at scale 2 is drawn enlarged into a viewport of 200 by 80, so text is
    // rasterised at the higher resolution.
    gtk_snapshot_scale(snapshot, static_cast<float>(scale), static_cast<float>(scale));
    gdk_paintable_snapshot(paintable, snapshot, size.width, size.height);
    const graphene_rect_t viewport = GRAPHENE_RECT_INIT(
        0, 0, static_cast<float>(size.width * scale), static_cast<float>(size.height * scale));
    g_autoptr(GskRenderNode) node = gtk_snapshot_free_to_node(snapshot);
    // A snapshot in which nothing was drawn gives no node; a transparent one keeps the picture's
    // size.
    if (!node) {
      const GdkRGBA clear{0, 0, 0, 0};
      node = gsk_color_node_new(&clear, &viewport);
    }
    g_autoptr(GdkTexture) texture = gsk_renderer_render_texture(renderer, node, &viewport);
    g_autoptr(GBytes) png = texture ? gdk_texture_save_to_png_bytes(texture) : nullptr;
    if (!png) {
      status = renderError(renderFailed, "cannot draw " + path + ": the renderer gave no picture");
    } else {
      gsize length = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(png, &length));
      status = files::write(path, std::string_view(data, length));
    }
  }
  // The content leaves first, so destroying the window does not tear down a widget that the host
  // still manages.
  gtk_window_set_child(GTK_WINDOW(window), nullptr);
  gtk_window_destroy(GTK_WINDOW(window));
  return status;
}

}  // namespace quelt::platform::gtk
