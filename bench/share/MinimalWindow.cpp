// The floor for the sheet's start-up: the smallest GTK 4 program that shows a window
// with one label, ending as soon as its first frame has been painted.
#include <gtk/gtk.h>
#include <unistd.h>

int main() {
  if (!gtk_init_check()) return 2;
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_child(GTK_WINDOW(window), gtk_label_new("Send with quelt"));
  gtk_window_set_default_size(GTK_WINDOW(window), 340, 300);
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     g_signal_connect(gtk_widget_get_frame_clock(w), "after-paint",
                                      G_CALLBACK(+[](GdkFrameClock*, gpointer) { _exit(0); }),
                                      nullptr);
                   }),
                   nullptr);
  gtk_window_present(GTK_WINDOW(window));
  while (true) g_main_context_iteration(nullptr, TRUE);
}
