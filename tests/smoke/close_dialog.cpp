// close_dialog PID [TIMEOUT_MS]: waits for a dialog window of process PID and
// closes it as a window manager would (WM_DELETE_WINDOW). Exit 0 when closed,
// 1 when no dialog appeared in time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Windows may vanish between listing and inspecting them: ignore those errors
// instead of Xlib's default of ending the process.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

long card_property(Display* d, Window w, Atom property, Atom type) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  long value = -1;
  if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &count, &after,
                         &data) == Success && data != nullptr && count == 1) {
    value = *reinterpret_cast<long*>(data);
  }
  if (data) XFree(data);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const long pid = std::atol(argv[1]);
  const long timeout_ms = argc > 2 ? std::atol(argv[2]) : 20000;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  XSetErrorHandler(ignore_x_errors);
  Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  Atom wm_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  Atom dialog_type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
  for (long waited = 0; waited < timeout_ms; waited += 100) {
    Window root_return, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n);
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
      if (card_property(d, children[i], wm_pid, XA_CARDINAL) != pid) continue;
      if (card_property(d, children[i], wm_type, XA_ATOM) != static_cast<long>(dialog_type)) continue;
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = children[i];
      ev.xclient.message_type = protocols;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = static_cast<long>(delete_window);
      ev.xclient.data.l[1] = CurrentTime;
      XSendEvent(d, children[i], False, NoEventMask, &ev);
      XFlush(d);
      XFree(children);
      XCloseDisplay(d);
      return 0;
    }
    if (children) XFree(children);
    usleep(100 * 1000);
  }
  XCloseDisplay(d);
  return 1;
}
