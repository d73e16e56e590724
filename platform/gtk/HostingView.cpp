/*
 * Turns a tree of ui views into GTK widgets and keeps the two in step. A rebuild asks the root
 * view for its body and walks it beside the tree of Records left by the previous pass, updating
 * widgets whose structure still fits and replacing the others. Fonts, colours and the environment
 * travel down in a Context, while a replaced widget is handed up until a real container takes it.
 * Records point at widgets without owning them, so they have to be destroyed before the widgets
 * are. Generated CSS collects in one shared sheet and takes effect when that is flushed.
 */
#include "platform/gtk/HostingView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/gtk/DesktopAppearance.h"
#include "platform/gtk/Symbols.h"
#include "platform/gtk/Widgets.h"

namespace quelt::platform::gtk {

namespace {

// ---- style classes --------------------------------------------------------------------

// The few properties only CSS can set (icon colours, clip radii, the plain button) live
// in one provider for the display, as generated classes: one class per distinct rule,
// loaded once per rebuild however many widgets use it.
class Styles {
 public:
  static Styles& shared() {
    static Styles* styles = new Styles();  // lives as long as the display's provider
    return *styles;
  }

  // The class whose rule is `body`; usable once flush() has run.
  std::string classFor(const std::string& body) {
    // The exact text is the key, so two bodies that differ only in spacing or number format count
    // as two rules.
    auto it = classes_.find(body);
    if (it != classes_.end()) return it->second;
    // Numbered by the rules stored so far: the first is quelt-s0, the next quelt-s1. Entries are
    // never removed, so a number is not given out twice and a class already on a widget keeps its
    // meaning.
    std::string name = "quelt-s" + std::to_string(classes_.size());
    classes_.emplace(body, name);
    css_ += "." + name + " { " + body + " }\n";
    dirty_ = true;
    return name;
  }

  void flush() {
    if (!dirty_) return;
    dirty_ = false;
    if (!provider_) {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return;
      provider_ = gtk_css_provider_new();
      gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider_),
                                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // Loading replaces whatever the provider held, so it gets the whole sheet gathered so far, not
    // just the rules added since the last flush.
    gtk_css_provider_load_from_data(provider_, css_.c_str(), static_cast<gssize>(css_.size()));
  }

 private:
  Styles() {
    // Buttons draw only the body their style makes: none of the theme's frame, padding or
    // hover fill.
    css_ =
        "button.quelt-plain, button.quelt-plain:hover, button.quelt-plain:active,"
        " button.quelt-plain:disabled, button.quelt-plain:checked {"
        " background: none; border: none; box-shadow: none; padding: 0; margin: 0;"
        " min-width: 0; min-height: 0; text-shadow: none; -gtk-icon-filter: none; }\n"
        ".quelt-no-focus-ring, .quelt-no-focus-ring:focus, .quelt-no-focus-ring:focus-visible,"
        " .quelt-no-focus-ring:focus-within { outline: none; outline-width: 0; }\n";
    // Makes the first flush load the fixed rules above even if no class has been generated by
    // then.
    dirty_ = true;
  }

  // Maps a rule body to its class name. The same rules stand as text in css_, after the fixed
  // ones.
  std::map<std::string, std::string> classes_;
  std::string css_;
  bool dirty_ = false;
  GtkCssProvider* provider_ = nullptr;
};

// CSS takes red, green and blue on a scale to 255 but alpha from 0 to 1, so only the first three
// are scaled. Colours that print alike end up sharing one class, because classFor goes by the
// text.
std::string cssColor(const Rgba& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.4f)", px(c.red * 255), px(c.green * 255),
                px(c.blue * 255), c.alpha);
  return buf;
}

// Swaps the generated class a widget carries for another.
void setStyleClass(GtkWidget* w, std::string& current, const std::string& wanted) {
  // `current` is the caller's note of which generated class the widget carries, empty for none. It
  // must stay in step with the widget, or the old class would remain beside the new one and both
  // rules would apply.
  if (current == wanted) return;
  if (!current.empty()) gtk_widget_remove_css_class(w, current.c_str());
  if (!wanted.empty()) gtk_widget_add_css_class(w, wanted.c_str());
  current = wanted;
}

// ---- the realised tree ----------------------------------------------------------------

enum class Axis { none, horizontal, vertical };

// What a view inherits from the views around it.
struct Context {
  // A Context is copied at each level on the way down. A modifier changes the copy meant for its
  // children, so its siblings keep the surrounding values.
  ui::Environment environment;
  ui::Font font;
  Color color = Color::label();
  bool focusEffectDisabled = false;
  Axis axis = Axis::none;  // the axis of the stack the view sits in
};

struct Record;

// Shared by the host and the widgets' handlers; cleared when the host goes.
struct HostLink {
  // Handlers reach the host through this pointer and have to test it each time, since GTK may keep
  // a widget alive after the host is gone.
  HostingView::Impl* impl = nullptr;
};

// State behind a button's signal handlers. The widget owns it and frees it when it is finalised.
// The button and context are copies from the last update, so a press can redraw the body without
// asking the root view for a new tree.
struct ButtonData {
  std::shared_ptr<HostLink> link;
  Record* record = nullptr;  // cleared when the record goes
  ui::Button button;
  Context context;
  // The pressed state the body was last drawn for. It survives a rebuild as long as the button's
  // record is reused.
  bool pressed = false;
};

// Owned by the hover bin's widget. Each update replaces the action, so the signal handlers are
// connected only once.
struct HoverData {
  std::function<void(bool)> action;
};

// One realised view: its kind (the Node's index), its outermost widget and the records of
// the views below it in subviews() order.
struct Record {
  std::size_t kind = 0;
  bool inheritedOnly = false;  // stands for its child's widget
  // Not a counted reference: the container holds the widget. For an inheritedOnly record this is
  // the child's widget, and null until that child has been placed.
  GtkWidget* widget = nullptr;
  std::vector<std::unique_ptr<Record>> children;
  Axis axis = Axis::none;        // where spacers and dividers sit
  bool emoji = false;            // an image drawn as text
  // For a text the class sits on the label inside the bin, because the bin is the outermost
  // widget.
  std::string styleClass;        // generated class on `widget`
  std::string look;              // what a label was last given, to skip unchanged updates
  ButtonData* button = nullptr;  // owned by the button widget
  HoverData* hover = nullptr;    // owned by the hover bin

  ~Record() {
    // The widget may outlive the record, so its data must stop pointing here. This writes into
    // memory the widget owns, which is why a record has to go while its widget still exists.
    if (button) button->record = nullptr;
  }
};

// Finds the variant index of a view type by building a default Node of that type once and keeping
// the answer. The result can be compared with Record::kind without having a view at hand.
template <class T>
std::size_t kindOf() {
  static const std::size_t index = ui::Node(std::in_place_type<T>).index();
  return index;
}

// Modifiers that only change what the views inside inherit: no widget of their own.
bool inheritedOnly(const ui::View& view) {
  return view.as<ui::FontModifier>() || view.as<ui::ForegroundColor>() ||
         view.as<ui::FocusEffectDisabled>() || view.as<ui::TextSelectionDisabled>();
}

// A name with any byte outside ASCII is drawn as text, other names are looked up as icons. The
// cast matters where char is signed: there the first byte of an emoji, 0xF0, would be negative and
// fail the comparison. An empty name counts as an icon name.
bool isEmojiName(const std::string& name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

int pangoWeight(ui::FontWeight w) {
  switch (w) {
    case ui::FontWeight::regular:
      return PANGO_WEIGHT_NORMAL;
    case ui::FontWeight::medium:
      return PANGO_WEIGHT_MEDIUM;
    case ui::FontWeight::semibold:
      return PANGO_WEIGHT_SEMIBOLD;
    case ui::FontWeight::bold:
      return PANGO_WEIGHT_BOLD;
  }
  // Reached only by a value that is none of the named weights.
  return PANGO_WEIGHT_NORMAL;
}

// Size, weight, colour and tracking as Pango attributes: exact pixel sizes, and no CSS
// to parse for each text.
void setLabelLook(GtkLabel* label, Record& rec, const ui::Font& font, const Rgba& color,
                  double tracking, std::optional<int> lineLimit) {
  char key[160];
  // The key lists everything this function applies. A new attribute has to be added here too, or a
  // change in it alone would be skipped by the comparison below. The text is not part of it and is
  // set separately.
  std::snprintf(key, sizeof key, "%.3f/%d/%.4f,%.4f,%.4f,%.4f/%.3f/%d", font.size,
                static_cast<int>(font.weight), color.red, color.green, color.blue, color.alpha,
                tracking, lineLimit.value_or(0));
  if (rec.look == key) return;
  rec.look = key;
  PangoAttrList* attrs = pango_attr_list_new();
  // Pango takes an absolute size in units of 1/1024 pixel, so 13 pixels are passed as 13312.
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(px(font.size * PANGO_SCALE)));
  pango_attr_list_insert(attrs,
                         pango_attr_weight_new(static_cast<PangoWeight>(pangoWeight(font.weight))));
  // Pango's channels have 16 bits: 0.5 becomes 32767, the fraction being cut off. Clamping comes
  // first because a value above 1 would not fit into the type.
  auto channel = [](double v) { return static_cast<guint16>(std::clamp(v, 0.0, 1.0) * 65535); };
  pango_attr_list_insert(attrs, pango_attr_foreground_new(channel(color.red), channel(color.green),
                                                          channel(color.blue)));
  // Pango reads an alpha of 0 as "unset".
  pango_attr_list_insert(
      attrs, pango_attr_foreground_alpha_new(std::max<guint16>(1, channel(color.alpha))));
  gtk_label_set_attributes(label, attrs);
  // The label keeps its own reference, so the one from creating the list is dropped here.
  pango_attr_list_unref(attrs);
  if (tracking != 0 && !lineLimit) {
    // Letter-spaced text is measured a fraction of a pixel short; wrapped, it would break
    // onto a second line even where it fits. Such short labels stay on one line.
    gtk_label_set_wrap(label, FALSE);
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_NONE);
    gtk_label_set_lines(label, -1);
  } else if (lineLimit && *lineLimit == 1) {
    gtk_label_set_wrap(label, FALSE);
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
    gtk_label_set_lines(label, -1);
  } else {
    // Takes texts without tracking or limit, and texts with a limit other than 1 even when they
    // are tracked. A limit of 3 wraps over at most three lines and ends in an ellipsis; without a
    // limit the text wraps as often as it needs.
    gtk_label_set_wrap(label, TRUE);
    gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_ellipsize(label, lineLimit ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    gtk_label_set_lines(label, lineLimit ? *lineLimit : -1);
  }
}

GtkWidget* newLabel() {
  GtkWidget* label = gtk_label_new(nullptr);
  // Keeps the text at the start of the label when the label is given more width than the text
  // needs.
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_selectable(GTK_LABEL(label), FALSE);
  return label;
}

void setLabelText(GtkWidget* label, const std::string& text) {
  // Setting a label's text makes GTK lay it out again, so an unchanged text is left alone.
  if (text != gtk_label_get_text(GTK_LABEL(label)))
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

// GTK's start and end follow the text direction horizontally, so leading becomes the right-hand
// side in a right-to-left layout.
GtkAlign alignFor(ui::HorizontalAlignment a) {
  switch (a) {
    case ui::HorizontalAlignment::leading:
      return GTK_ALIGN_START;
    case ui::HorizontalAlignment::center:
      return GTK_ALIGN_CENTER;
    case ui::HorizontalAlignment::trailing:
      return GTK_ALIGN_END;
  }
  return GTK_ALIGN_CENTER;
}

GtkAlign alignFor(ui::VerticalAlignment a) {
  switch (a) {
    case ui::VerticalAlignment::top:
      return GTK_ALIGN_START;
    case ui::VerticalAlignment::center:
      return GTK_ALIGN_CENTER;
    case ui::VerticalAlignment::bottom:
      return GTK_ALIGN_END;
  }
  return GTK_ALIGN_CENTER;
}

// A material's fill: translucent over what lies behind it, opaque when the user asks for
// less transparency or the display cannot blend a window with the desktop.
Rgba materialFill(const ui::Material& m, const ui::Environment& env) {
  const bool dark = isDarkName(env.appearance());
  // Increased contrast counts as a wish for opaque surfaces even when reduced transparency is off.
  const bool opaque = env.accessibilityReduceTransparency ||
                      env.colorSchemeContrast == ui::ColorSchemeContrast::increased;
  if (m.kind == ui::Material::Kind::visualEffectPopover) {
    GdkDisplay* display = gdk_display_get_default();
    const bool blends = display && gdk_display_is_composited(display);
    const double alpha = opaque || !blends ? 1.0 : 0.92;
    return dark ? Rgba{0.16, 0.16, 0.17, alpha} : Rgba{0.96, 0.96, 0.96, alpha};
  }
  // Whether the display blends windows matters only for the popover kind above. The other kinds
  // lie over views of the same window and stay at 0.6 unless opacity is asked for.
  if (opaque) return Color::windowBackground().resolved(env.appearance());
  return dark ? Rgba{0.12, 0.12, 0.13, 0.6} : Rgba{1, 1, 1, 0.6};
}

}  // namespace

// ---- the host -------------------------------------------------------------------------

struct HostingView::Impl {
  // Called back when the fitting size changes.
  HostingView* owner = nullptr;
  std::shared_ptr<ui::RootView> root;
  // Empty while the host follows the desktop's own scheme.
  std::optional<AppearanceName> forced;
  ui::Environment environment;
  // The host's own reference, taken in the constructor and released in the destructor. This widget
  // stays the same for the host's whole life; only its child is exchanged.
  GtkWidget* outer = nullptr;
  std::unique_ptr<Record> content;
  // Source id of the queued rebuild, 0 when none is queued.
  guint idle = 0;
  // The size last measured by a rebuild, kept to tell whether the next one has to be reported.
  Size lastSize;
  // Shared with the button data and the Escape shortcut, which may live longer than this object.
  std::shared_ptr<HostLink> link = std::make_shared<HostLink>();

  void attachRoot();
  void detachRoot();
  void scheduleRebuild();
  void rebuild();
  void resolveEnvironment();
  Size measure() const;

  std::unique_ptr<Record> realise(const ui::View& view, const Context& context,
                                  std::unique_ptr<Record> old);
  void update(Record& rec, const ui::View& view, const Context& context);
  void realiseChild(Record& parent, std::size_t index, const ui::View& view,
                    const Context& context);
  void place(Record& parent, std::size_t index, GtkWidget* previous);
  void refreshButtonBody(Record& rec);
  bool cancelShortcut();
};

namespace {

// Everything a view's widget must be rebuilt for when it changes.
bool sameStructure(const Record& rec, const ui::View& view, const Context& context) {
  // Views are matched by position and kind alone. Two texts that swap places keep their widgets
  // and merely exchange their contents.
  if (rec.kind != view.node().index()) return false;
  // An emoji needs a label and an icon needs an image widget, so changing from one to the other
  // calls for a new widget.
  if (const auto* image = view.as<ui::Image>()) return rec.emoji == isEmojiName(image->systemName);
  if (view.as<ui::Spacer>() || view.as<ui::Divider>()) return rec.axis == context.axis;
  if (view.as<ui::VStack>() || view.as<ui::HStack>() || view.as<ui::ZStack>()) {
    // A stack that goes from two children to three is built anew with everything below it, since a
    // new record starts without children to reuse. With equal counts the children are compared one
    // by one in realiseChild.
    return rec.children.size() == view.subviews().size();
  }
  // For the remaining kinds update can set every property on the existing widget.
  return true;
}

// Makes the bare widget for a view; its properties follow in update. It also notes in the record
// which variant was chosen, the emoji form or the stack's axis, because sameStructure compares
// that on the next pass.
GtkWidget* createWidget(const ui::View& view, const Context& context, Record& rec) {
  return std::visit(
      [&](const auto& n) -> GtkWidget* {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ui::VStack>) {
          return gtk_box_new(GTK_ORIENTATION_VERTICAL, px(n.spacing.value_or(ui::defaultSpacing)));
        } else if constexpr (std::is_same_v<T, ui::HStack>) {
          return gtk_box_new(GTK_ORIENTATION_HORIZONTAL,
                             px(n.spacing.value_or(ui::defaultSpacing)));
        } else if constexpr (std::is_same_v<T, ui::ZStack>) {
          // All children go into the same cell of the grid and so lie on top of each other.
          return gtk_grid_new();
        } else if constexpr (std::is_same_v<T, ui::Text>) {
          // In a bin, so that boxes measuring it for a height still get its natural width.
          GtkWidget* bin = GTK_WIDGET(g_object_new(QUELT_TYPE_BIN, nullptr));
          GtkWidget* label = newLabel();
          binSet(QUELT_BIN(bin), Slot::child, label);
          // The record points at the bin, so update finds the label again through this entry.
          g_object_set_data(G_OBJECT(bin), "quelt-label", label);
          return bin;
        } else if constexpr (std::is_same_v<T, ui::Image>) {
          rec.emoji = isEmojiName(n.systemName);
          return rec.emoji ? newLabel() : gtk_image_new();
        } else if constexpr (std::is_same_v<T, ui::Spacer>) {
          rec.axis = context.axis;
          // An empty box that draws nothing; update gives it its minimum length and lets it
          // expand.
          return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        } else if constexpr (std::is_same_v<T, ui::Divider>) {
          rec.axis = context.axis;
          // The line runs across the stack's axis: upright between the columns of an HStack, level
          // in a VStack or outside a stack.
          GtkWidget* line =
              gtk_separator_new(context.axis == Axis::horizontal ? GTK_ORIENTATION_VERTICAL
                                                                 : GTK_ORIENTATION_HORIZONTAL);
          // A divider spans its stack across, even inside padding.
          if (context.axis == Axis::horizontal) {
            gtk_widget_set_vexpand(line, TRUE);
          } else {
            gtk_widget_set_hexpand(line, TRUE);
          }
          return line;
        } else if constexpr (std::is_same_v<T, ui::ShapeView> || std::is_same_v<T, ui::Material> ||
                             std::is_same_v<T, ui::Empty>) {
          return GTK_WIDGET(g_object_new(QUELT_TYPE_SHAPE, nullptr));
        } else if constexpr (std::is_same_v<T, ui::Button>) {
          GtkWidget* button = gtk_button_new();
          gtk_widget_add_css_class(button, "quelt-plain");
          return button;
        } else if constexpr (std::is_same_v<T, ui::FontModifier> ||
                             std::is_same_v<T, ui::ForegroundColor> ||
                             std::is_same_v<T, ui::FocusEffectDisabled> ||
                             std::is_same_v<T, ui::TextSelectionDisabled>) {
          return nullptr;  // inherited settings only: the child's widget stands for it
        } else {
          // The modifiers that do have a widget, such as padding, frame or overlay, share one bin
          // type and differ in the layout update gives it.
          return GTK_WIDGET(g_object_new(QUELT_TYPE_BIN, nullptr));
        }
      },
      view.node());
}

void onClicked(GtkButton* button, gpointer data) {
  auto* d = static_cast<ButtonData*>(data);
  // A programmatic activation must not get past a disabled button either.
  if (!gtk_widget_is_sensitive(GTK_WIDGET(button)) || !d->button.action) return;
  // Called through a copy, because the action may cause a rebuild that overwrites d->button or
  // frees d while it is still running. Nothing here touches d afterwards.
  auto action = d->button.action;
  action();
}

void onStateFlagsChanged(GtkWidget* widget, GtkStateFlags, gpointer data) {
  auto* d = static_cast<ButtonData*>(data);
  const bool pressed = (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_ACTIVE) != 0;
  // The signal comes for every state flag, hover and focus among them. Only a change of the
  // pressed state needs a new body.
  if (pressed == d->pressed) return;
  d->pressed = pressed;
  // Both are checked because the widget can outlive its record and the host.
  if (d->record && d->link->impl) d->link->impl->refreshButtonBody(*d->record);
}

void onEnter(GtkEventControllerMotion*, double, double, gpointer data) {
  auto* d = static_cast<HoverData*>(data);
  if (d->action) {
    // Copied for the same reason as in onClicked: the action may replace or free what d holds.
    auto action = d->action;
    action(true);
  }
}

void onLeave(GtkEventControllerMotion*, gpointer data) {
  auto* d = static_cast<HoverData*>(data);
  if (d->action) {
    auto action = d->action;
    action(false);
  }
}

// Has the signature GLib expects of a destroy function. T must be the type the pointer was created
// with.
template <class T>
void deleteData(gpointer p) {
  delete static_cast<T*>(p);
}

}  // namespace

std::unique_ptr<Record> HostingView::Impl::realise(const ui::View& view, const Context& context,
                                                   std::unique_ptr<Record> old) {
  // On a mismatch the old record and everything below it are freed on return. Its widget is still
  // in the container at that point, as ~Record requires, and is taken out afterwards by whoever
  // places the new one.
  if (old && sameStructure(*old, view, context)) {
    update(*old, view, context);
    return old;
  }
  auto rec = std::make_unique<Record>();
  rec->kind = view.node().index();
  rec->inheritedOnly = inheritedOnly(view);
  rec->widget = createWidget(view, context, *rec);
  if (const auto* b = view.as<ui::Button>()) {
    // Handed over to the widget on the next line, so it is freed with the widget and not with the
    // record.
    auto* d = new ButtonData{link, rec.get(), *b, context, false};
    g_object_set_data_full(G_OBJECT(rec->widget), "quelt-button", d, deleteData<ButtonData>);
    g_signal_connect(rec->widget, "clicked", G_CALLBACK(onClicked), d);
    g_signal_connect(rec->widget, "state-flags-changed", G_CALLBACK(onStateFlagsChanged), d);
    // Must be set before update runs, which reads the button data without a check. The same holds
    // for rec->hover below.
    rec->button = d;
  } else if (view.as<ui::OnHover>()) {
    auto* d = new HoverData();
    g_object_set_data_full(G_OBJECT(rec->widget), "quelt-hover", d, deleteData<HoverData>);
    GtkEventController* motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "enter", G_CALLBACK(onEnter), d);
    g_signal_connect(motion, "leave", G_CALLBACK(onLeave), d);
    // The widget takes over the controller, so nothing has to be released here.
    gtk_widget_add_controller(rec->widget, motion);
    rec->hover = d;
  }
  // The slots start out null; realiseChild fills them in order when update runs.
  rec->children.resize(view.subviews().size());
  update(*rec, view, context);
  return rec;
}

void HostingView::Impl::realiseChild(Record& parent, std::size_t index, const ui::View& view,
                                     const Context& context) {
  auto& slot = parent.children[index];
  // Read before the slot is moved from. An inheritedOnly child can come back as the same record
  // with another widget, so the widgets are compared and not the records.
  GtkWidget* previous = slot ? slot->widget : nullptr;
  slot = realise(view, context, std::move(slot));
  if (slot->widget != previous) place(parent, index, previous);
}

// Puts the child's new widget where its previous one was.
void HostingView::Impl::place(Record& parent, std::size_t index, GtkWidget* previous) {
  GtkWidget* w = parent.children[index]->widget;
  GtkWidget* container = parent.widget;
  if (parent.inheritedOnly) {
    // Passes the change upwards. For a text inside a ForegroundColor inside a VStack, the text's
    // bin becomes the ForegroundColor record's widget; the VStack's realiseChild then sees null
    // turn into that bin and inserts it.
    parent.widget = w;  // its own parent places it
  } else if (parent.kind == kindOf<ui::VStack>() || parent.kind == kindOf<ui::HStack>()) {
    // The sibling before this one must be realised already, so children have to be handled in
    // ascending order. Null puts the widget first.
    GtkWidget* before = index > 0 ? parent.children[index - 1]->widget : nullptr;
    if (previous) gtk_box_remove(GTK_BOX(container), previous);
    gtk_box_insert_child_after(GTK_BOX(container), w, before);
  } else if (parent.kind == kindOf<ui::ZStack>()) {
    GtkWidget* before = index > 0 ? parent.children[index - 1]->widget : nullptr;
    if (previous) gtk_grid_remove(GTK_GRID(container), previous);
    gtk_grid_attach(GTK_GRID(container), w, 0, 0, 1, 1);
    // Attaching alone would put a replaced child last and so draw it over its later siblings.
    gtk_widget_insert_after(w, container, before);  // drawing order follows the tree
  } else if (parent.kind == kindOf<ui::Button>()) {
    gtk_button_set_child(GTK_BUTTON(container), w);
  } else {
    Slot s = Slot::child;
    // A Background has its backdrop as child 0 and its content as child 1. An Overlay has them the
    // other way round: content first, then what lies on top.
    if (parent.kind == kindOf<ui::Background>() && index == 0) s = Slot::background;
    if (parent.kind == kindOf<ui::Overlay>() && index == 1) s = Slot::overlay;
    binSet(QUELT_BIN(container), s, w);
  }
}

void HostingView::Impl::update(Record& rec, const ui::View& view, const Context& context) {
  const AppearanceName appearance = context.environment.appearance();
  const std::vector<ui::View> below = view.subviews();
  Context inner = context;
  // Only inheritedOnly views hand the stack's axis on. A Spacer inside a ForegroundColor in an
  // HStack still stretches sideways, while one inside a Padding there belongs to no stack and
  // stretches both ways.
  if (!rec.inheritedOnly) inner.axis = Axis::none;
  GtkWidget* w = rec.widget;

  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, ui::VStack> || std::is_same_v<T, ui::HStack> ||
                      std::is_same_v<T, ui::ZStack>) {
          constexpr bool vertical = std::is_same_v<T, ui::VStack>;
          constexpr bool horizontal = std::is_same_v<T, ui::HStack>;
          if constexpr (!std::is_same_v<T, ui::ZStack>) {
            gtk_box_set_spacing(GTK_BOX(w), px(n.spacing.value_or(ui::defaultSpacing)));
          }
          inner.axis = vertical ? Axis::vertical : horizontal ? Axis::horizontal : Axis::none;
          for (std::size_t i = 0; i < below.size(); ++i) {
            // Realised before its alignment is chosen, because the widget may be replaced and its
            // expand flags are set in its own update.
            realiseChild(rec, i, below[i], inner);
            GtkWidget* c = rec.children[i]->widget;
            // A divider spans the stack across; other children stretch only when they expand.
            const bool divider = rec.children[i]->kind == kindOf<ui::Divider>();
            const bool wide = divider || expands(c, GTK_ORIENTATION_HORIZONTAL);
            const bool tall = divider || expands(c, GTK_ORIENTATION_VERTICAL);
            // Only the direction across the stack is aligned. In a VStack with leading alignment a
            // text gets start horizontally and fill vertically; a child that expands sideways
            // keeps fill in both.
            GtkAlign h = GTK_ALIGN_FILL, v = GTK_ALIGN_FILL;
            if constexpr (vertical) {
              if (!wide) h = alignFor(n.alignment);
            } else if constexpr (horizontal) {
              if (!tall) v = alignFor(n.alignment);
            } else {
              if (!wide) h = GTK_ALIGN_CENTER;
              if (!tall) v = GTK_ALIGN_CENTER;
            }
            gtk_widget_set_halign(c, h);
            gtk_widget_set_valign(c, v);
          }
        } else if constexpr (std::is_same_v<T, ui::Text>) {
          auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "quelt-label"));
          setLabelText(label, n.text);
          // Tracking through the label's style, which its measured width accounts for
          // (a letter-spacing text attribute is left out of the measurement).
          char spacing[64] = "";
          if (n.tracking != 0)
            std::snprintf(spacing, sizeof spacing, "letter-spacing: %.2fpx;", n.tracking);
          // Without tracking the wanted class is empty, which takes off one left from an earlier
          // update.
          setStyleClass(label, rec.styleClass,
                        n.tracking != 0 ? Styles::shared().classFor(spacing) : std::string());
          // A font or colour set on the text itself wins over the inherited one.
          setLabelLook(GTK_LABEL(label), rec, n.font.value_or(context.font),
                       n.color.value_or(context.color).resolved(appearance), n.tracking,
                       n.lineLimit);
        } else if constexpr (std::is_same_v<T, ui::Image>) {
          const ui::Font font = n.font.value_or(context.font);
          const Rgba color = n.color.value_or(context.color).resolved(appearance);
          if (rec.emoji) {
            setLabelText(w, n.systemName);
            // The limit of 1 keeps the symbol on a single line.
            setLabelLook(GTK_LABEL(w), rec, font, color, 0, 1);
          } else {
            const std::string icon = iconName(n.systemName);
            // Null until an icon name has been set, as on a new image. Setting the name only when
            // it differs spares a lookup of the same icon.
            const char* current = gtk_image_get_icon_name(GTK_IMAGE(w));
            if (!current || icon != current)
              gtk_image_set_from_icon_name(GTK_IMAGE(w), icon.c_str());
            // Kept at 1 or more because GTK reads -1 as no size set and would fall back to the
            // theme's.
            gtk_image_set_pixel_size(GTK_IMAGE(w), std::max(1, px(font.size)));
            setStyleClass(w, rec.styleClass,
                          Styles::shared().classFor("color: " + cssColor(color) +
                                                    "; -gtk-icon-filter: none;"));
          }
        } else if constexpr (std::is_same_v<T, ui::Spacer>) {
          const int length = px(n.minLength.value_or(ui::defaultSpacing));
          // Outside a stack the axis is none, so both tests hold and the spacer takes room in both
          // directions. In an HStack only the width is requested and the height stays at -1, which
          // means no request.
          const bool alongX = rec.axis != Axis::vertical;
          const bool alongY = rec.axis != Axis::horizontal;
          gtk_widget_set_size_request(w, alongX ? length : -1, alongY ? length : -1);
          gtk_widget_set_hexpand(w, alongX);
          gtk_widget_set_vexpand(w, alongY);
        } else if constexpr (std::is_same_v<T, ui::Divider>) {
          // The theme draws it.
        } else if constexpr (std::is_same_v<T, ui::ShapeView>) {
          ShapeLook look;
          look.shape = n.shape;
          if (n.fill) look.fill = n.fill->resolved(appearance);
          if (n.stroke) {
            look.stroke = n.stroke->color.resolved(appearance);
            look.strokeWidth = n.stroke->width;
            // Tells whether the outline is drawn inside the shape's edge; it is copied only when
            // there is a stroke, so otherwise the look keeps its default.
            look.strokeInside = n.stroke->inside;
          }
          setLook(QUELT_SHAPE(w), look);
          // A shape has no content to size it, so it asks for whatever room the views around it
          // leave.
          gtk_widget_set_hexpand(w, TRUE);
          gtk_widget_set_vexpand(w, TRUE);
        } else if constexpr (std::is_same_v<T, ui::Material>) {
          ShapeLook look;
          // Only glass has rounded corners; the other kinds keep the default shape of ShapeLook.
          if (n.kind == ui::Material::Kind::glass) look.shape = ui::Shape::rounded(n.cornerRadius);
          look.fill = materialFill(n, context.environment);
          setLook(QUELT_SHAPE(w), look);
          gtk_widget_set_hexpand(w, TRUE);
          gtk_widget_set_vexpand(w, TRUE);
        } else if constexpr (std::is_same_v<T, ui::Empty>) {
          setLook(QUELT_SHAPE(w), ShapeLook{});
        } else if constexpr (std::is_same_v<T, ui::Button>) {
          ButtonData& d = *rec.button;
          // Stored before anything is changed on the widget: making it insensitive can emit
          // state-flags-changed at once, and that handler redraws the body from this data.
          d.button = n;
          d.context = context;
          // A disabled surrounding wins: the button reacts only if both it and its environment are
          // enabled.
          gtk_widget_set_sensitive(w, n.enabled && context.environment.isEnabled);
          if (n.accessibilityLabel) {
            gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           n.accessibilityLabel->c_str(), -1);
          } else {
            // The widget is reused, so a label given in an earlier update has to be taken back
            // explicitly.
            gtk_accessible_reset_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL);
          }
          // With the focus effect off, a click leaves the keyboard focus where it was.
          gtk_widget_set_focus_on_click(w, !context.focusEffectDisabled);
          if (context.focusEffectDisabled) {
            gtk_widget_add_css_class(w, "quelt-no-focus-ring");
          } else {
            gtk_widget_remove_css_class(w, "quelt-no-focus-ring");
          }
          refreshButtonBody(rec);
        } else if constexpr (std::is_same_v<T, ui::FontModifier>) {
          inner.font = n.font;
        } else if constexpr (std::is_same_v<T, ui::ForegroundColor>) {
          inner.color = n.color;
        } else if constexpr (std::is_same_v<T, ui::FocusEffectDisabled>) {
          inner.focusEffectDisabled = true;
        } else if constexpr (std::is_same_v<T, ui::TextSelectionDisabled>) {
          // Texts are never selectable here.
        } else {
          // Starts from the defaults on each update. Modifiers that only set a widget property,
          // such as opacity or cursor, therefore get the default layout.
          BinLayout layout;
          if constexpr (std::is_same_v<T, ui::Padding>) {
            layout.role = BinRole::padding;
            layout.insets = n.insets;
          } else if constexpr (std::is_same_v<T, ui::Frame>) {
            layout.role = BinRole::frame;
            layout.frame = n;
          } else if constexpr (std::is_same_v<T, ui::FixedSize>) {
            layout.role = BinRole::fixedSize;
            layout.fixedHorizontal = n.horizontal;
            layout.fixedVertical = n.vertical;
          } else if constexpr (std::is_same_v<T, ui::Background>) {
            layout.role = BinRole::background;
          } else if constexpr (std::is_same_v<T, ui::Overlay>) {
            layout.role = BinRole::overlay;
          } else if constexpr (std::is_same_v<T, ui::Opacity>) {
            gtk_widget_set_opacity(w, std::clamp(n.value, 0.0, 1.0));
          } else if constexpr (std::is_same_v<T, ui::ClipShape>) {
            // The rounded border alone would not cut anything off; hiding the overflow is what
            // clips the children to it.
            gtk_widget_set_overflow(w, GTK_OVERFLOW_HIDDEN);
            // A capsule asks for more than any usual size needs; CSS shrinks radii that do not
            // fit, which leaves fully round ends. Shapes other than the two named here clip to a
            // square corner.
            const double radius = n.shape.kind == ui::ShapeKind::capsule ? 9999
                                  : n.shape.kind == ui::ShapeKind::roundedRectangle
                                      ? n.shape.cornerRadius
                                      : 0;
            setStyleClass(
                w, rec.styleClass,
                Styles::shared().classFor("border-radius: " + std::to_string(px(radius)) + "px;"));
          } else if constexpr (std::is_same_v<T, ui::OnHover>) {
            rec.hover->action = n.action;
          } else if constexpr (std::is_same_v<T, ui::ArrowCursor>) {
            gtk_widget_set_cursor_from_name(w, "default");
          } else if constexpr (std::is_same_v<T, ui::AccessibilityLabel>) {
            gtk_accessible_update_property(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           n.label.c_str(), -1);
          } else if constexpr (std::is_same_v<T, ui::AccessibilityHidden>) {
            gtk_accessible_update_state(GTK_ACCESSIBLE(w), GTK_ACCESSIBLE_STATE_HIDDEN, TRUE, -1);
          } else if constexpr (std::is_same_v<T, ui::ContentShape>) {
            // The bin takes pointer events over its whole rectangle, empty parts included.
            gtk_widget_set_can_target(w, TRUE);
          }
          setLayout(QUELT_BIN(w), layout);
        }
      },
      view.node());

  if (view.as<ui::VStack>() || view.as<ui::HStack>() || view.as<ui::ZStack>() ||
      view.as<ui::Button>()) {
    return;  // children done above
  }
  for (std::size_t i = 0; i < below.size(); ++i) realiseChild(rec, i, below[i], inner);
  if (!rec.inheritedOnly && QUELT_IS_BIN(rec.widget)) {
    // A bin lays its child out itself.
    for (auto& child : rec.children) {
      gtk_widget_set_halign(child->widget, GTK_ALIGN_FILL);
      gtk_widget_set_valign(child->widget, GTK_ALIGN_FILL);
    }
  }
}

void HostingView::Impl::refreshButtonBody(Record& rec) {
  ButtonData& d = *rec.button;
  // The body depends on the pressed state, so it is made here from the stored button instead of
  // coming with the root's tree. Font and colour are still those the button inherited.
  const ui::View body = ui::buttonBody(d.button, d.pressed, d.context.environment);
  Context inner = d.context;
  inner.environment = ui::buttonEnvironment(d.button, d.context.environment);
  inner.axis = Axis::none;
  // Makes sure there is a slot for the body even when the button reports no subviews.
  if (rec.children.empty()) rec.children.resize(1);
  realiseChild(rec, 0, body, inner);
  // A press reaches this function outside a rebuild, where nothing else would load the classes the
  // new body may have added.
  Styles::shared().flush();
}

bool HostingView::Impl::cancelShortcut() {
  if (!content) return false;
  // A stack in place of recursion. Children are pushed last to first, so they are visited in tree
  // order and the first cancel button decides.
  std::vector<Record*> todo{content.get()};
  while (!todo.empty()) {
    Record* r = todo.back();
    todo.pop_back();
    if (r->button && r->button->button.shortcut == ui::KeyboardShortcut::cancelAction) {
      // A disabled cancel button ends the search. False leaves the key unhandled, so it can still
      // serve something else.
      if (!gtk_widget_is_sensitive(r->widget)) return false;
      // "clicked" at once: activation would first show the button pressed for a while.
      g_signal_emit_by_name(r->widget, "clicked");
      return true;
    }
    for (auto it = r->children.rbegin(); it != r->children.rend(); ++it) todo.push_back(it->get());
  }
  return false;
}

void HostingView::Impl::attachRoot() {
  if (!root) return;
  // Held weakly, so a root that outlives the host neither keeps the link alive nor calls into a
  // host that is gone.
  std::weak_ptr<HostLink> weak = link;
  // Assigning replaces any callback the root had, so a root can notify one host at a time.
  root->invalidate = [weak] {
    if (auto l = weak.lock(); l && l->impl) l->impl->scheduleRebuild();
  };
}

void HostingView::Impl::detachRoot() {
  if (root) root->invalidate = nullptr;
}

void HostingView::Impl::scheduleRebuild() {
  // Several invalidations before the idle runs end in a single rebuild.
  if (idle) return;
  // Ahead of layout and drawing, so a change shows in the very next frame.
  idle = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        // Cleared first, so that rebuild does not remove the source that is just running.
        impl->idle = 0;
        impl->rebuild();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

HostingView::Size HostingView::Impl::measure() const {
  int min = 0, width = 0, height = 0;
  gtk_widget_measure(outer, GTK_ORIENTATION_HORIZONTAL, -1, &min, &width, nullptr, nullptr);
  // The height is asked for at the natural width found above, because wrapped text is taller the
  // narrower it gets.
  gtk_widget_measure(outer, GTK_ORIENTATION_VERTICAL, width, &min, &height, nullptr, nullptr);
  return {width, height};
}

void HostingView::Impl::rebuild() {
  if (idle) {
    // This rebuild does the work of the queued one.
    g_source_remove(idle);
    idle = 0;
  }
  // Without a root an empty view is realised, so there is always a content record afterwards.
  const ui::View view = root ? root->body(environment) : ui::View();
  Context context;
  context.environment = environment;
  // Remembered here because the next line moves the old content away.
  GtkWidget* previous = content ? content->widget : nullptr;
  content = realise(view, context, std::move(content));
  if (content->widget != previous) {
    binSet(QUELT_BIN(outer), Slot::child, content->widget);
    gtk_widget_set_halign(content->widget, GTK_ALIGN_FILL);
    gtk_widget_set_valign(content->widget, GTK_ALIGN_FILL);
  }
  // Before measuring, since rules such as letter-spacing change the size of the texts.
  Styles::shared().flush();
  const Size size = measure();
  if (size != lastSize) {
    // Stored before the callback runs, so a rebuild started from inside it reports only a further
    // change. The callback comes last and nothing here is read after it.
    lastSize = size;
    if (owner->onFittingSizeChanged) owner->onFittingSizeChanged(size);
  }
}

void HostingView::Impl::resolveEnvironment() {
  // A forced appearance sets the scheme; the contrast stays the desktop's, which a
  // high-contrast appearance can only raise.
  ui::Environment env = desktopEnvironment();
  // Forcing highContrastDarkAqua gives dark and increased contrast; forcing a plain dark
  // appearance leaves the contrast as the desktop has it.
  if (forced) {
    env.colorScheme = isDarkName(*forced) ? ui::ColorScheme::dark : ui::ColorScheme::light;
    if (*forced == AppearanceName::highContrastAqua ||
        *forced == AppearanceName::highContrastDarkAqua)
      env.colorSchemeContrast = ui::ColorSchemeContrast::increased;
  }
  // Kept for later rebuilds, which reuse it instead of asking again: reading the desktop can wait
  // on the session bus.
  environment = env;
  followScheme(env.colorScheme);
}

HostingView::HostingView(std::shared_ptr<ui::RootView> root,
                         std::optional<AppearanceName> appearance)
    : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  impl_->link->impl = impl_.get();
  impl_->root = std::move(root);
  impl_->forced = appearance;
  // A new widget has a floating reference. Sinking it makes the host an owner, so the widget stays
  // alive whether or not it sits in a window.
  impl_->outer = GTK_WIDGET(g_object_ref_sink(g_object_new(QUELT_TYPE_BIN, nullptr)));

  // Escape reaches the cancel button wherever the focus is in the window.
  GtkEventController* shortcuts = gtk_shortcut_controller_new();
  gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(shortcuts), GTK_SHORTCUT_SCOPE_GLOBAL);
  // A copy of the shared pointer on the heap, freed together with the action. If the widget
  // outlives the host, the callback finds the pointer to the host cleared and reports the key as
  // not handled.
  auto* link = new std::shared_ptr<HostLink>(impl_->link);
  GtkShortcutAction* action = gtk_callback_action_new(
      [](GtkWidget*, GVariant*, gpointer data) -> gboolean {
        auto& l = *static_cast<std::shared_ptr<HostLink>*>(data);
        return l->impl && l->impl->cancelShortcut();
      },
      link, deleteData<std::shared_ptr<HostLink>>);
  gtk_shortcut_controller_add_shortcut(
      GTK_SHORTCUT_CONTROLLER(shortcuts),
      gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)), action));
  gtk_widget_add_controller(impl_->outer, shortcuts);

  // Comes before the first rebuild, which draws with the environment found here.
  impl_->resolveEnvironment();
  impl_->attachRoot();
  impl_->rebuild();
}

HostingView::~HostingView() {
  // First of all, so that press and Escape handlers running during the teardown no longer reach
  // the host.
  impl_->link->impl = nullptr;
  impl_->detachRoot();
  // The queued call holds a plain pointer to impl_, so it must not run after this.
  if (impl_->idle) g_source_remove(impl_->idle);
  // The records go while the widgets still exist, because ~Record writes into the button data that
  // the widgets own.
  impl_->content.reset();
  g_object_unref(impl_->outer);
}

GtkWidget* HostingView::widget() const {
  // Borrowed: a caller that wants to keep the widget beyond the host's life has to take a
  // reference.
  return impl_->outer;
}

void HostingView::setRootView(std::shared_ptr<ui::RootView> root) {
  // The old root is released before it is exchanged, or its invalidations would go on rebuilding a
  // host that no longer shows it.
  impl_->detachRoot();
  impl_->root = std::move(root);
  impl_->attachRoot();
  impl_->rebuild();
}

void HostingView::setAppearance(std::optional<AppearanceName> appearance) {
  // An empty value goes back to following the desktop, which is then read afresh.
  impl_->forced = appearance;
  impl_->resolveEnvironment();
  impl_->rebuild();
}

const ui::Environment& HostingView::environment() const {
  return impl_->environment;
}

HostingView::Size HostingView::fittingSize() const {
  // Measured on each call from the widgets as they are; a rebuild still in the queue is not
  // carried out first.
  return impl_->measure();
}

std::vector<HostingView::LabelledFrame> HostingView::labelledFrames() const {
  std::vector<LabelledFrame> out;
  std::vector<const Record*> todo;
  if (impl_->content) todo.push_back(impl_->content.get());
  while (!todo.empty()) {
    const Record* rec = todo.back();
    todo.pop_back();
    // Only buttons are listed, in tree order.
    if (rec->button && rec->widget) {
      const ui::Button& b = rec->button->button;
      std::string label;
      if (b.accessibilityLabel) {
        label = *b.accessibilityLabel;
      } else if (b.label) {
        // Without an accessibility label the button's texts are joined by spaces: "Save" and "As"
        // give "Save As". With neither the label stays empty and the button is still listed.
        for (const auto& t : b.label->texts()) label += (label.empty() ? "" : " ") + t;
      }
      graphene_rect_t bounds;
      // Gives the frame relative to the host's outer widget. A button whose bounds GTK cannot work
      // out is left out.
      if (gtk_widget_compute_bounds(rec->widget, impl_->outer, &bounds)) {
        // The casts drop the fraction, so an origin of 10.7 is reported as 10.
        out.push_back({label, static_cast<int>(bounds.origin.x), static_cast<int>(bounds.origin.y),
                       static_cast<int>(bounds.size.width), static_cast<int>(bounds.size.height)});
      }
    }
    for (auto it = rec->children.rbegin(); it != rec->children.rend(); ++it)
      todo.push_back(it->get());
  }
  return out;
}

}  // namespace quelt::platform::gtk
