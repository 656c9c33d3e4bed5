// StatusNotifierItem over the session bus. Each item has a private bus connection: it owns the
// name org.kde.StatusNotifierItem-<pid>-<n>, exports the item at /StatusNotifierItem and its
// menu (com.canonical.dbusmenu) at /MenuBar, and registers with the watcher. Closing the
// connection takes the item out of every tray.
#include "platform/tray.h"

#include <cairo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "platform/mainloop.h"

namespace {

// GDBus answers introspection from this text and holds traffic to it: the values itemProperty
// returns must have the types declared here.
constexpr const char* kItemXml = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="XAyatanaLabel" type="s" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
  <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
 </interface>
</node>)xml";

// GDBus checks the arguments of an incoming call against these signatures before menuCall sees it,
// which is why menuCall unpacks them without testing their types. Change a signature here and the
// matching format string there together.
constexpr const char* kMenuXml = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/><arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/><arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/><arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
 </interface>
</node>)xml";

// One menu entry with its dbusmenu id (the root is 0).
struct Node {
  // Points into SniItem::menu_ and is null only for the root, so code that reads it has to deal
  // with id 0 first.
  const TrayEntry* entry = nullptr;
  // Ids of the direct children in menu order; an id is also the index into SniItem::nodes_.
  std::vector<int32_t> children;
};

// Cairo delivers the PNG in several pieces, so each is appended to the string behind closure.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The surface wraps the image's own pixels without copying them, as tightly packed rows of width *
// 4 bytes. The const_cast only satisfies cairo's signature: writing a PNG just reads them.
std::string pngOf(const Image& img) {
  std::string out;
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(img.pixels.data())),
      CAIRO_FORMAT_ARGB32, img.width, img.height, img.width * 4);
  cairo_surface_write_to_png_stream(s, appendPng, &out);
  cairo_surface_destroy(s);
  return out;
}

// An icon as a pixmap of the tray protocol: ARGB32, big-endian, not premultiplied.
GVariant* pixmapOf(const Image& img) {
  std::string bytes;
  bytes.reserve(img.pixels.size() * 4);
  for (uint32_t p : img.pixels) {
    uint32_t a = p >> 24;
    // Undoes the premultiplication with rounding: alpha 128 and stored red 64 give (64 * 255 + 64)
    // / 128 = 128. Alpha 0 yields 0 instead of a division by zero, and the cap holds a channel
    // larger than its alpha within a byte.
    auto un = [a](uint32_t c) { return a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0; };
    // Pushing single bytes fixes the order A, R, G, B whatever the byte order of the machine:
    // 0x80402000 becomes 128, 128, 64, 0.
    bytes.push_back(static_cast<char>(a));
    bytes.push_back(static_cast<char>(un(p >> 16 & 0xff)));
    bytes.push_back(static_cast<char>(un(p >> 8 & 0xff)));
    bytes.push_back(static_cast<char>(un(p & 0xff)));
  }
  // The array is copied into the variant, so the local string may go out of scope.
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
  return g_variant_new("(ii@ay)", img.width, img.height, data);
}

// One tray item on its own connection. set() stores the whole state and only signals that
// something changed; hosts then read the details back through itemProperty and menuCall. GDBus
// runs these callbacks in the main context that was the thread's default in exportObjects. Nothing
// here is locked, so set() and the destructor belong on that same thread.
class SniItem : public TrayItem {
 public:
  // Takes over the caller's reference to the connection; the destructor closes and releases it.
  SniItem(GDBusConnection* bus, std::string id, std::string name)
      : bus_(bus), id_(std::move(id)), name_(std::move(name)) {}

  // The objects go first, because their callbacks hold a plain pointer to this item. An id of 0
  // means that the export did not happen.
  ~SniItem() override {
    if (itemReg_) g_dbus_connection_unregister_object(bus_, itemReg_);
    if (menuReg_) g_dbus_connection_unregister_object(bus_, menuReg_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  // Has to succeed before registerWithWatcher, since a host may read the item as soon as it hears
  // of it. When only one of the two exports works, the result is false and the destructor takes
  // the other back.
  bool exportObjects() {
    GDBusNodeInfo* item = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    GDBusNodeInfo* menu = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    // The null entry is the property setter: the properties are all declared read-only.
    static const GDBusInterfaceVTable itemTable = {itemCall, itemProperty, nullptr, {}};
    static const GDBusInterfaceVTable menuTable = {menuCall, menuProperty, nullptr, {}};
    itemReg_ = g_dbus_connection_register_object(bus_, "/StatusNotifierItem", item->interfaces[0],
                                                 &itemTable, this, nullptr, nullptr);
    menuReg_ = g_dbus_connection_register_object(bus_, "/MenuBar", menu->interfaces[0], &menuTable,
                                                 this, nullptr, nullptr);
    // Each registration keeps its own reference to its interface description, so the parsed trees
    // can be released here.
    g_dbus_node_info_unref(item);
    g_dbus_node_info_unref(menu);
    return itemReg_ && menuReg_;
  }

  // Sends the bus name, under which the watcher finds the item at its usual path. The call doesn't
  // wait and its reply is ignored, so a slow watcher can't hold up the caller.
  void registerWithWatcher() {
    g_dbus_connection_call(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                           g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
  }

  // Replaces the whole state before sending the first signal, so a host that reacts at once reads
  // only new values. Ids are handed out afresh each time, and the raised revision tells hosts that
  // the layout they hold is out of date.
  void set(const ImageP& icon, const std::string& title, const std::string& tooltip,
           std::vector<TrayEntry> menu) override {
    icon_ = icon;
    title_ = title;
    tooltip_ = tooltip;
    menu_ = std::move(menu);
    // The old nodes point into the menu just replaced, so they are dropped and rebuilt before
    // anything reads them.
    nodes_.clear();
    // The root has to take index 0 before addNodes hands out the other ids.
    nodes_.emplace_back();
    addNodes(menu_, 0);
    ++revision_;
    for (const char* sig : {"NewIcon", "NewTitle", "NewToolTip"}) {
      g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierItem",
                                    "org.kde.StatusNotifierItem", sig, nullptr, nullptr);
    }
    // Panels that show text beside the icon take it from this signal; the title serves as the
    // label and the guide stays empty.
    g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierItem",
                                  "org.kde.StatusNotifierItem", "XAyatanaNewLabel",
                                  g_variant_new("(ss)", title_.c_str(), ""), nullptr);
    // Parent 0 declares the whole tree changed, whatever the actual difference is.
    g_dbus_connection_emit_signal(bus_, nullptr, "/MenuBar", "com.canonical.dbusmenu",
                                  "LayoutUpdated", g_variant_new("(ui)", revision_, 0), nullptr);
  }

 private:
  // Numbers entries depth first, each before its children. For A, Sub[B], C the ids are A = 1, Sub
  // = 2, B = 3, C = 4; the root then lists 1, 2, 4 and Sub lists 3. The nodes keep addresses of
  // the entries, so the vectors passed in must not change or move while nodes_ is in use.
  void addNodes(const std::vector<TrayEntry>& entries, int32_t parent) {
    for (const TrayEntry& e : entries) {
      auto id = static_cast<int32_t>(nodes_.size());
      nodes_.push_back(Node{&e, {}});
      // The parent is looked up by index each time because push_back may move the nodes, which
      // would leave a kept reference dangling.
      nodes_[static_cast<size_t>(parent)].children.push_back(id);
      if (e.kind == TrayEntry::kSubmenu) addNodes(e.children, id);
    }
  }

  static bool wanted(GVariant* names, const char* name) {
    // An empty list of names is the protocol's way to ask for all properties; a null pointer, as
    // GetProperty passes, means the same here.
    if (!names || g_variant_n_children(names) == 0) return true;
    GVariantIter it;
    const char* n;
    g_variant_iter_init(&it, names);
    while (g_variant_iter_next(&it, "&s", &n)) {
      if (g_strcmp0(n, name) == 0) return true;
    }
    return false;
  }

  // Builds the property dictionary of one entry, limited to the requested names. The id is not
  // checked here: callers test it first or take it from a node's child list. The result is a
  // floating reference, which the variant it is put into takes over.
  GVariant* properties(int32_t id, GVariant* names) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    // The root has no entry to read, so it must be answered before the pointer below is followed.
    if (id == 0) {
      if (wanted(names, "children-display"))
        g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
      return g_variant_builder_end(&b);
    }
    const TrayEntry& e = *nodes_[static_cast<size_t>(id)].entry;
    // A separator has only its type; label, state and icon are left out.
    if (e.kind == TrayEntry::kSeparator) {
      if (wanted(names, "type"))
        g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
      return g_variant_builder_end(&b);
    }
    if (wanted(names, "label")) {
      // Underscores would mark mnemonics; doubled they stay text.
      std::string label;
      for (char c : e.title) label += c == '_' ? "__" : std::string(1, c);
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(label.c_str()));
    }
    if (wanted(names, "enabled"))
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(e.enabled));
    if (e.kind == TrayEntry::kSubmenu && wanted(names, "children-display"))
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    // The protocol carries menu icons as PNG data, unlike the tray icon itself, which goes out as
    // raw pixels.
    if (e.icon && wanted(names, "icon-data")) {
      std::string png = pngOf(*e.icon);
      g_variant_builder_add(
          &b, "{sv}", "icon-data",
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, png.data(), png.size(), 1));
    }
    return g_variant_builder_end(&b);
  }

  // Builds the subtree below id recursively. Depth 0 leaves the children out, a positive depth
  // loses one per level and a negative one has no limit. With depth 1 the root lists its entries,
  // but a submenu among them comes with an empty child list.
  GVariant* layout(int32_t id, int depth, GVariant* names) {
    GVariantBuilder kids;
    g_variant_builder_init(&kids, G_VARIANT_TYPE("av"));
    if (depth != 0) {
      for (int32_t c : nodes_[static_cast<size_t>(id)].children) {
        g_variant_builder_add(&kids, "v", layout(c, depth < 0 ? -1 : depth - 1, names));
      }
    }
    // Passing the builder itself for "av" ends it, so kids needs no separate end call.
    return g_variant_new("(i@a{sv}av)", id, properties(id, names), &kids);
  }

  // The empty reply still matters: a host that waits for an answer would otherwise sit until its
  // call times out.
  static void itemCall(GDBusConnection*, const char*, const char*, const char*, const char*,
                       GVariant*, GDBusMethodInvocation* inv, gpointer) {
    // The item is a menu: hosts show it on any click; the other calls have nothing to do.
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  // Answers from the state that set() stored last. Every value must have the type declared in
  // kItemXml, which is why even the empty pixmap lists are typed arrays.
  static GVariant* itemProperty(GDBusConnection*, const char*, const char*, const char*,
                                const char* prop, GError**, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    const std::string p = prop;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->id_.c_str());
    if (p == "Title" || p == "XAyatanaLabel") return g_variant_new_string(self->title_.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "ItemIsMenu") return g_variant_new_boolean(TRUE);
    if (p == "Menu") return g_variant_new_object_path("/MenuBar");
    if (p == "IconPixmap") return self->pixmaps();
    if (p == "AttentionIconPixmap" || p == "OverlayIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (p == "ToolTip") {
      // The fields are icon name, icon pixmaps, heading and body text. The tooltip goes into the
      // heading, and the title stands in when it is empty.
      return g_variant_new(
          "(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
          self->tooltip_.empty() ? self->title_.c_str() : self->tooltip_.c_str(), "");
    }
    return g_variant_new_string("");  // the icon names: the pixmaps are the icon
  }

  // Offers the icon at two small sizes and then in its own. Without an icon the array is empty but
  // still valid.
  GVariant* pixmaps() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (icon_) {
      // Trays draw at 16–24 pixels, or twice that on dense screens; they pick the nearest.
      for (int side : {18, 36}) {
        if (auto small = scaled(*icon_, side)) g_variant_builder_add_value(&b, pixmapOf(*small));
      }
      g_variant_builder_add_value(&b, pixmapOf(*icon_));
    }
    return g_variant_builder_end(&b);
  }

  // Stretches the image to a square, with separate factors for the two axes: 64 x 32 at side 18 is
  // scaled by 0.28125 and 0.5625.
  static ImageP scaled(const Image& img, int side) {
    // An empty image would make the scale factors below divide by zero.
    if (img.width <= 0 || img.height <= 0) return nullptr;
    cairo_surface_t* src = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(img.pixels.data())),
        CAIRO_FORMAT_ARGB32, img.width, img.height, img.width * 4);
    cairo_surface_t* dst = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
    cairo_t* cr = cairo_create(dst);
    cairo_scale(cr, static_cast<double>(side) / img.width, static_cast<double>(side) / img.height);
    cairo_set_source_surface(cr, src, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Cairo may still hold back drawing; the flush is required before the pixels are read
    // directly.
    cairo_surface_flush(dst);
    // Cairo chooses the row length of its own surfaces, so the stride is passed along instead of
    // assuming side * 4. The rows must be read before dst is destroyed.
    auto out = std::make_shared<Image>(ksImageFromRows(cairo_image_surface_get_data(dst), side,
                                                       side, cairo_image_surface_get_stride(dst)));
    cairo_surface_destroy(dst);
    cairo_surface_destroy(src);
    return out;
  }

  // Serves the menu's methods from nodes_. Each branch has to answer inv exactly once, because the
  // reply also uses up the invocation. Containers fetched with "@" are references of our own and
  // are released after the reply.
  static void menuCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<SniItem*>(data);
    const std::string m = method;
    // Ids come from the host, which may still be showing a menu that set() has since replaced, so
    // the range is tested before an id is used as an index.
    auto valid = [self](int32_t id) {
      return id >= 0 && static_cast<size_t>(id) < self->nodes_.size();
    };
    if (m == "GetLayout") {
      gint32 parent, depth;
      GVariant* names = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      // An unknown parent gets the layout from the root instead of an error.
      if (!valid(parent)) parent = 0;
      // The revision travels with the layout, so the host can match it with the LayoutUpdated
      // signals it receives.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", self->revision_,
                                                               self->layout(parent, depth, names)));
      g_variant_unref(names);
    } else if (m == "GetGroupProperties") {
      GVariant *ids = nullptr, *names = nullptr;
      g_variant_get(params, "(@ai@as)", &ids, &names);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      GVariantIter it;
      gint32 id;
      g_variant_iter_init(&it, ids);
      while (g_variant_iter_next(&it, "i", &id)) {
        // Unknown ids are left out of the answer; the others are still served.
        if (valid(id)) g_variant_builder_add(&b, "(i@a{sv})", id, self->properties(id, names));
      }
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
      g_variant_unref(ids);
      g_variant_unref(names);
    } else if (m == "GetProperty") {
      gint32 id;
      const char* name;
      g_variant_get(params, "(i&s)", &id, &name);
      // Builds the full dictionary and picks one value from it. An unknown id and a missing
      // property both leave v null and end in the same error.
      GVariant* props = valid(id) ? self->properties(id, nullptr) : nullptr;
      GVariant* v = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
      // The dictionary is still floating: sinking it first gives it an owner, and the unref then
      // frees it. The value looked up above has its own reference and outlives it.
      if (props) g_variant_unref(g_variant_ref_sink(props));
      if (v) {
        g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
        g_variant_unref(v);
      } else {
        g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error",
                                                   "No such property");
      }
    } else if (m == "Event") {
      gint32 id;
      const char* event;
      // The two nulls skip the event's data and timestamp. The "&s" string is borrowed from
      // params, so it is valid only as long as they are.
      g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
      // An id or event that fire cannot use is dropped silently, and the host still gets a normal
      // reply.
      self->fire(id, event);
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "EventGroup") {
      GVariantIter* it = nullptr;
      g_variant_get(params, "(a(isvu))", &it);
      gint32 id;
      const char* event;
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      while (g_variant_iter_next(it, "(i&svu)", &id, &event, nullptr, nullptr)) {
        // Ids without an entry are collected and returned in idErrors, so one bad event doesn't
        // stop the rest of the group.
        if (valid(id)) {
          self->fire(id, event);
        } else {
          g_variant_builder_add(&errors, "i", id);
        }
      }
      g_variant_iter_free(it);
      g_dbus_method_invocation_return_value(inv,
                                            g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    } else if (m == "AboutToShow") {
      // Nothing is filled in on opening: set() has already announced the complete menu, so the
      // host needs no update first.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      // The first list names the menus that need an update, the second the unknown ids; both are
      // sent empty.
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                             g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 method);
    }
  }

  // Runs the action of a clicked entry and ignores other events, such as hovering or opening. Id 0
  // is refused along with those out of range, because the root has no entry behind it.
  void fire(int32_t id, const char* event) {
    if (g_strcmp0(event, "clicked") != 0 || id <= 0 || static_cast<size_t>(id) >= nodes_.size())
      return;
    const TrayEntry& e = *nodes_[static_cast<size_t>(id)].entry;
    // The enabled flag is tested here as well, since a host may send a click from a menu it drew
    // before the entry was disabled.
    if (!e.enabled || !e.action) return;
    // The action may replace the menu or remove the item: it runs on a later turn.
    ksMain(e.action);
  }

  static GVariant* menuProperty(GDBusConnection*, const char*, const char*, const char*,
                                const char* prop, GError**, gpointer) {
    const std::string p = prop;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    // The one property left is IconThemePath: an empty list of strings, as the icons are sent as
    // data.
    return g_variant_new_strv(nullptr, 0);
  }

  // Owned, and used by this item alone, so closing it affects no other item.
  GDBusConnection* bus_;
  // id_ is what hosts read as the Id property; name_ is the bus name passed to the watcher.
  std::string id_, name_;
  guint itemReg_ = 0, menuReg_ = 0;
  ImageP icon_;
  std::string title_, tooltip_;
  // Owns the entries that nodes_ points into; the two must be replaced together, as set() does.
  std::vector<TrayEntry> menu_;
  // Starts with just the root, so a host that asks before the first set() gets an empty menu
  // instead of an index out of range.
  std::vector<Node> nodes_{Node{}};
  // Goes up by one with every set(); hosts compare it to tell whether their layout is current.
  uint32_t revision_ = 0;
};

}  // namespace

// Returns an item ready for set(), or null when there is no session bus, no running watcher or the
// export fails. The steps build on each other: connect, look for the watcher, request the name,
// export the objects and register last.
std::unique_ptr<TrayItem> ksTrayItem(const std::string& id) {
  // Without a session bus address GIO would try to start one through X11: there is no tray then.
  const char* addrEnv = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!(addrEnv && *addrEnv) &&
      !(runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS)))
    return nullptr;
  gchar* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!addr) return nullptr;
  // A connection of its own, not the shared one from g_bus_get, lets every item use the same fixed
  // object paths.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      addr,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(addr);
  if (!bus) return nullptr;
  // Losing the bus should cost only the tray item, not end the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Waits at most two seconds. A failed or late reply leaves has FALSE and counts as no watcher.
  GVariant* owned = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean has = FALSE;
  if (owned) {
    g_variant_get(owned, "(b)", &has);
    g_variant_unref(owned);
  }
  if (!has) {
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return nullptr;
  }
  // Keeps the names of several items in one process apart: the first ends in -1, the second in -2.
  static int serial = 0;
  const std::string name =
      "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  GVariant* req = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, nullptr);
  if (req) g_variant_unref(req);
  // From here the item owns the connection, so the early return below needs no cleanup of its own,
  // unlike the one above.
  auto item = std::make_unique<SniItem>(bus, id, name);
  if (!item->exportObjects()) return nullptr;
  item->registerWithWatcher();
  return item;
}
