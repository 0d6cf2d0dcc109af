// xdnd_drop WINDOW PATH...: drops files on an X window as a file manager
// does (the XDND protocol, version 5), in the middle of the window. Exit
// status 0 when the target took the drop and finished it, 1 when it refused
// it, 2 on a time-out or a bad argument.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Opened in the first condition of main. Intern, Send and NextEvent use it unchecked, so none of
// them may run before that.
Display* display = nullptr;

Atom Intern(const char* name) {
    return XInternAtom(display, name, False);
}

// Sends one format-32 client message, the carrier of every XDND step here. The flush matters most
// for the leave message: main returns right after it without closing the display, and a message
// still in Xlib's buffer would be lost.
void Send(Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = display;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    const long values[5] = {l0, l1, l2, l3, l4};
    for (int i = 0; i < 5; ++i)
        event.xclient.data.l[i] = values[i];
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events that client has selected.
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

std::string FileUri(const char* path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : std::string(path)) {
        if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
            uri += char(c);
        } else {
            // The loop variable is unsigned, so a byte such as 0xC3 gives the indexes 12 and 3,
            // "%C3"; a signed char could index below the table.
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

// The next event, or false after `timeoutMs` without one.
bool NextEvent(XEvent* event, int timeoutMs) {
    // Events that Xlib has already read from the socket sit in its own queue, where poll cannot
    // see them, so the queue is asked first.
    if (XPending(display) == 0) {
        pollfd waiting{ConnectionNumber(display), POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) <= 0)
            return false;
    }
    XNextEvent(display, event);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (display = XOpenDisplay(nullptr)) == nullptr) {
        std::fprintf(stderr, "usage: xdnd_drop WINDOW PATH... (with DISPLAY set)\n");
        return 2;
    }
    // Base 0 takes the window id in decimal or as 0x-prefixed hexadecimal.
    const Window target = std::strtoul(argv[1], nullptr, 0);
    std::string uriList;
    for (int i = 2; i < argc; ++i)
        uriList += FileUri(argv[i]) + "\r\n";

    const Atom aware = Intern("XdndAware"), selection = Intern("XdndSelection"), enter = Intern("XdndEnter"),
               position = Intern("XdndPosition"), status = Intern("XdndStatus"), drop = Intern("XdndDrop"),
               leave = Intern("XdndLeave"), finished = Intern("XdndFinished"),
               copy = Intern("XdndActionCopy"), uriType = Intern("text/uri-list"),
               targets = Intern("TARGETS");
    const Window root = DefaultRootWindow(display);
    // Never mapped: it only owns the selection and is the address to which the target sends its
    // status and finished messages.
    const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, source, PropertyChangeMask);

    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    // Reads one 32-bit item, the XDND version the target supports. Xlib returns format-32 data as
    // an array of longs, hence the cast to Atom below.
    if (XGetWindowProperty(display, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &count,
                           &after, &value) != Success ||
        value == nullptr || count == 0) {
        std::fprintf(stderr, "xdnd_drop: the window takes no drops\n");
        return 2;
    }
    // Both sides must speak the lower version: a target that announces 4 gets 4 here, one that
    // announces 6 gets 5.
    const long version = std::min<long>(5, long(*reinterpret_cast<Atom*>(value)));
    XFree(value);

    // A server time stamp for the selection: that of a property change of our own.
    XChangeProperty(display, source, Intern("XDND_DROP_TIME"), XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event;
    Time now = CurrentTime;
    // Even the empty property written above raises PropertyNotify. If none comes, `now` stays
    // CurrentTime.
    while (NextEvent(&event, 5000))
        if (event.type == PropertyNotify) {
            now = event.xproperty.time;
            break;
        }
    // Ownership comes before the enter message, because the target may ask for the data as soon as
    // it knows of the drag.
    XSetSelectionOwner(display, selection, source, now);

    XWindowAttributes attributes{};
    XGetWindowAttributes(display, target, &attributes);
    int x = 0, y = 0;
    Window child = None;
    // XdndPosition carries root coordinates, so the middle of the target is translated from its
    // own.
    XTranslateCoordinates(display, target, root, attributes.width / 2, attributes.height / 2, &x, &y, &child);

    // The version fills the top byte. Bit 0 stays clear, which says that the type list is complete
    // in the three slots that follow.
    Send(target, enter, long(source), version << 24, long(uriType), None, None);
    // The point is packed with x in the high half: 400, 300 becomes 0x0190012C.
    Send(target, position, long(source), 0, long(x) << 16 | y, long(now), long(copy));
    bool dropped = false;
    // One loop answers everything, since data requests may arrive before or after the drop. The 10
    // s start again with each event.
    while (NextEvent(&event, 10000)) {
        if (event.type == SelectionRequest) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = request.property;
            if (request.target == uriType) {
                XChangeProperty(display, request.requestor, request.property, uriType, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(uriList.data()), int(uriList.size()));
            } else if (request.target == targets) {
                const Atom offered[2] = {targets, uriType};
                XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), 2);
            } else {
                // A property of None tells the requestor that the conversion was refused. In the
                // other branches the data is stored before the notification goes out, as the
                // requestor reads it on receipt.
                reply.xselection.property = None;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            // Once the drop is sent, later status messages are ignored, so it is not sent twice.
            XFlush(display);
        } else if (event.type == ClientMessage && event.xclient.message_type == status && !dropped) {
            // Bit 0 is the target's consent to a drop at this position.
            if ((event.xclient.data.l[1] & 1) == 0) {
                Send(target, leave, long(source), 0, 0, 0, 0);
                std::fprintf(stderr, "xdnd_drop: the window refused the drop\n");
                return 1;
            }
            dropped = true;
            Send(target, drop, long(source), 0, long(now), 0, 0);
        } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
            XCloseDisplay(display);
            return 0;
        }
    }
    std::fprintf(stderr, "xdnd_drop: no answer from the window\n");
    return 2;
}
