// quillaby-test-drop <window id> <file>: drags a file onto an X window and drops it there, speaking
// the source's side of XDND as a file manager does: it offers the file's URI as text/uri-list,
// enters, moves over the window's middle, drops, hands the URI over when asked and waits until the
// target says it has finished. Exit 0 when the target took the file.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// The highest protocol version offered; main lowers it to the target's own when that is smaller.
constexpr long kXdndVersion = 5;

// The protocol's names as this display's atoms. Passing False has the X server create a name it
// does not know yet, rather than return None.
struct Atoms {
  Atom aware, selection, enter, position, status, drop, finished, leave, actionCopy, uriList;
  explicit Atoms(Display* d)
      : aware(XInternAtom(d, "XdndAware", False)),
        selection(XInternAtom(d, "XdndSelection", False)),
        enter(XInternAtom(d, "XdndEnter", False)),
        position(XInternAtom(d, "XdndPosition", False)),
        status(XInternAtom(d, "XdndStatus", False)),
        drop(XInternAtom(d, "XdndDrop", False)),
        finished(XInternAtom(d, "XdndFinished", False)),
        leave(XInternAtom(d, "XdndLeave", False)),
        actionCopy(XInternAtom(d, "XdndActionCopy", False)),
        uriList(XInternAtom(d, "text/uri-list", False)) {}
};

// Sends one XDND client message. Format 32 means five longs in data.l, even where a long has 64
// bits. With an empty event mask the event goes to the client that created the target window.
// Callers put the source window in l0 so that the target knows whom to answer.
void send(Display* d, Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = d;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(d, target, False, NoEventMask, &e);
  XFlush(d);
}

// The next event within the time left; false when none came.
bool nextEvent(Display* d, std::chrono::steady_clock::time_point until, XEvent& e) {
  // XPending comes before poll because Xlib may already have read events into its own queue, where
  // the socket no longer shows them. It also flushes pending requests. The time left is worked out
  // anew each round, as poll can wake without a whole event having arrived.
  while (!XPending(d)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
  XNextEvent(d, &e);
  return true;
}

// A file: URI with every byte outside the unreserved set and '/' percent-encoded.
std::string fileUri(const std::filesystem::path& file) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file://";
  // Unsigned, so that bytes above 127 stay valid for isalnum and as indexes into hex. A space
  // (0x20) becomes %20, and the UTF-8 bytes C3 A9 become %C3%A9.
  for (unsigned char c : std::filesystem::absolute(file).string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  // text/uri-list ends each line with CRLF, even a single one.
  return uri + "\r\n";
}

int fail(const char* why) {
  std::fprintf(stderr, "quillaby-test-drop: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: quillaby-test-drop <window id> <file>");
  char* end = nullptr;
  // Base 0 takes both decimal and 0x-prefixed hexadecimal ids.
  Window target = std::strtoul(argv[1], &end, 0);
  if (!end || *end) return fail("the window id is not a number");
  const std::string uri = fileUri(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return fail("cannot open the display");
  Atoms atoms(d);

  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* aware = nullptr;
  // The property holds the XDND version the target supports, stored with type ATOM. A window
  // without it gives a count of 0.
  if (XGetWindowProperty(d, target, atoms.aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after, &aware) != Success ||
      count != 1)
    return fail("the window takes no drops (no XdndAware)");
  // Xlib returns format 32 data as an array of longs, hence the cast to Atom. A target at version
  // 4 gives min(5, 4) = 4.
  long version = std::min(kXdndVersion, static_cast<long>(*reinterpret_cast<Atom*>(aware)));
  XFree(aware);

  // Never mapped: it exists to own the selection and to receive the target's replies.
  Window source = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, atoms.selection, source, CurrentTime);
  XWindowAttributes at{};
  XGetWindowAttributes(d, target, &at);
  int rootX = 0, rootY = 0;
  Window child = 0;
  // XdndPosition carries root window coordinates, so the middle of the target is translated first.
  XTranslateCoordinates(d, target, DefaultRootWindow(d), at.width / 2, at.height / 2, &rootX, &rootY, &child);

  // The version sits in the top byte, so 5 is sent as 0x05000000. Bit 0 stays clear, which says
  // the types offered all fit in the last three values; here there is one.
  send(d, target, atoms.enter, static_cast<long>(source), version << 24, static_cast<long>(atoms.uriList), 0, 0);
  // x goes in the upper 16 bits and y in the lower: (300, 200) is sent as 300 * 65536 + 200 =
  // 19661000.
  send(d, target, atoms.position, static_cast<long>(source), 0, (rootX << 16) | rootY, CurrentTime,
       static_cast<long>(atoms.actionCopy));

  enum class Step { Moving, Dropped, Finished } step = Step::Moving;
  bool accepted = false;
  // One deadline for the whole exchange, not for each event.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  XEvent e;
  while (step != Step::Finished && nextEvent(d, until, e)) {
    if (e.type == ClientMessage && e.xclient.message_type == atoms.status && step == Step::Moving) {
      // Bit 0 of the status says whether the target would take a drop at this point. The first
      // status decides, since step then leaves Moving or the program ends.
      accepted = e.xclient.data.l[1] & 1;
      if (!accepted) {
        send(d, target, atoms.leave, static_cast<long>(source), 0, 0, 0, 0);
        return fail("the window refused the drop");
      }
      send(d, target, atoms.drop, static_cast<long>(source), 0, CurrentTime, 0, 0);
      step = Step::Dropped;
    } else if (e.type == SelectionRequest) {
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.display = d;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.time = r.time;
      // None tells the requestor that the conversion was refused; it stays so for another
      // selection or type.
      reply.xselection.property = None;
      if (r.selection == atoms.selection && r.target == atoms.uriList && r.property != None) {
        // The data must be in the property before the notification goes out, because the requestor
        // reads it on receiving that.
        XChangeProperty(d, r.requestor, r.property, atoms.uriList, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(uri.data()), static_cast<int>(uri.size()));
        reply.xselection.property = r.property;
      }
      XSendEvent(d, r.requestor, False, NoEventMask, &reply);
      XFlush(d);
    } else if (e.type == ClientMessage && e.xclient.message_type == atoms.finished && step == Step::Dropped) {
      step = Step::Finished;
    }
  }
  XDestroyWindow(d, source);
  XCloseDisplay(d);
  // Still short of Finished, the loop ran out of time; step tells which answer was missing.
  if (step != Step::Finished) return fail(step == Step::Moving ? "the window never answered the drag" : "the window never finished the drop");
  return 0;
}
