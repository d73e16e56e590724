/*
 * Shows one shortcut and records a new one from the keyboard. The record button turns recording
 * on, and a key controller on that button passes each press to take, which ends the recording,
 * refuses the press or saves it. Saving, turning off and resetting all stop the recording, change
 * the defaults, redraw the caps from what is stored and only then report the change. The defaults
 * must outlive the field, which keeps a reference to them.
 */
#include "tools/companion/panel/ShortcutField.h"

#include "desktop/KeyEvent.h"
#include "tools/companion/panel/PageParts.h"

namespace quelt::panel {
namespace {

// The key position of Escape, which ends recording with nothing changed.
constexpr std::uint32_t escapePosition = 53;

// Returning TRUE keeps the press from going further. Outside recording every key passes, so Enter
// and Space still work the button. While recording, a modifier alone is swallowed: for Ctrl+K, the
// Ctrl press is held back and the K press goes to take.
gboolean keyPressed(GtkEventControllerKey* controller, guint, guint, GdkModifierType,
                    gpointer data) {
  auto* field = static_cast<ShortcutField*>(data);
  if (!field->recording()) return FALSE;
  GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
  if (!event || gdk_event_get_event_type(event) != GDK_KEY_PRESS) return FALSE;
  if (gdk_key_event_is_modifier(event)) return TRUE;  // wait for the key itself
  return field->take(desktop::keyEvent(event));
}

}  // namespace

ShortcutField::ShortcutField(ShortcutAction action, platform::Defaults& defaults,
                             std::function<void()> changed)
    : action_(action), defaults_(defaults), changed_(std::move(changed)) {
  // The field's own reference keeps the widgets, and with them the key controller, alive until the
  // destructor has disconnected its handler.
  root_ = g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 4));
  gtk_widget_set_name(root_, std::string(action.name()).c_str());
  gtk_box_append(GTK_BOX(root_), parts::label(action.title()));
  GtkWidget* line = parts::row();
  caps_ = parts::row();
  gtk_widget_set_hexpand(caps_, TRUE);
  gtk_box_append(GTK_BOX(line), caps_);
  // One button both starts and stops; a second click ends recording with the stored shortcut
  // unchanged.
  recordButton_ = parts::button(recordText, [this] {
    if (recording_) {
      stopRecording();
    } else {
      startRecording();
    }
  });
  parts::name(recordButton_, std::string(recordText) + " " + std::string(action.title()));
  gtk_box_append(GTK_BOX(line), recordButton_);
  GtkWidget* off = parts::button(turnOffText, [this] { turnOff(); });
  parts::name(off, std::string(turnOffText) + " " + std::string(action.title()));
  gtk_box_append(GTK_BOX(line), off);
  GtkWidget* back = parts::button(resetText, [this] { reset(); });
  parts::name(back, std::string(resetText) + " " + std::string(action.title()));
  gtk_box_append(GTK_BOX(line), back);
  gtk_box_append(GTK_BOX(root_), line);
  hint_ = parts::label("", "dim-label");
  gtk_widget_set_visible(hint_, FALSE);
  gtk_box_append(GTK_BOX(root_), hint_);

  // The record button has the focus while recording, so its key controller sees the press
  // before any other handler of the window.
  keys_ = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(keys_, GTK_PHASE_CAPTURE);
  g_signal_connect(keys_, "key-pressed", G_CALLBACK(keyPressed), this);
  // The button takes over the controller, so keys_ is only borrowed and is not released in the
  // destructor.
  gtk_widget_add_controller(recordButton_, keys_);
  refresh();
}

ShortcutField::~ShortcutField() {
  // The controller lives as long as the widgets, which may outlive this field.
  g_signal_handlers_disconnect_by_data(keys_, this);
  g_object_unref(root_);
}

// Draws from the defaults and not from the last key press, so the caps show what was really
// stored. The row's name carries the whole shortcut as one text, since the caps are separate
// labels.
void ShortcutField::refresh() {
  parts::clear(caps_);
  auto shortcut = Shortcut::saved(action_, defaults_);
  if (!shortcut) {
    gtk_box_append(GTK_BOX(caps_), parts::label(offText, "dim-label"));
    parts::name(caps_, std::string(action_.title()) + ": " + std::string(offText));
    return;
  }
  std::string shown = shortcut->display();
  for (const std::string& cap : keycaps(shown)) {
    GtkWidget* c = gtk_label_new(cap.c_str());
    gtk_widget_add_css_class(c, "keycap");
    gtk_box_append(GTK_BOX(caps_), c);
  }
  parts::name(caps_, std::string(action_.title()) + ": " + shown);
}

void ShortcutField::startRecording() {
  recording_ = true;
  gtk_button_set_label(GTK_BUTTON(recordButton_), std::string(recordingText).c_str());
  // The key controller sits on this button, so presses reach it only while the button has the
  // focus.
  gtk_widget_grab_focus(recordButton_);
}

void ShortcutField::stopRecording() {
  recording_ = false;
  gtk_button_set_label(GTK_BUTTON(recordButton_), std::string(recordText).c_str());
}

bool ShortcutField::take(const Shortcut::KeyEvent& event) {
  if (!recording_) return false;
  // Caps Lock is masked out, so Escape ends recording with it on or off. Ctrl+Escape leaves a flag
  // set and is treated as a possible shortcut.
  if (event.keyCode == escapePosition && (event.flags & ~Shortcut::KeyEvent::capsLock) == 0) {
    stopRecording();
    gtk_widget_set_visible(hint_, FALSE);
    return true;
  }
  auto shortcut = Shortcut::fromEvent(event);
  // A refused press still counts as taken, and recording goes on with the hint shown, so the user
  // can try again at once.
  if (!shortcut) {
    gtk_label_set_text(GTK_LABEL(hint_), std::string(refusedText).c_str());
    gtk_widget_set_visible(hint_, TRUE);
    return true;
  }
  gtk_widget_set_visible(hint_, FALSE);
  stopRecording();
  Shortcut::save(*shortcut, action_, defaults_);
  refresh();
  if (changed_) changed_();
  return true;
}

// Stores an explicit "no shortcut", where reset removes the stored keys instead.
void ShortcutField::turnOff() {
  stopRecording();
  Shortcut::save(std::nullopt, action_, defaults_);
  refresh();
  if (changed_) changed_();
}

void ShortcutField::reset() {
  stopRecording();
  // The action's two keys gone: the clipboard's shortcut reads as the default again, the
  // panel's as none.
  std::string stored = std::string(action_.name()) + "Shortcut";
  // The names are built by hand: an action named x loses xShortcut and xShortcutOff. They must
  // match the names Shortcut uses, or the old setting would survive the reset.
  defaults_.remove(stored);
  defaults_.remove(stored + "Off");
  refresh();
  if (changed_) changed_();
}

}  // namespace quelt::panel
