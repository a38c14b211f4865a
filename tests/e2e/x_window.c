/* What a window manager or a keyboard does to the visible top-level window of a
 * process, for the end-to-end tests under Xvfb:
 *   x-window close PID       a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW,
 *                            as when the user clicks the window's close button;
 *   x-window key PID COMBO   focuses the window and types COMBO through the XTEST
 *                            extension, as real key presses ("ctrl+equal", "ctrl+0").
 * Exits 0 when done, 1 when no such window was found, 2 on bad use. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

static void sendClose(Display* display, Window window, Atom protocolsAtom, Atom deleteAtom) {
  XEvent event = {0};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocolsAtom;
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)deleteAtom;
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
}

/* Presses the modifiers of "mod+mod+key" in order, the key, then releases all in reverse. */
static int typeCombo(Display* display, Window window, const char* combo) {
  char copy[128];
  KeyCode codes[8];
  int count = 0;
  snprintf(copy, sizeof copy, "%s", combo);
  for (char* part = strtok(copy, "+"); part != NULL && count < 8; part = strtok(NULL, "+")) {
    const char* name = strcmp(part, "ctrl") == 0 ? "Control_L" : strcmp(part, "shift") == 0 ? "Shift_L" : part;
    KeySym sym = XStringToKeysym(name);
    if (sym == NoSymbol) return 0;
    codes[count++] = XKeysymToKeycode(display, sym);
  }
  XRaiseWindow(display, window);
  XSetInputFocus(display, window, RevertToParent, CurrentTime);
  XSync(display, False);
  for (int i = 0; i < count; ++i) XTestFakeKeyEvent(display, codes[i], True, CurrentTime);
  for (int i = count - 1; i >= 0; --i) XTestFakeKeyEvent(display, codes[i], False, CurrentTime);
  return 1;
}

int main(int argc, char** argv) {
  const int closing = argc == 3 && strcmp(argv[1], "close") == 0;
  const int typing = argc == 4 && strcmp(argv[1], "key") == 0;
  if (!closing && !typing) {
    fprintf(stderr, "usage: x-window close PID | x-window key PID COMBO\n");
    return 2;
  }
  const long pid = strtol(argv[2], NULL, 10);
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "x-window: cannot open the display\n");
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
  int status = 0;
  if (closing) {
    sendClose(display, window, protocolsAtom, deleteAtom);
  } else if (!typeCombo(display, window, argv[3])) {
    fprintf(stderr, "x-window: unknown key in %s\n", argv[3]);
    status = 2;
  }
  XFlush(display);
  XCloseDisplay(display);
  return status;
}
