"""A private session bus with the real xdg-desktop-portal on it, and the desktop's side played
by the test: a global-shortcuts backend for the portal, and a StatusNotifierWatcher.

The backend records what the portal hands it (sessions, bind requests, closes) and emits
Activated/Deactivated when the test says; the watcher records the items that register and
calls them the way a panel does. Both are served by a GLib loop on a thread of the test.
"""

import os
import shutil
import subprocess
import tempfile
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from harness import check, poll  # noqa: E402

PORTAL = "/usr/libexec/xdg-desktop-portal"
BACKEND_NAME = "org.freedesktop.impl.portal.desktop.ovistotest"
DESKTOP_NAME = "ovistotest"
DESKTOP_PATH = "/org/freedesktop/portal/desktop"

BACKEND_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg type="s" name="service" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg type="s" name="service" direction="in"/>
    </method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>
"""


SYSTEMD_XML = """
<node>
  <interface name="org.freedesktop.systemd1.Manager">
    <method name="StartTransientUnit">
      <arg type="s" name="name" direction="in"/>
      <arg type="s" name="mode" direction="in"/>
      <arg type="a(sv)" name="properties" direction="in"/>
      <arg type="a(sa(sv))" name="aux" direction="in"/>
      <arg type="o" name="job" direction="out"/>
    </method>
  </interface>
</node>
"""


class Session:
    def __init__(self, handle, app_id):
        self.handle, self.app_id = handle, app_id
        self.binds = []  # each a list of (id, description, preferred_trigger)
        self.closed = False


class DesktopBus:
    """dbus-daemon --session, the test's backend and watcher, and (when `portal`) the real
    portal started after them. `refuse` makes the backend answer every CreateSession with
    response 2, as a desktop that does not let the program bind does."""

    def __init__(self, portal=True, watcher=False, refuse=False, systemd=False):
        self.want_portal, self.want_watcher, self.refuse = portal, watcher, refuse
        self.want_systemd = systemd
        self.events = []  # ("unit", name, mode, properties) and ("session", handle), in order
        self.tmp = tempfile.mkdtemp(prefix="ovisto-bus-")
        self.procs = []
        self.lock = threading.Lock()
        self.sessions = []
        self.items = []  # services (or paths) of registered StatusNotifierItems, in order
        self.foreign = set()  # handles of sessions the test made as another program
        self.address = None
        self.loop = None
        self.connection = None

    # The bus and the services on it.

    def __enter__(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1", "--nopidfile"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        self.address = bus.stdout.readline().strip()
        check(self.address, "dbus-daemon did not print its address")
        self._start_loop()
        if self.want_portal:
            portals = os.path.join(self.tmp, "portals")
            os.makedirs(portals)
            with open(os.path.join(portals, f"{DESKTOP_NAME}.portal"), "w") as f:
                f.write(f"[portal]\nDBusName={BACKEND_NAME}\n"
                        "Interfaces=org.freedesktop.impl.portal.GlobalShortcuts;\n"
                        f"UseIn={DESKTOP_NAME}\n")
            env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, XDG_DESKTOP_PORTAL_DIR=portals,
                       XDG_CURRENT_DESKTOP=DESKTOP_NAME, XDG_RUNTIME_DIR=self.tmp, GIO_USE_VFS="local")
            env.pop("DISPLAY", None)
            self.portal_log = open(os.path.join(self.tmp, "portal.log"), "w")
            self.procs.append(subprocess.Popen([PORTAL, "--replace"], env=env, stdout=self.portal_log,
                                               stderr=subprocess.STDOUT))
            poll(self._portal_offers_shortcuts, timeout=30, what="the portal to offer GlobalShortcuts")
        return self

    def _start_loop(self):
        ready = threading.Event()
        failure = []

        def run():
            context = GLib.MainContext.new()
            context.push_thread_default()
            try:
                self.connection = Gio.DBusConnection.new_for_address_sync(
                    self.address,
                    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                    None, None)
                self._export()
                self.loop = GLib.MainLoop.new(context, False)
            except Exception as e:  # reported to the test's thread below
                failure.append(e)
                ready.set()
                return
            ready.set()
            self.loop.run()
            context.pop_thread_default()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        ready.wait(30)
        check(not failure, f"the test's bus services did not start: {failure}")

    def _own(self, name):
        reply = self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "RequestName", GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                                          Gio.DBusCallFlags.NONE, 10000, None)
        check(reply.unpack()[0] == 1, f"could not own {name}")

    def _export(self):
        backend = Gio.DBusNodeInfo.new_for_xml(BACKEND_XML).interfaces[0]
        self.connection.register_object(DESKTOP_PATH, backend, self._backend_call, self._backend_property, None)
        self._own(BACKEND_NAME)
        if self.want_systemd:
            # The user's systemd as far as starting a scope goes: the call is recorded, nothing moves.
            manager = Gio.DBusNodeInfo.new_for_xml(SYSTEMD_XML).interfaces[0]
            self.connection.register_object("/org/freedesktop/systemd1", manager, self._systemd_call, None, None)
            self._own("org.freedesktop.systemd1")
        if self.want_watcher:
            watcher = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
            self.connection.register_object("/StatusNotifierWatcher", watcher, self._watcher_call,
                                            self._watcher_property, None)
            self._own("org.kde.StatusNotifierWatcher")

    def _portal_offers_shortcuts(self):
        reply = self.connection.call_sync("org.freedesktop.portal.Desktop", DESKTOP_PATH,
                                          "org.freedesktop.DBus.Properties", "Get",
                                          GLib.Variant("(ss)", ("org.freedesktop.portal.GlobalShortcuts", "version")),
                                          None, Gio.DBusCallFlags.NO_AUTO_START, 5000, None)
        return reply.unpack()[0] >= 1

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if self.loop is not None:
            self.loop.quit()
            self.thread.join(10)
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def portal_output(self):
        try:
            with open(os.path.join(self.tmp, "portal.log")) as f:
                return f.read()
        except OSError:
            return ""

    # The global-shortcuts backend.

    def _backend_call(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "CreateSession":
            _handle, session_handle, app_id, _options = args
            with self.lock:
                self.events.append(("session", session_handle))
                if not self.refuse:
                    self.sessions.append(Session(session_handle, app_id))
                    session_info = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
                    connection.register_object(session_handle, session_info, self._session_call, None, None)
            # The 1.16 portal copies "shortcuts" out of the answer whether or not there are any.
            results = {} if self.refuse else {"shortcuts": GLib.Variant("a(sa{sv})", [])}
            invocation.return_value(GLib.Variant("(ua{sv})", (2 if self.refuse else 0, results)))
        elif method == "BindShortcuts":
            _handle, session_handle, shortcuts, _parent, _options = args
            bound = [(sid, opts.get("description", ""), opts.get("preferred_trigger", "")) for sid, opts in shortcuts]
            with self.lock:
                session = self._session(session_handle)
                if session is not None:
                    session.binds.append(bound)
            # The desktop assigns what was asked for and tells how it shows the trigger.
            results = [(sid, {"description": GLib.Variant("s", d), "trigger_description": GLib.Variant("s", t)})
                       for sid, d, t in bound]
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", results)})))
        elif method == "ListShortcuts":
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _backend_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 1) if name == "version" else None

    def _session_call(self, connection, sender, path, interface, method, params, invocation):
        with self.lock:
            session = self._session(path)
            if session is not None:
                session.closed = True
        invocation.return_value(None)

    def _session(self, handle):
        for s in self.sessions:
            if s.handle == handle:
                return s
        return None

    def open_sessions(self):
        """The open sessions of the program under test."""
        with self.lock:
            return [s for s in self.sessions if not s.closed and s.handle not in self.foreign]

    def bound(self):
        """{shortcut id: (description, preferred trigger)} of the one open session's last bind;
        None unless exactly one session is open and it has been bound."""
        open_ = self.open_sessions()
        with self.lock:
            if len(open_) != 1 or not open_[0].binds:
                return None
            return {sid: (d, t) for sid, d, t in open_[0].binds[-1]}

    def press(self, shortcut_id, session=None):
        """A key press on the desktop: Activated, then Deactivated, for `session` (default:
        the one open session)."""
        if session is None:
            sessions = self.open_sessions()
            check(len(sessions) == 1, f"{len(sessions)} open sessions, expected one")
            session = sessions[0].handle
        for signal in ("Activated", "Deactivated"):
            self.connection.emit_signal(None, DESKTOP_PATH, "org.freedesktop.impl.portal.GlobalShortcuts", signal,
                                        GLib.Variant("(osta{sv})", (session, shortcut_id, 0, {})))
        self.connection.flush_sync(None)

    def foreign_session(self, shortcut_id):
        """Another program's session, through the portal, holding `shortcut_id` as well; its
        handle. The portal sends every session's Activated to everyone on the bus."""
        token = f"foreign{len(self.foreign) + 1}"
        sender = self.connection.get_unique_name()[1:].replace(".", "_")
        handle = f"{DESKTOP_PATH}/session/{sender}/{token}"
        with self.lock:
            self.foreign.add(handle)
        options = {"handle_token": GLib.Variant("s", token), "session_handle_token": GLib.Variant("s", token)}
        self._portal_call("CreateSession", GLib.Variant("(a{sv})", (options,)))

        def bind():
            # Refused until the portal has taken in the backend's answer to CreateSession.
            shortcut = (shortcut_id, {"description": GLib.Variant("s", "x"),
                                      "preferred_trigger": GLib.Variant("s", "CTRL+q")})
            try:
                self._portal_call("BindShortcuts", GLib.Variant(
                    "(oa(sa{sv})sa{sv})", (handle, [shortcut], "", {"handle_token": GLib.Variant("s", token + "b")})))
                return True
            except GLib.Error:
                return False
        poll(bind, what="another program's session to be bound")
        poll(lambda: self._session(handle) and self._session(handle).binds, what="the other session's bind")
        return handle

    def _portal_call(self, method, args):
        self.connection.call_sync("org.freedesktop.portal.Desktop", DESKTOP_PATH,
                                  "org.freedesktop.portal.GlobalShortcuts", method, args, None,
                                  Gio.DBusCallFlags.NO_AUTO_START, 10000, None)

    # The user's systemd.

    def _systemd_call(self, connection, sender, path, interface, method, params, invocation):
        name, mode, properties, _aux = params.unpack()
        with self.lock:
            self.events.append(("unit", name, mode, dict(properties)))
        invocation.return_value(GLib.Variant("(o)", ("/org/freedesktop/systemd1/job/1",)))

    def recorded(self):
        with self.lock:
            return list(self.events)

    # The StatusNotifierWatcher.

    def _watcher_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # A path registers the caller's own object; a name, the name's /StatusNotifierItem.
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            with self.lock:
                self.items.append(item)
            connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def _watcher_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self.lock:
                return GLib.Variant("as", [f"{s}{p}" for s, p in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def registered_items(self):
        with self.lock:
            return list(self.items)

    def item_property(self, item, name):
        service, path = item
        reply = self.connection.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                                          Gio.DBusCallFlags.NO_AUTO_START, 10000, None)
        return reply.unpack()[0]

    def call_item(self, item, method, x=0, y=0):
        """Calls Activate, ContextMenu, ... as a panel does, without waiting for the answer (an
        item answers a ContextMenu only once its menu has closed)."""
        service, path = item
        message = Gio.DBusMessage.new_method_call(service, path, "org.kde.StatusNotifierItem", method)
        message.set_body(GLib.Variant("(ii)", (x, y)))
        message.set_flags(Gio.DBusMessageFlags.NO_REPLY_EXPECTED | Gio.DBusMessageFlags.NO_AUTO_START)
        self.connection.send_message(message, Gio.DBusSendMessageFlags.NONE)
        self.connection.flush_sync(None)
