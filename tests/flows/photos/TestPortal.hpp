// A D-Bus session bus of the test's own (dbus-daemon on a private socket) and, on it, a small
// org.freedesktop.portal.Desktop whose FileChooser.OpenFile answers as the test says.
#pragma once
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_portal {

// dbus-daemon --session on its own socket, stopped with the object.
class PrivateBus {
 public:
  // The child runs the daemon with its standard output on the pipe, and the parent reads the
  // address from there. The daemon prints it once it is listening, so clients can connect as soon
  // as the constructor returns.
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    _pid = ::fork();
    if (_pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // Read byte by byte up to the line end, so the wait stops there and does not need the daemon
    // to close the pipe.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') _address += c;
    ::close(out[0]);
    // If the daemon cannot be started the child exits, the pipe ends without a byte and the
    // address stays empty.
    if (_address.empty()) throw std::runtime_error("dbus-daemon gave no address");
  }
  // Waiting after the signal reaps the child, so no zombie process is left for the rest of the
  // test run.
  ~PrivateBus() {
    ::kill(_pid, SIGTERM);
    ::waitpid(_pid, nullptr, 0);
  }
  const std::string& address() const { return _address; }

 private:
  pid_t _pid = -1;
  std::string _address;
};

// Serves the portal from a thread with its own main context, so it answers while the test thread
// runs the app's loop. The test reads what happened through atomics and one locked list. The bus
// must outlive this object.
class Portal {
 public:
  // Pick responds with the given URI and Cancel with a refusal; Silent hands out the request but
  // never responds to it.
  enum class Mode { Pick, Cancel, Silent };

  Portal(const std::string& address, Mode mode, std::string uri = "") : _mode(mode), _uri(std::move(uri)) {
    _context = g_main_context_new();
    // The constructor waits for this flag, so the object and its name are set up before a test can
    // call. That wait also keeps the captured reference valid for as long as the thread uses it.
    std::atomic<bool> ready{false};
    _thread = std::thread([this, address, &ready] {
      // GDBus delivers calls to the context that is the thread's default at registration, so this
      // must come before the connection and the object.
      g_main_context_push_thread_default(_context);
      GError* error = nullptr;
      _bus = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      if (!_bus) throw std::runtime_error(error->message);
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable{&Portal::onCall, nullptr, nullptr, {}};
      // Interface 0 of the XML is the file chooser. The registration keeps its own reference to
      // the description, so the node info can be released right after.
      _registration = g_dbus_connection_register_object(_bus, "/org/freedesktop/portal/desktop", info->interfaces[0],
                                                        &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(info);
      GVariant* owned = g_dbus_connection_call_sync(_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                    "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      ready = true;
      while (!_stop) g_main_context_iteration(_context, TRUE);
      // Zero means that no file was ever asked for, so there is no request object to take down.
      if (_requestRegistration) g_dbus_connection_unregister_object(_bus, _requestRegistration);
      g_dbus_connection_unregister_object(_bus, _registration);
      g_dbus_connection_close_sync(_bus, nullptr, nullptr);
      g_object_unref(_bus);
      // Runs whatever is still queued after the close, before the context stops being this
      // thread's default.
      while (g_main_context_iteration(_context, FALSE)) {
      }
      g_main_context_pop_thread_default(_context);
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Portal() {
    // The flag goes first, then the wakeup: the loop blocks until something happens and looks at
    // the flag only between iterations. The context is released only after the thread has ended.
    _stop = true;
    g_main_context_wakeup(_context);
    _thread.join();
    g_main_context_unref(_context);
  }

  // What the app asked for: the mime types of its filters; and whether it closed the request.
  std::vector<std::string> mimeTypes() {
    // The portal thread fills the list, so it is copied under the lock and the caller gets a
    // snapshot.
    std::lock_guard lock(_mutex);
    return _mimeTypes;
  }
  bool closed() const { return _closed; }
  int calls() const { return _calls; }

 private:
  // The order matters: registration picks the file chooser as interface 0 and the request as
  // interface 1.
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.portal.FileChooser'>"
      "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method></interface>"
      "<interface name='org.freedesktop.portal.Request'><method name='Close'/></interface></node>";

  // Handles both objects on the portal thread. A call on the request interface can only be Close;
  // anything else is OpenFile, which registers a request object, replies with its path and then,
  // unless silent, signals the result.
  static void onCall(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar* iface, const gchar* method,
                     GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<Portal*>(data);
    if (std::string(iface) == "org.freedesktop.portal.Request") {
      self->_closed = true;
      g_dbus_method_invocation_return_value(call, nullptr);
      return;
    }
    (void)method;
    ++self->_calls;
    GVariant* options = g_variant_get_child_value(params, 2);
    // Stays in use when the caller sends no handle_token, so the path always has a last part.
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    // Each filter is a name with a list of pairs of kind and pattern. Only kind 1, the MIME types,
    // is kept; glob patterns are passed over.
    GVariant* filters = g_variant_lookup_value(options, "filters", G_VARIANT_TYPE("a(sa(us))"));
    if (filters) {
      GVariantIter it;
      g_variant_iter_init(&it, filters);
      const gchar* name;
      GVariantIter* patterns;
      // Held for the whole walk, so mimeTypes() cannot see a half-filled list.
      std::lock_guard lock(self->_mutex);
      while (g_variant_iter_next(&it, "(&sa(us))", &name, &patterns)) {
        guint32 kind;
        const gchar* pattern;
        while (g_variant_iter_next(patterns, "(u&s)", &kind, &pattern))
          if (kind == 1) self->_mimeTypes.push_back(pattern);
        g_variant_iter_free(patterns);
      }
      g_variant_unref(filters);
    }
    // The request path follows the portal convention: sender ":1.42" loses its colon and becomes
    // "1_42", followed by the token. The caller can thus work out the path and listen on it before
    // the reply arrives.
    std::string who = sender + 1;
    for (char& c : who)
      if (c == '.') c = '_';
    std::string path = "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
    // The token may point into the options, so they are released only after the path has been
    // built.
    g_variant_unref(options);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable{&Portal::onCall, nullptr, nullptr, {}};
    // Registered before the reply, so a Close sent as soon as the caller knows the path finds an
    // object there.
    self->_requestRegistration = g_dbus_connection_register_object(bus, path.c_str(), info->interfaces[1], &vtable, self, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // The reply only names the request; the outcome follows as a Response signal on that path.
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", path.c_str()));
    if (self->_mode == Mode::Silent) return;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (self->_mode == Mode::Pick) {
      const gchar* uris[] = {self->_uri.c_str(), nullptr};
      g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
    }
    // Sent to the caller alone. Code 0 carries the chosen URI, code 1 means cancelled and comes
    // with an empty dictionary; building the message consumes the results builder.
    g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", self->_mode == Mode::Pick ? 0u : 1u, &results), nullptr);
  }

  Mode _mode;
  std::string _uri;
  GMainContext* _context = nullptr;
  GDBusConnection* _bus = nullptr;
  // The request's id is kept from the latest OpenFile call, and both ids are used on the portal
  // thread only.
  guint _registration = 0, _requestRegistration = 0;
  std::thread _thread;
  std::atomic<bool> _stop{false};
  std::atomic<bool> _closed{false};
  std::atomic<int> _calls{0};
  // Guards the MIME list; the flags and the counter are atomic and need no lock.
  std::mutex _mutex;
  std::vector<std::string> _mimeTypes;
};

}  // namespace test_portal
