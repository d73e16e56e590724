// The user's settings: text size, link tapping and appearance; the phone's notifications
// (code copying, the apps watched for codes, muted apps); saving received files; the two
// system-wide shortcuts, with the commands to bind where the desktop cannot take them from
// the companion; and erasing what belongs to this computer's user. Every change is saved
// at once and the companion told.
#include <algorithm>

#include "QueltShared/look/AppearanceChoice.h"
#include "QueltShared/notices/MirrorNotice.h"
#include "QueltShared/preferences/LocalPreferences.h"
#include "QueltShared/preferences/Shortcut.h"
#include "tools/companion/panel/PageParts.h"
#include "tools/companion/panel/Panel.h"
#include "tools/companion/panel/ShortcutField.h"

namespace quelt::panel {
namespace {

namespace M = MirrorNotice;

// Keys under which this page reads and writes the user defaults itself. Text size, appearance,
// link opening and the shortcuts go through their own types instead. Renaming a key here would
// leave the value already stored under the old name unread.
constexpr const char* mutedKey = "mutedApps";
constexpr const char* copyCodesKey = "copyCodes";
constexpr const char* codeAppsKey = "codeApps";
constexpr const char* autoSaveKey = "autoSave";
constexpr const char* autoSaveSinceKey = "autoSaveSince";
constexpr const char* downloadFolderKey = "downloadFolder";

// Reads a stored list of strings. A key that is not set gives an empty list, and an element that
// is not a string is skipped, so a list of "Mail", 7 and "Chat" reads as "Mail" and "Chat".
std::vector<std::string> texts(const platform::Defaults& defaults, const char* key) {
  std::vector<std::string> out;
  if (auto stored = defaults.array(key)) {
    for (const platform::Value& v : *stored) {
      if (const auto* s = v.as<std::string>()) out.push_back(*s);
    }
  }
  return out;
}

// Replaces the whole list under the key. Callers change a list by reading it with texts, editing
// the copy and writing it back, so elements that texts skipped are gone after the first edit.
void setTexts(platform::Defaults& defaults, const char* key, const std::vector<std::string>& list) {
  platform::Array values;
  for (const std::string& s : list) values.emplace_back(s);
  defaults.set(key, std::move(values));
}

// Copies the labels of a choice type into the vector that addChoice takes. Only the views are
// copied; the text stays owned by the choice type. The order is kept, because the position of a
// label is what the change handler gets back.
template <class Choice>
std::vector<std::string_view> labelsOf() {
  return {Choice::labels.begin(), Choice::labels.end()};
}

// The folder shown while the user has chosen none. GLib returns null when the desktop configures
// no download directory; then a home of /home/user gives /home/user/Downloads. The result is only
// shown, not stored, so it follows the desktop's setting until a folder is chosen.
std::string defaultDownloadFolder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
  return std::string(g_get_home_dir()) + "/Downloads";
}

// The frame (root_, the title and body_) is built once, and refresh fills body_ from the defaults
// as often as needed. Change handlers write to context_.defaults and then call parts::changed;
// those that alter what the page lists also call refresh. The handlers, the folder dialog and the
// two D-Bus callbacks hold a bare pointer to the page, so the destructor has to cut off whatever
// can still call back.
class SettingsPage final : public Page {
 public:
  explicit SettingsPage(Context& context) : context_(context), cancel_(g_cancellable_new()) {
    GtkWidget* content = nullptr;
    // Sinking the floating reference makes the page an owner of its widget, so root_ stays valid
    // when the panel takes it out of its parent. The destructor gives this reference back.
    root_ = g_object_ref_sink(parts::scrollingPage(&content));
    gtk_box_append(GTK_BOX(content), parts::heading("Settings"));
    body_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_box_append(GTK_BOX(content), body_);
    refresh();
    // The answer arrives later through the main loop, after the page is complete. The result is
    // kept in needsCommands_, so the question is asked once per page and not at each refresh.
    checkGlobalShortcuts();
  }

  ~SettingsPage() override {
    // Cancelling comes first: a D-Bus call still in flight then ends with the cancelled error, on
    // which its callback returns without touching the page.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (chooser_) {
      // Disconnected before the dialog is destroyed, so no late response can reach folderChosen on
      // a page that is going away.
      g_signal_handlers_disconnect_by_data(chooser_, this);
      gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser_));
      g_object_unref(chooser_);
    }
    // The fields go while the page still holds its widgets; each one disconnects its own key
    // handler as it is destroyed.
    fields_.clear();
    g_object_unref(root_);
  }

  GtkWidget* widget() override { return root_; }

  // Rebuilds everything below the title from the stored values. Whatever was not saved is lost,
  // such as a half-typed app name or a shortcut being recorded. Without a settings file the page
  // shows one line of text and no controls, so the handlers below can use context_.defaults
  // without a check.
  void refresh() override {
    // Cleared together with the widgets, otherwise each rebuild would add another set of fields to
    // the ones whose rows are gone.
    fields_.clear();
    parts::clear(body_);
    if (!context_.defaults) {
      gtk_box_append(GTK_BOX(body_), parts::label("The settings file cannot be found."));
      return;
    }
    platform::Defaults& d = *context_.defaults;
    look(d);
    notices(d);
    saving(d);
    shortcuts(d);
    leaving();
  }

 private:
  // --- Look and links
  void look(platform::Defaults& d) {
    gtk_box_append(GTK_BOX(body_), parts::heading("Look"));
    // The number of the saved case serves as the selected position, and the position picked by the
    // user indexes allCases. This works only while the case numbers, labels and allCases share one
    // order: picking the third label gives at = 2 and saves allCases[2].
    addChoice("Text size", "textSize", labelsOf<TextSizeChoice>(),
              static_cast<guint>(TextSizeChoice::Case(TextSizeChoice::saved(d))), [this](guint at) {
                TextSizeChoice::save(TextSizeChoice::allCases[at], *context_.defaults);
                parts::changed(context_, true);
              });
    addChoice("Appearance", "appearance", labelsOf<AppearanceChoice>(),
              static_cast<guint>(AppearanceChoice::Case(AppearanceChoice::saved(d))),
              [this](guint at) {
                AppearanceChoice::save(AppearanceChoice::allCases[at], *context_.defaults);
                parts::changed(context_, true);
              });
    gtk_box_append(GTK_BOX(body_),
                   parts::switchRow("Open links with one click",
                                    "Links in received texts open when you click them.",
                                    TapOpensLinks::saved(d), "tapOpensLinks", [this](bool on) {
                                      TapOpensLinks::save(on, *context_.defaults);
                                      parts::changed(context_);
                                    }));
  }

  // Adds one line with a title and a selector to the page. The id becomes the widget name, while
  // the title is also given to the selector itself, since the visible label is a separate widget.
  void addChoice(std::string_view title, const char* id,
                 const std::vector<std::string_view>& labels, guint selected,
                 std::function<void(guint)> changed) {
    GtkWidget* line = parts::row();
    GtkWidget* l = parts::label(title);
    gtk_widget_set_hexpand(l, TRUE);
    gtk_box_append(GTK_BOX(line), l);
    GtkWidget* choice = parts::choice(labels, selected, std::move(changed));
    gtk_widget_set_name(choice, id);
    parts::name(choice, title);
    gtk_box_append(GTK_BOX(line), choice);
    gtk_box_append(GTK_BOX(body_), line);
  }

  // --- Phone notifications
  void notices(platform::Defaults& d) {
    gtk_box_append(GTK_BOX(body_), parts::heading(M::sectionTitle));
    gtk_box_append(GTK_BOX(body_), parts::switchRow(M::autoCopyTitle, M::autoCopyDetail,
                                                    d.boolean(copyCodesKey).value_or(false),
                                                    copyCodesKey, [this](bool on) {
                                                      context_.defaults->set(copyCodesKey, on);
                                                      parts::changed(context_);
                                                    }));
    gtk_box_append(GTK_BOX(body_),
                   parts::label("Also look for codes in the notifications of these apps:"));
    // The handler captures the app's name and not its position, and reads the list again when
    // clicked, so an edit made since the page was drawn is kept. Every entry equal to the name is
    // removed, which also clears duplicates.
    for (const std::string& app : texts(d, codeAppsKey)) {
      gtk_box_append(GTK_BOX(body_), listRow(app, "Remove", [this, app] {
                       auto apps = texts(*context_.defaults, codeAppsKey);
                       apps.erase(std::remove(apps.begin(), apps.end(), app), apps.end());
                       setTexts(*context_.defaults, codeAppsKey, apps);
                       parts::changed(context_);
                       // Comes last, because the rebuild takes away the row that holds the clicked
                       // button.
                       refresh();
                     }));
    }
    GtkWidget* line = parts::row();
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_name(entry, "codeAppEntry");
    gtk_entry_set_placeholder_text(GTK_ENTRY(entry), "App name");
    parts::name(entry, "App to watch for codes");
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_box_append(GTK_BOX(line), entry);
    // Adds the typed name unless it is blank or already listed. A blank entry returns early and
    // leaves the page as it is. A name already listed writes nothing, but the refresh still
    // empties the entry. The comparison is exact, so "mail" and "Mail" are two apps.
    auto add = [this, entry] {
      std::string app = gtk_editable_get_text(GTK_EDITABLE(entry));
      // g_strstrip trims in place and returns the pointer it was given, so the copy from g_strdup
      // is what gets trimmed and freed: "  Mail " becomes "Mail".
      gchar* trimmed = g_strstrip(g_strdup(app.c_str()));
      app = trimmed;
      g_free(trimmed);
      if (app.empty()) return;
      auto apps = texts(*context_.defaults, codeAppsKey);
      if (std::find(apps.begin(), apps.end(), app) == apps.end()) {
        apps.push_back(app);
        setTexts(*context_.defaults, codeAppsKey, apps);
        parts::changed(context_);
      }
      refresh();
    };
    GtkWidget* addButton = parts::button("Add", add);
    parts::name(addButton, "Add app to watch for codes");
    gtk_box_append(GTK_BOX(line), addButton);
    // Enter in the entry activates the button, so both ways run the same code. The swapped
    // connection is what passes the button, and not the entry, to gtk_widget_activate.
    g_signal_connect_swapped(entry, "activate", G_CALLBACK(gtk_widget_activate), addButton);
    gtk_box_append(GTK_BOX(body_), line);

    auto muted = texts(d, mutedKey);
    // With no muted app the heading is left out too; unmuting the last one makes the whole block
    // disappear at the refresh.
    if (!muted.empty()) {
      gtk_box_append(GTK_BOX(body_), parts::label(M::mutedAppsTitle, "heading"));
      for (const std::string& app : muted) {
        gtk_box_append(GTK_BOX(body_), listRow(app, M::unmute, [this, app] {
                         auto apps = texts(*context_.defaults, mutedKey);
                         apps.erase(std::remove(apps.begin(), apps.end(), app), apps.end());
                         setTexts(*context_.defaults, mutedKey, apps);
                         parts::changed(context_);
                         refresh();
                       }));
      }
    }
  }

  // Builds a line with a text and one action, and leaves it to the caller to append it. The
  // button's name joins both, as in "Remove Mail", so that buttons with the same label can be told
  // apart.
  GtkWidget* listRow(const std::string& text, std::string_view action, std::function<void()> run) {
    GtkWidget* line = parts::row();
    GtkWidget* l = parts::label(text);
    gtk_widget_set_hexpand(l, TRUE);
    gtk_box_append(GTK_BOX(line), l);
    GtkWidget* b = parts::button(action, std::move(run));
    parts::name(b, std::string(action) + " " + text);
    gtk_box_append(GTK_BOX(line), b);
    return line;
  }

  // --- Received files
  void saving(platform::Defaults& d) {
    gtk_box_append(GTK_BOX(body_), parts::heading("Received files"));
    gtk_box_append(
        GTK_BOX(body_),
        parts::switchRow("Save received files automatically",
                         "Files your devices send to this computer go into the folder below.",
                         d.boolean(autoSaveKey).value_or(false), autoSaveKey, [this](bool on) {
                           context_.defaults->set(autoSaveKey, on);
                           // Each time saving is turned on the stored time moves to now; turning
                           // it off leaves the last time in place.
                           if (on) {
                             context_.defaults->set(autoSaveSinceKey,
                                                    std::int64_t{parts::nowMillis()});
                           }
                           parts::changed(context_);
                         }));
    GtkWidget* line = parts::row();
    // A chosen folder wins over the desktop's download directory. The label is plain text made at
    // this moment, which is why folderChosen has to refresh the page.
    std::string folder = d.string(downloadFolderKey).value_or(defaultDownloadFolder());
    GtkWidget* l = parts::label("Folder: " + folder);
    gtk_widget_set_name(l, "downloadFolder");
    gtk_widget_set_hexpand(l, TRUE);
    gtk_box_append(GTK_BOX(line), l);
    GtkWidget* choose = parts::button("Choose\u2026", [this] { chooseFolder(); });
    parts::name(choose, "Choose the folder for received files");
    gtk_box_append(GTK_BOX(line), choose);
    gtk_box_append(GTK_BOX(body_), line);
  }

  // Opens the folder dialog and returns at once; the choice arrives in folderChosen. chooser_
  // stays set until then and doubles as the mark that a dialog is open.
  void chooseFolder() {
    if (chooser_) return;  // one chooser at a time
    GtkWindow* parent = GTK_WINDOW(gtk_widget_get_root(root_));
    if (parent && !GTK_IS_WINDOW(parent)) parent = nullptr;
    chooser_ =
        gtk_file_chooser_native_new("Folder for received files", parent,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose", "Cancel");
    g_signal_connect(chooser_, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                       static_cast<SettingsPage*>(data)->folderChosen(dialog, response);
                     }),
                     this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
  }

  // Handles each way the dialog can end. Only an accepted folder is stored, but the release of the
  // dialog below runs for a cancel as well, otherwise chooseFolder would refuse to open another
  // one.
  void folderChosen(GtkNativeDialog* dialog, int response) {
    if (response == GTK_RESPONSE_ACCEPT) {
      GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
      if (file) {
        // Null for a place without a local path, such as some network locations; the folder stored
        // before then stays.
        if (char* path = g_file_get_path(file)) {
          context_.defaults->set(downloadFolderKey, std::string(path));
          g_free(path);
          parts::changed(context_);
        }
        g_object_unref(file);
      }
    }
    g_signal_handlers_disconnect_by_data(chooser_, this);
    // gtk_file_chooser_native_new gave the page its own reference, which ends here. The pointer is
    // reset so that neither the destructor nor chooseFolder takes the dialog for an open one.
    g_object_unref(chooser_);
    chooser_ = nullptr;
    refresh();
  }

  // --- Shortcuts
  void shortcuts(platform::Defaults& d) {
    gtk_box_append(GTK_BOX(body_), parts::heading("Keyboard shortcuts"));
    for (ShortcutAction action : ShortcutAction::allCases) {
      // Each field is allocated on its own because its button handlers and key handler hold its
      // address, which must not change when the vector grows.
      fields_.push_back(
          std::make_unique<ShortcutField>(action, d, [this] { parts::changed(context_); }));
      gtk_box_append(GTK_BOX(body_), fields_.back()->widget());
    }
    commands_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_name(commands_, "shortcutCommands");
    gtk_box_append(GTK_BOX(commands_),
                   parts::label("This desktop does not let quelt set shortcuts itself. To use "
                                "them, add these commands as custom shortcuts in your desktop's "
                                "keyboard settings:"));
    for (const char* command : {"quelt-companion --panel", "quelt-companion --send-clipboard"}) {
      GtkWidget* c = parts::label(command, "monospace");
      gtk_label_set_selectable(GTK_LABEL(c), TRUE);
      gtk_box_append(GTK_BOX(commands_), c);
    }
    // The block is built at each refresh and hidden unless the check has found it needed. An
    // answer that came before this rebuild is applied here, a later one by showCommands.
    gtk_widget_set_visible(commands_, needsCommands_);
    gtk_box_append(GTK_BOX(body_), commands_);
  }

  // Shortcuts can be registered on X11 and where the desktop portal offers global
  // shortcuts; elsewhere the user binds the commands.
  void checkGlobalShortcuts() {
    GdkDisplay* display = gdk_display_get_default();
    // The type name tells the backend without any X11 header: "GdkX11Display" matches and ends the
    // check with the commands hidden, while "GdkWaylandDisplay" goes on to ask the portal. So does
    // having no display at all.
    if (display && g_str_has_prefix(G_OBJECT_TYPE_NAME(display), "GdkX11")) return;
    g_bus_get(G_BUS_TYPE_SESSION, cancel_, &SettingsPage::busReady, this);
  }

  // Without a session bus there is no portal to ask, so the commands are shown. The data pointer
  // may be used only once cancellation is ruled out, because the page cancels when it is
  // destroyed.
  static void busReady(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
      bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (!cancelled) static_cast<SettingsPage*>(data)->showCommands();
      return;
    }
    auto* self = static_cast<SettingsPage*>(data);
    // Asks for the version property of the portal's GlobalShortcuts interface, merely to learn
    // whether the interface exists. With no answer within 5000 milliseconds the call fails, which
    // counts as no support.
    g_dbus_connection_call(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.freedesktop.portal.GlobalShortcuts", "version"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, self->cancel_,
        &SettingsPage::portalAnswered, self);
    // The pending call keeps its own reference to the connection.
    g_object_unref(bus);
  }

  // Any reply means the interface is there; the version number in it is not looked at. Any error
  // except cancellation shows the commands.
  static void portalAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
      g_variant_unref(reply);
      return;  // the portal takes the shortcuts
    }
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (!cancelled) static_cast<SettingsPage*>(data)->showCommands();
  }

  // commands_ is still null when no refresh has got as far as the shortcuts, as happens without a
  // settings file. The flag then carries the answer to a later refresh.
  void showCommands() {
    needsCommands_ = true;
    if (commands_) gtk_widget_set_visible(commands_, TRUE);
  }

  // --- Leaving
  void leaving() {
    gtk_box_append(GTK_BOX(body_), parts::heading("This computer"));
    gtk_box_append(GTK_BOX(body_),
                   parts::label("Forget what this computer keeps for you: the folder for "
                                "received files and whether they are saved automatically, link "
                                "clicking, kept items and the default device. The look, text "
                                "size, shortcuts and device order stay; no file is deleted.",
                                "dim-label"));
    GtkWidget* confirmLine = parts::row();
    // The first button only reveals the confirmation line; erasing takes a second click. The line
    // is created before the button so that the handler can capture it, and is appended below it.
    GtkWidget* erase =
        parts::button("Erase\u2026", [confirmLine] { gtk_widget_set_visible(confirmLine, TRUE); });
    gtk_widget_set_halign(erase, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(body_), erase);
    gtk_box_append(GTK_BOX(confirmLine), parts::label("Erase these settings?"));
    GtkWidget* yes = parts::button("Erase", [this] {
      LocalPreferences::erase(*context_.defaults);
      parts::changed(context_, true);
      if (context_.say) context_.say("Erased");
      // Shows the values left after erasing, and brings the confirmation line back hidden.
      refresh();
    });
    gtk_widget_add_css_class(yes, "destructive-action");
    gtk_box_append(GTK_BOX(confirmLine), yes);
    gtk_box_append(GTK_BOX(confirmLine), parts::button("Cancel", [confirmLine] {
                     gtk_widget_set_visible(confirmLine, FALSE);
                   }));
    gtk_widget_set_visible(confirmLine, FALSE);
    gtk_box_append(GTK_BOX(body_), confirmLine);
  }

  // Held by reference, so the panel's context has to outlive the page.
  Context& context_;
  GCancellable* cancel_;
  GtkWidget* root_ = nullptr;
  GtkWidget* body_ = nullptr;
  // Belongs to body_ and is replaced at each rebuild, so it must not be kept across a refresh.
  GtkWidget* commands_ = nullptr;
  // Owned by the page, and set only while the dialog is open.
  GtkFileChooserNative* chooser_ = nullptr;
  // Goes from false to true at most once and is never reset.
  bool needsCommands_ = false;
  std::vector<std::unique_ptr<ShortcutField>> fields_;
};

}  // namespace

std::unique_ptr<Page> settingsPage(Context& context) {
  return std::make_unique<SettingsPage>(context);
}

}  // namespace quelt::panel
