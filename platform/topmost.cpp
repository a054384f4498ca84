/*
 * Sets or clears a top-level window's stays-on-top state. On X11 it first tries the window
 * manager's _NET_WM_STATE_ABOVE: a shown window sends a request to the root window, a hidden one
 * gets its property rewritten directly, and only the flags the widget reports change. When that
 * path does not apply or fails, the flag is set on the native window handle or, before a native
 * window exists, on the widget.
 */
#include "platform/topmost.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    // A failed request leaves the reply null, and the atom falls back to XCB_ATOM_NONE, which the
    // caller treats as failure; xcb replies belong to the caller and are released with free.
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

xcb_window_t RootOf(xcb_connection_t* c, xcb_window_t window) {
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr);
    const xcb_window_t root = reply ? reply->root : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    return root;
}

// The _NET_WM_STATE property of an unmapped window, with `above` added or removed.
void ChangeUnmappedState(xcb_connection_t* c, xcb_window_t window, xcb_atom_t state, xcb_atom_t above, bool on) {
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        atoms.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    // Removing before appending keeps the atom from appearing twice when it was already set.
    std::erase(atoms, above);
    if (on) atoms.push_back(above);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32, static_cast<uint32_t>(atoms.size()),
                        atoms.data());
}

bool SetAboveOnX11(QWidget* window, bool on) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Needs an X11 native interface and an already created native window, since winId below would
    // otherwise create one.
    if (!x11 || !x11->connection() || !window->windowHandle() || !window->testAttribute(Qt::WA_WState_Created))
        return false;
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t above = Atom(c, "_NET_WM_STATE_ABOVE");
    const xcb_window_t root = RootOf(c, id);
    if (state == XCB_ATOM_NONE || above == XCB_ATOM_NONE || root == XCB_WINDOW_NONE) return false;
    if (window->isVisible()) {
        // A mapped window asks the window manager (EWMH: 1 add, 0 remove).
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = on ? 1 : 0;
        event.data.data32[1] = above;
        event.data.data32[3] = 1; // a normal application
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&event));
    } else {
        // A window manager reads _NET_WM_STATE when the window is mapped, so writing the property
        // directly covers a hidden window.
        ChangeUnmappedState(c, id, state, above, on);
    }
    xcb_flush(c);
    return true;
}

} // namespace

namespace topmost {

void SetStaysOnTop(QWidget* window, bool on) {
    if (!window) return;
    Qt::WindowFlags flags = window->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (QGuiApplication::platformName() == QLatin1String("xcb") && SetAboveOnX11(window, on)) {
        // The widget reports the state; the native window keeps the flags it was made with.
        window->overrideWindowFlags(flags);
        return;
    }
    if (QWindow* handle = window->windowHandle(); handle && window->testAttribute(Qt::WA_WState_Created)) {
        // A created native window takes the flag through its handle, while overrideWindowFlags
        // only updates what the widget reports.
        window->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    }
}

} // namespace topmost
