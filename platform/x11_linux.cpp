// The X connection from Qt's native interface, atoms, and the close-request filter.
#include "platform/x11.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Lets the program answer close requests before Qt sees them. Installing takes Qt's own X
// connection, interns the two atoms that mark such a request and registers one filter holding them
// and the handler. Events other than a close request go on to Qt untouched. A call made before the
// application object exists finds no connection and installs nothing, so a later call can still
// succeed.
class BlockedCloseFilter : public QAbstractNativeEventFilter {
  public:
    BlockedCloseFilter(xcb_atom_t protocols, xcb_atom_t deleteWindow, CloseRequestHandler handler)
        : protocols_(protocols), deleteWindow_(deleteWindow), handler_(handler) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event sent by another client, as a window manager's request is: 161
        // & 0x7F gives 33, XCB_CLIENT_MESSAGE.
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) {
            return false;
        }
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // data32 is meaningful only in format 32; its first word tells a close request from other
        // WM_PROTOCOLS messages.
        if (client->format != 32 || client->type != protocols_ ||
            client->data.data32[0] != deleteWindow_) {
            return false;
        }
        return handler_(client->window);
    }

  private:
    xcb_atom_t protocols_;
    xcb_atom_t deleteWindow_;
    CloseRequestHandler handler_;
};

}  // namespace

xcb_connection_t* x11Connection() {
    auto* app = qGuiApp;
    if (app == nullptr || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    // Waits for the server's answer; the 0 has it create a missing atom.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    if (reply == nullptr) {
        return XCB_ATOM_NONE;
    }
    const xcb_atom_t atom = reply->atom;
    // xcb allocates the reply with malloc and leaves it to the caller.
    std::free(reply);
    return atom;
}

void installBlockedCloseFilter(CloseRequestHandler handler) {
    xcb_connection_t* connection = x11Connection();
    if (connection == nullptr) {
        return;
    }
    static BlockedCloseFilter filter(internAtom(connection, "WM_PROTOCOLS"),
                                     internAtom(connection, "WM_DELETE_WINDOW"), handler);
    // A static initialiser runs once, so repeated calls cannot register the filter twice.
    static const bool installed = (qApp->installNativeEventFilter(&filter), true);
    (void)installed;
}

}  // namespace platform
