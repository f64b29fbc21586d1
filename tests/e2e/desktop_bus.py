"""A private session bus with the real xdg-desktop-portal on it, and the desktop's side played
by the test: a global-shortcuts backend for the portal, and a StatusNotifierWatcher.

The backend records what the portal hands it (sessions, bind requests, closes) and emits
Activated/Deactivated when the test says; the watcher records the items that register and
calls them the way a panel does. Both are served by a GLib loop on a thread of the test.

Portals that misbehave: a backend that takes the portal's calls and never answers them (the
portal then sends no Response), one that closes sessions once they are bound, a portal that
goes away and comes back (its process stopped and a new one started); and, played by the
test in the real portal's place, a portal that takes every call and answers none, and one
that answers each request on another path than the one its documentation computes.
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
    <signal name="JobRemoved">
      <arg type="u" name="id"/>
      <arg type="o" name="job"/>
      <arg type="s" name="unit"/>
      <arg type="s" name="result"/>
    </signal>
  </interface>
</node>
"""

# The portal's own interface, for a portal the test plays itself.
FRONTEND_XML = """
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

FRONTEND_SESSION_XML = """
<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}" name="details"/></signal>
  </interface>
</node>
"""

PORTAL_NAME = "org.freedesktop.portal.Desktop"


class Session:
    def __init__(self, handle, app_id):
        self.handle, self.app_id = handle, app_id
        self.binds = []  # each a list of (id, description, preferred_trigger)
        self.closed = False


class DesktopBus:
    """dbus-daemon --session, the test's backend and watcher, and (when `portal`) the real
    portal started after them. `refuse` makes the backend answer every CreateSession with
    response 2, as a desktop that does not let the program bind does; with `answer` False it
    takes CreateSession and BindShortcuts and answers neither. `close_after_bind` sessions,
    the first ones, are closed by the desktop as soon as they are bound.

    `frontend` plays the portal itself instead of the real one: "silent" takes every call
    and answers none; "elsewhere" answers each request on a path of its own making instead of
    the documented one, a session's at once (before the caller can have read the reply that
    names the path), a bind's a moment later.

    `systemd` plays the user's systemd as far as starting a scope goes: True answers (and
    reports the job done), "hang" takes the call and never answers."""

    def __init__(self, portal=True, watcher=False, refuse=False, systemd=False, answer=True,
                 close_after_bind=0, frontend=None):
        self.want_portal, self.want_watcher, self.refuse = portal and not frontend, watcher, refuse
        self.want_systemd = systemd
        self.answer, self.close_after_bind, self.frontend = answer, close_after_bind, frontend
        self.events = []  # ("unit", name, mode, properties) and ("session", handle), in order
        self.taken = []  # calls taken and never answered: (interface, method)
        self.held = []  # their invocations, kept so that nothing answers them
        self.desktop_closed = []  # handles of sessions the desktop closed
        self.answered_on = []  # (documented path, path answered on) of the own portal's requests
        self.portal_proc = None
        self.frontend_connection = None
        self.context = None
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
        try:
            self._start()
        except BaseException:
            # What did start is stopped again: a failed start leaves no bus or portal behind.
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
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
            self.portal_log = open(os.path.join(self.tmp, "portal.log"), "w")
            self._start_portal()
        elif self.frontend:
            self._run_in_loop(self._start_frontend)

    def _start_portal(self):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address,
                   XDG_DESKTOP_PORTAL_DIR=os.path.join(self.tmp, "portals"), XDG_CURRENT_DESKTOP=DESKTOP_NAME,
                   XDG_RUNTIME_DIR=self.tmp, GIO_USE_VFS="local")
        env.pop("DISPLAY", None)
        self.portal_proc = subprocess.Popen([PORTAL, "--replace"], env=env, stdout=self.portal_log,
                                            stderr=subprocess.STDOUT)
        self.procs.append(self.portal_proc)
        poll(self._portal_offers_shortcuts, timeout=30, what="the portal to offer GlobalShortcuts")

    def go_away(self):
        """Stops the real portal (by its PID); the sessions it held go with it."""
        self.portal_proc.terminate()
        self.portal_proc.wait(timeout=30)
        with self.lock:
            for s in self.sessions:
                s.closed = True

    def come_back(self):
        """A new portal process, once it offers global shortcuts."""
        self._start_portal()

    def _run_in_loop(self, fn):
        """Runs fn on the loop's thread and waits for it."""
        done, failure = threading.Event(), []

        def call(*_):
            try:
                fn()
            except Exception as e:  # reported to the test's thread below
                failure.append(e)
            done.set()
            return False
        source = GLib.idle_source_new()
        source.set_callback(call)
        source.attach(self.context)
        check(done.wait(30), "the bus loop did not run")
        check(not failure, f"on the bus loop: {failure}")

    def _later(self, seconds, fn):
        """Runs fn on the loop's thread after `seconds`."""
        def call(*_):
            fn()
            return False
        source = GLib.timeout_source_new(int(seconds * 1000))
        source.set_callback(call)
        source.attach(self.context)

    def _start_loop(self):
        ready = threading.Event()
        failure = []

        def run():
            context = GLib.MainContext.new()
            self.context = context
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
        if self.frontend_connection is not None:
            self.frontend_connection.close_sync(None)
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
        if method in ("CreateSession", "BindShortcuts") and not self.answer:
            # Taken and never answered: the portal waits for it and sends no Response.
            with self.lock:
                if method == "CreateSession":
                    self.events.append(("session", args[1]))
                self.taken.append(("org.freedesktop.impl.portal.GlobalShortcuts", method))
                self.held.append(invocation)
            return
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
            # The desktop assigns what was asked for and tells how it shows the trigger.
            results = [(sid, {"description": GLib.Variant("s", d), "trigger_description": GLib.Variant("s", t)})
                       for sid, d, t in bound]
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", results)})))
            # Bound as far as the test goes once the answer is on its way: an activation the test
            # sends then reaches the portal after it, and the program after the portal's Response.
            connection.flush_sync(None)
            with self.lock:
                session = self._session(session_handle)
                if session is not None:
                    session.binds.append(bound)
                close = session is not None and len(self.desktop_closed) < self.close_after_bind
                if close:
                    self.desktop_closed.append(session_handle)
            if close:
                self._later(0.5, lambda: self._close_by_desktop(connection, session))
        elif method == "ListShortcuts":
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _backend_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 1) if name == "version" else None

    def _close_by_desktop(self, connection, session):
        """The desktop ends a session (the user took the shortcuts back, say): the portal is
        told by the Closed signal of its session object."""
        with self.lock:
            session.closed = True
        connection.emit_signal(None, session.handle, "org.freedesktop.impl.portal.Session", "Closed", None)
        connection.flush_sync(None)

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
        if self.frontend_connection is not None:
            # The test is the portal: the program hears it directly.
            self.frontend_connection.emit_signal(None, DESKTOP_PATH, "org.freedesktop.portal.GlobalShortcuts",
                                                 "Activated", GLib.Variant("(osta{sv})", (session, shortcut_id, 0, {})))
            self.frontend_connection.flush_sync(None)
            return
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
            if self.want_systemd == "hang":
                self.held.append(invocation)
                return
        job = "/org/freedesktop/systemd1/job/1"
        invocation.return_value(GLib.Variant("(o)", (job,)))
        # Nothing moves, but the job is over, as systemd reports it.
        connection.emit_signal(None, "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager", "JobRemoved",
                               GLib.Variant("(uoss)", (1, job, name, "done")))

    def recorded(self):
        with self.lock:
            return list(self.events)

    def taken_calls(self):
        """The portal calls taken and never answered, as (interface, method)."""
        with self.lock:
            return list(self.taken)

    # A portal played by the test itself, on a connection of its own.

    def _start_frontend(self):
        self.frontend_connection = Gio.DBusConnection.new_for_address_sync(
            self.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        if self.frontend == "silent":
            self.frontend_connection.add_filter(self._silent_filter)
        else:
            info = Gio.DBusNodeInfo.new_for_xml(FRONTEND_XML).interfaces[0]
            self.frontend_connection.register_object(DESKTOP_PATH, info, self._frontend_call,
                                                     self._backend_property, None)
        reply = self.frontend_connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            GLib.Variant("(su)", (PORTAL_NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 10000, None)
        check(reply.unpack()[0] == 1, f"could not own {PORTAL_NAME}")

    def _silent_filter(self, connection, message, incoming):
        """Every call to the portal is taken, and dropped unanswered (on GDBus's own thread)."""
        if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL and \
                message.get_path() and message.get_path().startswith(DESKTOP_PATH):
            with self.lock:
                self.taken.append((message.get_interface(), message.get_member()))
            return None
        return message

    def _frontend_call(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        options = args[-1]
        documented = f"{DESKTOP_PATH}/request/{sender[1:].replace('.', '_')}/{options.get('handle_token', '')}"
        handle = f"{DESKTOP_PATH}/request/{sender[1:].replace('.', '_')}/elsewhere{len(self.answered_on) + 1}"
        with self.lock:
            self.answered_on.append((documented, handle))
        if method == "CreateSession":
            session_handle = f"{DESKTOP_PATH}/session/{sender[1:].replace('.', '_')}/{options['session_handle_token']}"
            with self.lock:
                self.events.append(("session", session_handle))
                self.sessions.append(Session(session_handle, ""))
            info = Gio.DBusNodeInfo.new_for_xml(FRONTEND_SESSION_XML).interfaces[0]
            connection.register_object(session_handle, info, self._session_call, None, None)
            invocation.return_value(GLib.Variant("(o)", (handle,)))
            # At once: the Response may come before the caller has read the reply naming it.
            self._respond(connection, handle, {"session_handle": GLib.Variant("o", session_handle)})
        elif method == "BindShortcuts":
            session_handle, shortcuts, _parent, _options = args
            bound = [(sid, opts.get("description", ""), opts.get("preferred_trigger", "")) for sid, opts in shortcuts]
            invocation.return_value(GLib.Variant("(o)", (handle,)))
            results = [(sid, {"description": GLib.Variant("s", d), "trigger_description": GLib.Variant("s", t)})
                       for sid, d, t in bound]

            def answer():
                self._respond(connection, handle, {"shortcuts": GLib.Variant("a(sa{sv})", results)})
                # Bound as far as the test goes once the answer is out: an activation sent after
                # it reaches the program after it too.
                with self.lock:
                    session = self._session(session_handle)
                    if session is not None:
                        session.binds.append(bound)
            self._later(0.3, answer)

    def _respond(self, connection, handle, results):
        connection.emit_signal(None, handle, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (0, results)))
        connection.flush_sync(None)

    def answered_elsewhere(self):
        """Whether every request of the own portal was answered away from its documented path."""
        with self.lock:
            return bool(self.answered_on) and all(d != h for d, h in self.answered_on)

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
