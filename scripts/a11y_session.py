# The set-up the accessibility runs (scripts/a11y_stress, scripts/orca_walk) share: a
# display, a temporary home and a private session bus around the run; the app started
# on its local stand-ins and found on the accessibility bus; a driver that presses
# controls through their accessible actions; the way to each screen.
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def log(*parts):
    print(time.strftime('%H:%M:%S'), *parts, flush=True)


# --- outside the private bus: the display, the home, then the bus around the rest ---

# The lab the simulation question opens: two routers, deployed on the lab server's stand-in.
LAB_DEVICES = ['R1', 'R2']
# An administrator's account on this machine, its role given in the database as an
# administrator gives it.
ADMIN = {'email': 'walk-admin@example.org', 'password': 'walk-admin-1', 'uid': 'walkAdminUid0000000001'}


def seed_admin(data, tree):
    import base64
    import hashlib
    salt = os.urandom(16)
    iterations = 310000
    digest = hashlib.pbkdf2_hmac('sha256', ADMIN['password'].encode(), salt, iterations, 32)
    accounts = {'accounts': {ADMIN['uid']: {
        'email': ADMIN['email'], 'anonymous': False, 'salt': base64.b64encode(salt).decode(),
        'iterations': iterations, 'hash': base64.b64encode(digest).decode(),
        'createdAt': int(time.time() * 1000), 'refreshTokens': []}}}
    path = os.path.join(data, 'local_accounts.json')
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 'w') as f:
        json.dump(accounts, f)
    tree.setdefault('users', {})[ADMIN['uid']] = {'email': ADMIN['email'], 'role': 'admin', 'displayName': 'Walk Admin'}


def seed_lab(env):
    """Starts the lab server's stand-in (scripts/lab_stand_in.py) and points the app's
    home at it: the stored lab server setting, and the simulation question's own lab in
    the local database; adds the administrator's account. Returns the stand-in's
    process, or None when it did not start."""
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, 'lab_stand_in.py')], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    ready = proc.stdout.readline().split()
    if len(ready) != 4 or ready[0] != 'ready':
        log('the lab server stand-in did not start')
        stop(proc, 5)
        return None
    address, port, console = ready[1], ready[2], ready[3] == 'yes'
    if not console:
        log('the lab server stand-in has no console server (port 22 needs root): the lab console stays shut')
    config = os.path.join(env['XDG_CONFIG_HOME'], 'simtrial/simtrial')
    os.makedirs(config, exist_ok=True)
    server = json.dumps({'name': 'walk', 'url': 'http://%s:%s' % (address, port), 'token': None, 'preset': 'custom'})
    with open(os.path.join(config, 'preferences.ini'), 'w') as f:
        f.write('[General]\ncml_server_config="%s"\n' % server.replace('\\', '\\\\').replace('"', '\\"'))
    data = os.path.join(env['XDG_DATA_HOME'], 'simtrial/simtrial')
    os.makedirs(data, exist_ok=True)
    tree = json.load(open(os.path.join(ROOT, 'assets/seed/realtime_database_seed.json'), encoding='utf-8'))
    topology = {'lab': {'title': 'OSPF walk'},
                'nodes': [{'id': 'n%d' % i, 'label': d, 'node_definition': 'iol-xe', 'x': 100 * i, 'y': 0}
                          for i, d in enumerate(LAB_DEVICES)],
                'links': []}
    tree['cisco-200-301']['8']['cmlLab'] = {
        'id': 'walk_ospf', 'title': 'OSPF walk', 'domain': '3.0 IP Connectivity',
        'description': 'Two routers on one link.', 'durationMinutes': 10, 'devices': LAB_DEVICES,
        'nodeDefinitionType': 'iol-xe', 'topologyYamlContent': json.dumps(topology),
        'taskInstructions': ['Enable OSPF on R1.'], 'gradingRules': []}
    seed_admin(data, tree)
    with open(os.path.join(data, 'realtime_database.json'), 'w', encoding='utf-8') as f:
        json.dump(tree, f, ensure_ascii=False)
    return proc


def private_session(script, rest, keep=False, prefix='simtrial-a11y-', screen='1280x900x24'):
    """Runs `script --inner --work DIR rest...` under its own Xvfb, home and session bus,
    with the lab server's stand-in; returns its exit code (2 when the display did not start)."""
    work = tempfile.mkdtemp(prefix=prefix)
    home = os.path.join(work, 'home')
    runtime = os.path.join(work, 'run')
    for d in (home, runtime):
        os.makedirs(d, mode=0o700)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(('DBUS_', 'XDG_', 'AT_SPI', 'QT_', 'WAYLAND'))}
    env.update(HOME=home, XDG_RUNTIME_DIR=runtime,
               XDG_CONFIG_HOME=os.path.join(home, '.config'),
               XDG_DATA_HOME=os.path.join(home, '.local/share'),
               XDG_CACHE_HOME=os.path.join(home, '.cache'),
               XDG_STATE_HOME=os.path.join(home, '.local/state'),
               NO_AT_BRIDGE='0', GTK_A11Y='atspi')
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(['Xvfb', '-displayfd', str(write_fd), '-screen', '0', screen, '-nolisten', 'tcp'],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    display = b''
    with os.fdopen(read_fd, 'rb') as f:
        while not display.endswith(b'\n'):
            chunk = f.read(1)
            if not chunk:
                break
            display += chunk
    if not display.strip():
        log('Xvfb did not start')
        return 2
    env['DISPLAY'] = ':' + display.decode().strip()
    lab = seed_lab(env)
    cmd = ['dbus-run-session', '--', sys.executable, os.path.abspath(script), '--inner', '--work', work] + rest
    try:
        return subprocess.call(cmd, env=env)
    finally:
        if lab is not None:
            stop(lab, 5)
        xvfb.terminate()
        xvfb.wait()
        if not keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            log('kept', work)


# --- inside the bus ---

def atspi():
    import gi
    gi.require_version('Atspi', '2.0')
    from gi.repository import Atspi
    return Atspi


class AppGone(Exception):
    pass


def find_app(Atspi, pid, limit=60, name=None):
    end = time.time() + limit
    while time.time() < end:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and (app.get_process_id() == pid or (name and app.get_name() == name)):
                    # Every read goes to the app, as a reader without a cache would ask it.
                    app.set_cache_mask(Atspi.Cache.NONE)
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    return None


def start_app(Atspi, work, app_path, wrap='', start_limit=120, log_name='app.log'):
    """The app on the accessibility bus in `work`: (process, its root, its output file)."""
    app_log = open(os.path.join(work, log_name), 'a')
    env = dict(os.environ)
    env.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1', QT_QPA_PLATFORM='xcb', QT_ACCESSIBILITY='1')
    app_cmd = (wrap.split() if wrap else []) + [os.path.abspath(app_path)]
    log('starting', ' '.join(app_cmd))
    proc = subprocess.Popen(app_cmd, env=env, stdout=app_log, stderr=subprocess.STDOUT, cwd=work)
    # A wrapper (valgrind, gdb) runs the app as a process of another id.
    app = find_app(Atspi, proc.pid, limit=start_limit, name='simtrial' if wrap else None)
    return proc, app, app_log


def stop(proc, patience=30):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=patience)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def ended_with(proc):
    code = proc.returncode
    return ('signal %d (%s)' % (-code, signal.Signals(-code).name)) if code < 0 else 'exit code %d' % code


def tail(path, n=6000):
    try:
        with open(path, errors='replace') as f:
            return f.read()[-n:]
    except OSError:
        return ''


def read_node(Atspi, acc):
    """What a screen reader asks of one object; errors (an object gone) are expected."""
    try:
        acc.clear_cache()
        acc.get_name()
        acc.get_role_name()
        acc.get_state_set().get_states()
        acc.get_description()
        acc.get_index_in_parent()
        acc.get_parent()
        for rel in acc.get_relation_set() or []:
            for t in range(rel.get_n_targets()):
                target = rel.get_target(t)
                if target is not None:
                    target.get_name()
        acc.get_attributes()
        action = acc.get_action_iface()
        if action is not None:
            for a in range(action.get_n_actions()):
                action.get_action_name(a)
        text = acc.get_text_iface()
        if text is not None:
            text.get_text(0, -1)
        comp = acc.get_component_iface()
        if comp is not None:
            comp.get_extents(Atspi.CoordType.SCREEN)
        value = acc.get_value_iface()
        if value is not None:
            value.get_current_value()
        return acc.get_child_count()
    except Exception:
        return 0


def walk(Atspi, acc, visit, depth=0):
    if acc is None or depth > 60:
        return
    n = read_node(Atspi, acc)
    visit(acc)
    for i in range(n):
        try:
            child = acc.get_child_at_index(i)
        except Exception:
            continue
        walk(Atspi, child, visit, depth + 1)


class Driver:
    def __init__(self, Atspi, app, proc, patience=1.0):
        self.patience = patience
        self.Atspi = Atspi
        self.app = app
        self.proc = proc

    def alive(self):
        if self.proc.poll() is not None:
            raise AppGone()

    def nodes(self, hidden=False):
        """(object, name, role) of each object shown: a light walk, to find controls."""
        self.alive()
        found = []
        showing = self.Atspi.StateType.SHOWING

        def visit(acc, depth):
            try:
                if depth > 0 and not hidden and not acc.get_state_set().contains(showing):
                    return
                found.append((acc, acc.get_name() or '', acc.get_role_name() or ''))
                n = acc.get_child_count()
            except Exception:
                return
            for i in range(n):
                try:
                    child = acc.get_child_at_index(i)
                except Exception:
                    continue
                if child is not None and depth < 60:
                    visit(child, depth + 1)
        visit(self.app, 0)
        return found

    @staticmethod
    def info(acc):
        try:
            return acc.get_name() or '', acc.get_role_name() or ''
        except Exception:
            return '', ''

    def showing(self, acc):
        try:
            return acc.get_state_set().contains(self.Atspi.StateType.SHOWING)
        except Exception:
            return False

    @staticmethod
    def match(nodes, name=None, role=None, exact=True):
        for acc, n, r in nodes:
            if (name is None or (n == name if exact else name in n)) and (role is None or r == role):
                return acc
        return None

    def find(self, name, role=None, limit=20.0, exact=True):
        """The first object shown of that name (and role), waited for."""
        end = time.time() + limit * self.patience
        while True:
            acc = self.match(self.nodes(), name, role, exact)
            if acc is not None or time.time() > end:
                return acc
            time.sleep(0.1)

    @staticmethod
    def do(acc):
        action = acc.get_action_iface()
        names = [action.get_action_name(i) for i in range(action.get_n_actions())]
        action.do_action(names.index('Press') if 'Press' in names else 0)

    def press(self, name, role=None, limit=20.0, exact=True):
        """Does the control's first action ("Press" where it has one), as Orca does."""
        end = time.time() + limit * self.patience
        while True:
            acc = self.find(name, role, max(0.0, end - time.time()) / self.patience, exact)
            if acc is None:
                raise RuntimeError('no control "%s" (%s) to press' % (name, role or 'any role'))
            try:
                self.do(acc)
                self.alive()
                return acc
            except AppGone:
                raise
            except Exception:
                # The control went: pressed, its screen gone before the answer; or gone
                # between finding and pressing: then look again.
                self.alive()
                if self.find(name, role, 0.5, exact) is None:
                    return None
                if time.time() > end:
                    raise
                time.sleep(0.1)

    def dump(self):
        lines = []

        def visit(acc, depth=0):
            n, r = self.info(acc)
            lines.append('  ' * depth + '%s [%s]%s' % (n, r, '' if self.showing(acc) else ' (hidden)'))
            try:
                for i in range(acc.get_child_count()):
                    visit(acc.get_child_at_index(i), depth + 1)
            except Exception:
                pass
        visit(self.app)
        return '\n'.join(lines)


def translations():
    folder = os.path.join(ROOT, 'assets/translations')
    return {lang: json.load(open(os.path.join(folder, lang + '.json'), encoding='utf-8')) for lang in ('en', 'ja')}
