/* wm-close PID: asks the visible top-level window of process PID to close, as a
 * window manager does when the user clicks its close button: a WM_PROTOCOLS client
 * message carrying WM_DELETE_WINDOW. Exits 0 when the message was sent, 1 when no
 * such window was found, 2 on bad use. For the end-to-end tests under Xvfb. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

static long windowPid(Display* display, Window window, Atom pidAtom) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != NULL && count == 1 && format == 32) {
    pid = (long)*(unsigned long*)data;
  }
  if (data != NULL) XFree(data);
  return pid;
}

static int acceptsDelete(Display* display, Window window, Atom deleteAtom) {
  Atom* protocols = NULL;
  int count = 0, found = 0;
  if (XGetWMProtocols(display, window, &protocols, &count)) {
    for (int i = 0; i < count; ++i) found |= protocols[i] == deleteAtom;
    XFree(protocols);
  }
  return found;
}

/* The first viewable window below `parent` (depth first) of the process that takes WM_DELETE_WINDOW. */
static Window findWindow(Display* display, Window parent, long pid, Atom pidAtom, Atom deleteAtom) {
  Window root, up, *children = NULL;
  unsigned int count = 0;
  Window found = None;
  if (!XQueryTree(display, parent, &root, &up, &children, &count)) return None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        windowPid(display, children[i], pidAtom) == pid && acceptsDelete(display, children[i], deleteAtom)) {
      found = children[i];
    } else {
      found = findWindow(display, children[i], pid, pidAtom, deleteAtom);
    }
  }
  if (children != NULL) XFree(children);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: wm-close PID\n");
    return 2;
  }
  const long pid = strtol(argv[1], NULL, 10);
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "wm-close: cannot open the display\n");
    return 2;
  }
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom protocolsAtom = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  const Window window = findWindow(display, DefaultRootWindow(display), pid, pidAtom, deleteAtom);
  if (window == None) {
    XCloseDisplay(display);
    return 1;
  }
  XEvent event = {0};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocolsAtom;
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)deleteAtom;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
