/*
 * Shows a tray icon as a StatusNotifierItem on the session bus or, when no watcher is there, as a
 * GtkStatusIcon. LinuxTray::create_icon chooses once, when the icon is built. The bus variant
 * exports its object and menu, then takes a bus name, and registers with the watcher once it holds
 * that name. Changes come in through the apply_ methods of Backend; clicks and chosen menu ids go
 * back out through its two callbacks. Bus callbacks carry a raw pointer to the icon, so its
 * destructor has to undo them.
 */
#include "platform/linux/linux_tray.h"

#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/queued_tray_icon.h"

namespace larkscrib::platform {
namespace {

// Both the watcher's bus name and the name of its interface, so calls and the signal subscription
// use it in either role.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// GDBus answers for the members listed here and checks call arguments against these types before
// on_method runs, which is why ContextMenu can unpack its two integers without a test.
constexpr const char* kItemXml = R"xml(<node>
<interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
</interface>
</node>)xml";

// Takes over the error and frees it, so the caller must not use it afterwards. Null is allowed and
// gives the fallback text.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// A click reaches both backends as one finished action without a separate press, so a single event
// with the button up stands for it.
TrayIconEvent click(TrayIconEvent::Button button) {
  return {TrayIconEvent::Kind::Click, button, TrayIconEvent::ButtonState::Up};
}

// What every kind of icon does on the main thread.
class Backend {
 public:
  explicit Backend(TrayIconOptions options) : options_(std::move(options)) {}
  virtual ~Backend() = default;
  virtual void apply_menu(const std::optional<TrayMenu>& menu) = 0;
  virtual void apply_tooltip(const std::string& text) = 0;
  virtual void apply_icon(const TrayImage& image) = 0;

 protected:
  // An icon may be built without callbacks; an empty one drops the event.
  void menu_event(const std::string& id) {
    if (options_.on_menu_event) options_.on_menu_event(id);
  }
  void icon_event(const TrayIconEvent& event) {
    if (options_.on_icon_event) options_.on_icon_event(event);
  }
  // The options as given at creation. Later changes of menu, tooltip or image are not written back
  // here, so current values must be read from the backend's own fields.
  TrayIconOptions options_;
};

// ARGB32 in network byte order, as StatusNotifierItem hosts read it.
GVariant* pixmaps(const TrayImage& image) {
  GVariantBuilder list;
  // An image without a size leaves the array empty but still correctly typed; the ToolTip property
  // uses that to send no picture.
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (image.width > 0 && image.height > 0) {
    std::vector<std::uint8_t> argb(image.rgba.size());
    // Alpha moves from last to first: the bytes 10 20 30 255 become 255 10 20 30. Writing single
    // bytes gives the same order on any machine.
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
      argb[i] = image.rgba[i + 3];
      argb[i + 1] = image.rgba[i];
      argb[i + 2] = image.rgba[i + 1];
      argb[i + 3] = image.rgba[i + 2];
    }
    // The variant copies the bytes, so argb may go out of scope before the reply is sent.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", image.width, image.height, bytes);
  }
  return g_variant_builder_end(&list);
}

// The menu model as a GtkMenu popped up by the program itself: for the GtkStatusIcon, and for
// tray hosts that call ContextMenu instead of showing the exported menu.
class PopupMenu {
 public:
  explicit PopupMenu(std::function<void(const std::string&)> on_item)
      : on_item_(std::move(on_item)) {}
  ~PopupMenu() { close(); }
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // At the pointer, or with its corner at the screen point `at`.
  void open(const TrayMenu& menu, std::optional<GdkPoint> at = std::nullopt) {
    // One menu at a time: the previous one is destroyed before open_ is overwritten, or its
    // reference would be lost.
    close();
    if (!gtk_init_check(nullptr, nullptr)) return;  // no display to show it on
    open_ = gtk_menu_new();
    // Takes a reference of our own, which close() gives up after destroying the widget, so open_
    // points at live memory in between.
    g_object_ref_sink(open_);
    for (const auto& entry : menu) {
      GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      if (!entry.separator) {
        // The item carries its own copy of the id and frees it when it goes, so the TrayMenu
        // passed in need not outlive this call.
        g_object_set_data_full(G_OBJECT(item), "larkscrib-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(open_), item);
    }
    gtk_widget_show_all(open_);
    if (!at) {
      // With no event given, GTK takes the one being handled, which suits a call made from a
      // status icon's signal.
      gtk_menu_popup_at_pointer(GTK_MENU(open_), nullptr);
      return;
    }
    // A bus call brings no GDK event to take a position from, so the menu is anchored to a
    // one-pixel rectangle in root window coordinates, its top left corner on the rectangle's.
    const GdkRectangle point{at->x, at->y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(open_), gdk_get_default_root_window(), &point,
                           GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  }

  void close() {
    // Closing twice, or before anything was opened, does nothing, so callers need not check.
    if (!open_) return;
    gtk_widget_destroy(open_);
    g_object_unref(open_);
    open_ = nullptr;
  }

 private:
  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "larkscrib-id"));
    // The call builds a std::string from the id, which stays valid even if the callback closes
    // this menu and the item's copy is freed.
    static_cast<PopupMenu*>(data)->on_item_(id);
  }

  std::function<void(const std::string&)> on_item_;
  GtkWidget* open_ = nullptr;
};

// Says in the log when nothing on the desktop can show the tray icon, and when that changes: a
// user who sees no icon finds why. A warning once for each stretch without a host.
class HostNotice {
 public:
  explicit HostNotice(const char* missing) : missing_(missing) {}
  // Logs only changes. The calls false, false, true, true give one warning, nothing, one info
  // line, nothing; a first call with true stays silent.
  void present(bool present) {
    if (!present && !warned_) {
      spdlog::warn("the tray icon cannot be shown: {}", missing_);
      warned_ = true;
    } else if (present && warned_) {
      spdlog::info("a tray host appeared: the tray icon is shown");
      warned_ = false;
    }
  }

 private:
  // Not copied: the text must outlive the notice, as the string literals used below do.
  const char* missing_;
  bool warned_ = false;
};

// An icon that a desktop panel draws from properties it reads over the bus. Call start() once
// after construction; until then nothing is exported.
class SniIcon final : public Backend {
 public:
  // Takes over the caller's reference to the connection. The session connection is shared within
  // the process, so a second icon needs paths of its own: with process id 4242 and serial 2 they
  // are /StatusNotifierItem2 and /MenuBar2, and the bus name ends in -4242-2.
  SniIcon(TrayIconOptions options, GDBusConnection* connection, int serial)
      : Backend(std::move(options)),
        connection_(connection),
        bus_name_(fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), serial)),
        item_path_(serial == 1 ? "/StatusNotifierItem"
                               : fmt::format("/StatusNotifierItem{}", serial)),
        menu_path_(serial == 1 ? "/MenuBar" : fmt::format("/MenuBar{}", serial)),
        server_(dbusmenu_server_new(menu_path_.c_str())),
        image_(options_.icon),
        tooltip_(options_.tooltip.value_or("")),
        menu_(options_.menu),
        popup_([this](const std::string& id) { menu_event(id); }) {}

  ~SniIcon() override {
    // A host query still under way calls on_host_answer even after the icon is gone. Cancelling
    // turns its result into an error, and the callback then returns without touching the icon.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    // An id of zero means that step was never reached, so an icon whose start() failed can be
    // destroyed too.
    if (host_signal_) g_dbus_connection_signal_unsubscribe(connection_, host_signal_);
    if (watch_) g_bus_unwatch_name(watch_);
    if (owner_) g_bus_unown_name(owner_);
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    g_object_unref(server_);
    // Released last, because the calls above still need the connection.
    g_object_unref(connection_);
  }

  Result<void> start() {
    // Parsed once and kept for the life of the program, for use by later icons as well. The vtable
    // has no setter because the properties are all read-only.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    GError* error = nullptr;
    // The object and its menu are in place before the bus name is requested, so whoever learns the
    // name finds an item that can answer.
    registration_ = g_dbus_connection_register_object(
        connection_, item_path_.c_str(), info->interfaces[0], &vtable, this, nullptr, &error);
    if (!registration_) return fail("Failed to export the tray icon: " + take_error(error));
    apply_menu(options_.menu);
    // Subscribed before the watcher is asked about hosts, so a host that registers around that
    // question is still noticed. No sender is given, which keeps the subscription good when
    // another watcher takes over.
    host_signal_ = g_dbus_connection_signal_subscribe(
        connection_, nullptr, kWatcherName, "StatusNotifierHostRegistered", kWatcherPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_host_registered, this, nullptr);
    // Only requests the name. start() returns before it is granted, and registration continues in
    // on_name_acquired.
    owner_ =
        g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                     on_name_acquired, nullptr, this, nullptr);
    return {};
  }

  void apply_menu(const std::optional<TrayMenu>& menu) override {
    menu_ = menu;
    // An open popup still shows the old entries and would report their ids.
    popup_.close();
    // Builds a fresh tree for each change instead of editing the old one. Without a menu the root
    // stays empty, which clears what the host shows.
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& entry : menu.value_or(TrayMenu{})) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      if (entry.separator) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                       DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
        dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
        // The signal connection owns the Activation and deletes it when the item goes, so
        // replacing the root also frees the old ids.
        g_signal_connect_data(
            item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
            new Activation{this, entry.id},
            [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
            GConnectFlags{});
      }
      dbusmenu_menuitem_child_append(root, item);
      // The root holds its own reference to the child, and the server in turn to the root;
      // dropping the local ones leaves the server as owner of the tree.
      g_object_unref(item);
    }
    dbusmenu_server_set_root(server_, root);
    g_object_unref(root);
  }

  void apply_tooltip(const std::string& text) override {
    // Stored before the signal goes out: NewToolTip carries no text, and a host answers it by
    // reading the ToolTip property. apply_icon follows the same order.
    tooltip_ = text;
    emit("NewToolTip");
  }

  void apply_icon(const TrayImage& image) override {
    image_ = image;
    emit("NewIcon");
  }

 private:
  struct Activation {
    SniIcon* icon;
    std::string id;
  };

  static void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    auto* activation = static_cast<Activation*>(data);
    activation->icon->menu_event(activation->id);
  }

  // Sends to all listeners and without arguments, so it fits the New signals except NewStatus,
  // which is declared with a string.
  void emit(const char* signal) {
    g_dbus_connection_emit_signal(connection_, nullptr, item_path_.c_str(), kItemInterface, signal,
                                  nullptr, nullptr);
  }

  // Watching starts only now because registration hands our bus name to the watcher, which must
  // find it owned.
  static void on_name_acquired(GDBusConnection* connection, const char*, gpointer data) {
    auto* self = static_cast<SniIcon*>(data);
    // Registers again whenever a watcher (re)appears.
    self->watch_ =
        g_bus_watch_name_on_connection(connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_watcher_appeared, on_watcher_vanished, self, nullptr);
  }

  static void on_watcher_appeared(GDBusConnection* connection, const char*, const char* owner,
                                  gpointer data) {
    auto* self = static_cast<SniIcon*>(data);
    // Both calls go to the unique name of the current owner, so they reach the very watcher that
    // was just seen.
    g_dbus_connection_call(connection, owner, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    // A watcher without a host shows nothing: the panel that would draw the icon is missing.
    g_dbus_connection_call(connection, owner, kWatcherPath, "org.freedesktop.DBus.Properties",
                           "Get",
                           g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_,
                           on_host_answer, self);
  }

  // GDBus also calls this right after watching starts if the name has no owner; HostNotice absorbs
  // repeats.
  static void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
    static_cast<SniIcon*>(data)->host_.present(false);
  }

  static void on_host_answer(GObject* connection, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    // Until the reply is known to be there, data may point to a destroyed icon and must not be
    // used.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &error);
    if (!reply) {
      // Cancelled: the icon is gone. A watcher that cannot say is taken at its word that it
      // shows items, as before.
      g_error_free(error);
      return;
    }
    GVariant* value = nullptr;
    // Unpacking the variant yields a reference of its own, so value and reply are both released
    // below.
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
      static_cast<SniIcon*>(data)->host_.present(g_variant_get_boolean(value));
    g_variant_unref(value);
    g_variant_unref(reply);
  }

  static void on_host_registered(GDBusConnection*, const char*, const char*, const char*,
                                 const char*, GVariant*, gpointer data) {
    static_cast<SniIcon*>(data)->host_.present(true);
  }

  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniIcon*>(data);
    // None of the methods returns a value, so one empty reply fits them all. It is sent first so
    // that the host does not wait for our callbacks. Scroll gets this reply and nothing more.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    const std::string name = method;
    // No menu is opened here even with menu_on_left_click set: ItemIsMenu tells the host to show
    // the menu itself.
    if (name == "Activate") {
      self->icon_event(click(TrayIconEvent::Button::Left));
    } else if (name == "SecondaryActivate") {
      self->icon_event(click(TrayIconEvent::Button::Middle));
    } else if (name == "ContextMenu") {
      self->icon_event(click(TrayIconEvent::Button::Right));
      // Hosts that call this show no menu of their own.
      GdkPoint at{};
      g_variant_get(parameters, "(ii)", &at.x, &at.y);
      // Without a menu the right click is still reported, and nothing opens.
      if (self->menu_) self->popup_.open(*self->menu_, at);
    }
  }

  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*,
                               const char* property, GError**, gpointer data) {
    // Answers from the current fields, so a read after NewIcon or NewToolTip sees the new value. A
    // property added to kItemXml needs a branch here, or it is answered with the empty string at
    // the end.
    auto* self = static_cast<SniIcon*>(data);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(self->options_.id.c_str());
    if (name == "Title") {
      const std::string& title =
          self->options_.title.empty() ? self->options_.id : self->options_.title;
      return g_variant_new_string(title.c_str());
    }
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmaps(self->image_);
    if (name == "ToolTip") {
      // The four parts are icon name, pictures, title and description. The tooltip text goes in as
      // the title; the others stay empty.
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps(TrayImage{}), self->tooltip_.c_str(), "");
    }
    if (name == "ItemIsMenu") return g_variant_new_boolean(self->options_.menu_on_left_click);
    if (name == "Menu") return g_variant_new_object_path(self->menu_path_.c_str());
    return g_variant_new_string("");  // the icon names: pixmaps only
  }

  GDBusConnection* connection_;
  std::string bus_name_;
  std::string item_path_;
  std::string menu_path_;
  DbusmenuServer* server_;
  TrayImage image_;
  std::string tooltip_;
  std::optional<TrayMenu> menu_;
  PopupMenu popup_;
  // The ids of what start() and on_name_acquired set up, zero until then.
  guint registration_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  guint host_signal_ = 0;
  GCancellable* cancellable_ = g_cancellable_new();
  HostNotice host_{"no StatusNotifierItem host is running (the desktop's panel shows none)"};
};

GdkPixbuf* pixbuf_of(const TrayImage& image) {
  // The bytes are copied and the pixbuf keeps them alive, so the image may go at once. Rows have
  // no padding: a 22 by 22 image has rows of 88 bytes and needs 1936 in all. Width and height must
  // be positive.
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// GtkStatusIcon is deprecated in GTK 3; the warnings are silenced for this class only.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The notification area of desktops without a StatusNotifierWatcher.
class StatusIcon final : public Backend {
 public:
  explicit StatusIcon(TrayIconOptions options)
      : Backend(std::move(options)),
        icon_(gtk_status_icon_new()),
        menu_(options_.menu),
        popup_([this](const std::string& id) { menu_event(id); }) {
    apply_icon(options_.icon);
    if (options_.tooltip) apply_tooltip(*options_.tooltip);
    gtk_status_icon_set_title(
        icon_, options_.title.empty() ? options_.id.c_str() : options_.title.c_str());
    g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
    // Docking may finish after the constructor has returned, so this signal reports a success that
    // the check at the end is too early to see.
    g_signal_connect(icon_, "notify::embedded", G_CALLBACK(on_embedded), this);
    gtk_status_icon_set_visible(icon_, TRUE);
    // The icon docks in a system tray: the owner of the screen's tray selection.
    if (!gtk_status_icon_is_embedded(icon_)) host_.present(system_tray_present());
  }

  ~StatusIcon() override {
    popup_.close();
    g_object_unref(icon_);
  }

  void apply_menu(const std::optional<TrayMenu>& menu) override {
    // Closed first, as the popup was built from the entries about to be replaced. The new menu
    // shows the next time it is opened.
    popup_.close();
    menu_ = menu;
  }
  void apply_tooltip(const std::string& text) override {
    gtk_status_icon_set_tooltip_text(icon_, text.c_str());
  }
  void apply_icon(const TrayImage& image) override {
    GdkPixbuf* pixbuf = pixbuf_of(image);
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    g_object_unref(pixbuf);
  }

 private:
  static void on_activate(GtkStatusIcon*, gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    // A left click either opens the menu or is reported, not both. A right click does both, the
    // event first.
    if (self->options_.menu_on_left_click) {
      self->open_menu();
    } else {
      self->icon_event(click(TrayIconEvent::Button::Left));
    }
  }

  static void on_popup(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    self->icon_event(click(TrayIconEvent::Button::Right));
    self->open_menu();
  }

  void open_menu() {
    if (menu_) popup_.open(*menu_);
  }

  static void on_embedded(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<StatusIcon*>(data);
    // Only docking is passed on; an icon that leaves its tray causes no warning.
    if (gtk_status_icon_is_embedded(self->icon_)) self->host_.present(true);
  }

  static bool system_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return true;  // no way to tell: say nothing
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // Each X screen has its own tray selection: screen 0 gives _NET_SYSTEM_TRAY_S0. A selection
    // without an owner means that no tray is running at this moment.
    const std::string selection = fmt::format(
        "_NET_SYSTEM_TRAY_S{}", gdk_x11_screen_get_screen_number(gdk_screen_get_default()));
    return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != 0;
  }

  GtkStatusIcon* icon_;
  HostNotice host_{"the desktop has neither a StatusNotifierItem host nor a system tray"};
  std::optional<TrayMenu> menu_;
  PopupMenu popup_;
};

G_GNUC_END_IGNORE_DEPRECATIONS

bool watcher_present(GDBusConnection* connection) {
  // Asks the bus itself, so no watcher needs to respond. The call blocks for at most two seconds,
  // and a failure counts as no watcher, which leads to the GtkStatusIcon.
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

class LinuxTray final : public QueuedTray<Backend> {
 public:
  explicit LinuxTray(MainLoop& loop) : QueuedTray(loop) {}

 private:
  Result<std::shared_ptr<Backend>> create_icon(TrayIconOptions options) override {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (connection && watcher_present(connection)) {
      // The icon now owns the connection reference and releases it even if start() fails. The
      // serial is raised before use, so the first icon gets 1 and the paths without a number.
      auto icon = std::make_shared<SniIcon>(std::move(options), connection, ++serial_);
      auto started = icon->start();
      if (!started) return fail(started.error());
      return std::shared_ptr<Backend>(icon);
    }
    // A missing session bus is no failure of its own, just a reason to fall back, so its error is
    // dropped.
    if (connection) g_object_unref(connection);
    if (error) g_error_free(error);
    // GTK must be initialised before StatusIcon's constructor creates widgets, and that needs a
    // display.
    if (!gtk_init_check(nullptr, nullptr)) return fail("no notification area: no display");
    return std::shared_ptr<Backend>(std::make_shared<StatusIcon>(std::move(options)));
  }

  int serial_ = 0;
};

}  // namespace

std::unique_ptr<Tray> make_linux_tray(MainLoop& loop) { return std::make_unique<LinuxTray>(loop); }

}  // namespace larkscrib::platform
