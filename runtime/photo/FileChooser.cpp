/*
 * Asks the user for one JPEG or PNG path, blocking the calling worker thread until there is an
 * answer. The question goes first over D-Bus to the desktop portal, and only when no portal can
 * take it to a chooser program, whose standard output is read through a pipe. An answer from the
 * portal, even a cancel or a refusal, is final. cancel() works from another thread: it sets an
 * atomic flag, then wakes whichever wait is running through a handle that the mutex guards. The
 * flag is not reset, so an object serves one question.
 */
#include "runtime/photo/FileChooser.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

extern char** environ;

namespace rt::photo {
namespace fs = std::filesystem;
namespace {

std::string busAddressOf(const ChooserSetup& setup) {
  if (!setup.busAddress.empty()) return setup.busAddress;
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return env ? env : "";
}

// Walks the colon-separated list by hand and returns the first entry holding an executable of that
// name. With "/usr/bin::/bin", start goes 0, 9, 10 and then 15, which is past the size of 14 and
// ends the loop; the empty entry at 9 is skipped because colon equals start.
std::optional<fs::path> findProgram(const ChooserSetup& setup, const char* name) {
  std::string path = setup.programPath;
  if (path.empty()) {
    const char* env = std::getenv("PATH");
    path = env ? env : "/usr/bin:/bin";
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    fs::path candidate = fs::path(path.substr(start, colon - start)) / name;
    if (colon > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return std::nullopt;
}

// The request path the portal will use for our token: its answer may come before the call returns.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
  // The unique name starts with a colon, which the + 1 drops, and its dots become underscores:
  // ":1.42" gives the path element "1_42".
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
}

struct PortalWait {
  bool answered = false;
  // Any code but 0 and 1 counts as a failure, so this default can't be mistaken for a pick or a
  // cancel.
  guint32 code = 2;
  std::string uri;
};

// Runs inside g_main_context_iteration() on the thread waiting in askPortal(), so the PortalWait
// needs no lock. A signal with other argument types is ignored and the wait goes on.
void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
  auto* wait = static_cast<PortalWait*>(data);
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &wait->code, &results);
  const gchar** uris = nullptr;
  // "^a&s" allocates only the array; the strings still belong to results. The URI is therefore
  // copied before results is released, and g_free() takes the array alone.
  if (g_variant_lookup(results, "uris", "^a&s", &uris) && uris && uris[0]) wait->uri = uris[0];
  g_free(uris);
  g_variant_unref(results);
  wait->answered = true;
}

// Tells "nobody there to ask" from "asked and refused". Silence and timeouts count as missing, so
// the chooser programs get their turn; an error outside this list, such as access denied, ends the
// question as failed.
bool portalMissing(const GError* e) {
  return g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) || g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

}  // namespace

// A cheap check that doesn't contact the bus: an address alone is enough for true, so ask() can
// still fail when no portal answers there and no program is installed.
bool FileChooser::available(const ChooserSetup& setup) {
  return !busAddressOf(setup).empty() || findProgram(setup, "zenity") || findProgram(setup, "kdialog");
}

FileChooser::Result FileChooser::ask() {
  Result result;
  if (askPortal(result) == Tried::Answered) return result;
  // A cancel that came while the portal was being tried must not bring up a second dialog.
  if (_cancelled) return {Outcome::Cancelled, {}, ""};
  if (auto zenity = findProgram(_setup, "zenity")) return askProgram(*zenity, true);
  if (auto kdialog = findProgram(_setup, "kdialog")) return askProgram(*kdialog, false);
  return {Outcome::Failed, {}, "no file chooser: no desktop portal answers and neither zenity nor kdialog is installed"};
}

// The flag is set before the lock is taken. The asking thread publishes its handle under the same
// lock and checks the flag afterwards, so a cancel at any moment either finds the handle here or
// is seen there.
void FileChooser::cancel() {
  _cancelled = true;
  std::lock_guard lock(_mutex);
  if (_portalContext) g_main_context_wakeup(static_cast<GMainContext*>(_portalContext));
  if (_child > 0) ::kill(_child, SIGTERM);
}

FileChooser::Tried FileChooser::askPortal(Result& result) {
  std::string address = busAddressOf(_setup);
  if (address.empty()) return Tried::Unavailable;
  // GDBus delivers signals to the context that was the thread's default at the time of
  // subscribing. A private one, pushed before the connection is made, lets this thread run the
  // response handler itself without touching the sources of other threads.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  Tried tried = Tried::Unavailable;
  if (bus) {
    static std::atomic<unsigned> counter{0};
    // Process id and counter keep tokens apart, both between processes and between questions asked
    // by this one.
    std::string token = "quillaby" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    std::string path = requestPath(bus, token);
    PortalWait wait;
    auto subscribe = [&](const std::string& at) {
      return g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Request",
                                                "Response", at.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse,
                                                &wait, nullptr);
    };
    // Subscribed before the call goes out, since a response sent before the subscription exists
    // would be lost and the wait would not end.
    guint subscription = subscribe(path);

    GVariantBuilder filter;
    g_variant_builder_init(&filter, G_VARIANT_TYPE("a(us)"));
    // In the portal's filter format, 1 marks the string as a MIME type rather than a glob pattern.
    g_variant_builder_add(&filter, "(us)", 1u, "image/jpeg");
    g_variant_builder_add(&filter, "(us)", 1u, "image/png");
    GVariant* photos = g_variant_new("(s@a(us))", "Photos (JPEG, PNG)", g_variant_builder_end(&filter));
    GVariantBuilder filters;
    g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
    // The builder takes over the floating reference of photos, as the later calls do with their
    // new variants, so none of them is released by hand.
    g_variant_builder_add_value(&filters, photos);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.FileChooser",
        "OpenFile", g_variant_new("(ss@a{sv})", "", _setup.title.c_str(), g_variant_builder_end(&options)),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply) {
      const gchar* handle = nullptr;
      // "&o" borrows the string from reply, so path must copy it before reply is released.
      g_variant_get(reply, "(&o)", &handle);
      if (handle != path) {  // portals before 0.9 choose their own path
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        path = handle;
        subscription = subscribe(path);
      }
      g_variant_unref(reply);
      {
        // From here cancel() can wake the loop below. A wakeup sent just before the loop blocks is
        // not lost: it makes the next iteration return at once.
        std::lock_guard lock(_mutex);
        _portalContext = context;
      }
      while (!wait.answered && !_cancelled) g_main_context_iteration(context, TRUE);
      {
        // Withdrawn under the lock before the context is released, so cancel() can't wake a
        // context that is gone.
        std::lock_guard lock(_mutex);
        _portalContext = nullptr;
      }
      tried = Tried::Answered;
      if (!wait.answered) {
        // Closing the request takes the dialog away.
        g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", path.c_str(), "org.freedesktop.portal.Request",
                                    "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        result = {Outcome::Cancelled, {}, ""};
      } else if (wait.code == 1) {
        result = {Outcome::Cancelled, {}, ""};
      } else if (wait.code != 0) {
        result = {Outcome::Failed, {}, "the file chooser failed"};
      } else if (gchar* file = g_filename_from_uri(wait.uri.c_str(), nullptr, nullptr)) {
        result = {Outcome::Picked, file, ""};
        g_free(file);
      } else {
        result = {Outcome::Failed, {}, "the file chooser answered with no local file"};
      }
    } else if (!portalMissing(error)) {
      tried = Tried::Answered;
      result = {Outcome::Failed, {}, std::string("the file chooser portal refused: ") + error->message};
    }
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  if (error) g_error_free(error);
  // Let the unsubscription's cleanup run before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return tried;
}

// Runs one chooser program and turns its exit status and output into a Result. Exit 0 with a path
// is a pick and exit 1 a cancel; any other status, death by a signal or an empty answer is a
// failure.
FileChooser::Result FileChooser::askProgram(const fs::path& program, bool isZenity) {
  std::vector<std::string> args{program.string()};
  if (isZenity) {
    args.insert(args.end(), {"--file-selection", "--title=" + _setup.title,
                             "--file-filter=Photos (JPEG, PNG) | *.jpg *.jpeg *.png *.JPG *.JPEG *.PNG"});
  } else {
    const char* home = std::getenv("HOME");
    args.insert(args.end(), {"--title", _setup.title, "--getopenfilename", home ? home : "/", "image/jpeg image/png"});
  }
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change or go away before the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of the chooser and of other programs started meanwhile.
  // The copy that dup2 puts on the child's standard output doesn't inherit the flag and stays
  // open.
  if (::pipe2(out, O_CLOEXEC) != 0) return {Outcome::Failed, {}, "cannot start the file chooser"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed next, whether or not the spawn worked. While it stayed open,
  // the read loop would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return {Outcome::Failed, {}, "cannot start " + program.string()};
  }
  {
    std::lock_guard lock(_mutex);
    _child = pid;
  }
  // Catches a cancel() that ran before _child was set and so found nothing to signal.
  if (_cancelled) ::kill(pid, SIGTERM);
  std::string answer;
  char buf[4096];
  // A path, not a novel: more than this is no answer of a file chooser.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0 && answer.size() < 65536;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  // Reaps the child, starting again when a signal interrupts the wait; otherwise status would be
  // read without having been filled in.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(_mutex);
    _child = 0;
  }
  // Checked before the output, so a cancel wins even over a path the program had already printed.
  if (_cancelled) return {Outcome::Cancelled, {}, ""};
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && !answer.empty()) return {Outcome::Picked, answer, ""};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return {Outcome::Cancelled, {}, ""};
  return {Outcome::Failed, {}, program.filename().string() + " failed"};
}

}  // namespace rt::photo
