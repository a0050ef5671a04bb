#!/usr/bin/python3
# A loopback stand-in for a lab server, for the accessibility runs: the REST API the app
# deploys a lab through (system information, sign-in, import, start, stop, delete) on a
# free port, and the console server on SSH port 22 of the same address, where "open
# /<lab>/<node>/0" attaches a shell that plays a router's console (echo, prompts, a few
# show commands). It listens on 127.0.0.x with x not 1, so the app treats it as a
# remote server, and prints "ready <address> <http port> <ssh: yes|no>" once listening.
# Port 22 needs root; without it the REST API still answers and the console stays shut.
#
#   scripts/lab_stand_in.py [--user admin] [--password ''] [--address 127.0.0.5]
import argparse
import errno
import json
import random
import re
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def listen_http(address):
    class Api(BaseHTTPRequestHandler):
        labs = {}
        tokens = set()

        def log_message(self, *args):
            pass

        def reply(self, status, body=None):
            data = b'' if body is None else json.dumps(body).encode()
            self.send_response(status)
            self.send_header('Content-Type', 'application/json')
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def body(self):
            n = int(self.headers.get('Content-Length') or 0)
            return json.loads(self.rfile.read(n) or b'null')

        def signed_in(self):
            auth = self.headers.get('Authorization', '')
            return auth.startswith('Bearer ') and auth[7:] in Api.tokens

        def do_GET(self):
            if self.path.rstrip('/') in ('', '/api/v0/system_information'):
                return self.reply(200, {'version': '2.7.0', 'ready': True})
            self.reply(404, {'description': 'not found'})

        def do_POST(self):
            if self.path == '/api/v0/authenticate':
                given = self.body() or {}
                if given.get('username') != ARGS.user or given.get('password') != ARGS.password:
                    return self.reply(403, {'description': 'authentication failed'})
                token = 'token-%d' % (len(Api.tokens) + 1)
                Api.tokens.add(token)
                return self.reply(200, token)
            if self.path.startswith('/api/v0/import'):
                if not self.signed_in():
                    return self.reply(401, {'description': 'no token'})
                lab = 'lab%d' % (len(Api.labs) + 1)
                Api.labs[lab] = self.body()
                return self.reply(200, {'id': lab, 'warnings': []})
            self.reply(404, {'description': 'not found'})

        def do_PUT(self):
            if re.fullmatch(r'/api/v0/labs/[^/]+/(start|stop)', self.path) and self.signed_in():
                return self.reply(204)
            self.reply(404, {'description': 'not found'})

        def do_DELETE(self):
            if re.fullmatch(r'/api/v0/labs/[^/]+', self.path) and self.signed_in():
                return self.reply(204)
            self.reply(404, {'description': 'not found'})

    server = ThreadingHTTPServer((address, 0), Api)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


class Router:
    """What a router's console answers: its prompt by mode, and a few commands."""
    OUTPUTS = {
        'show ip route': ['Codes: L - local, C - connected, S - static, O - OSPF', '',
                          '      10.0.12.0/24 is variably subnetted, 2 subnets, 2 masks',
                          'C        10.0.12.0/30 is directly connected, Ethernet0/0',
                          'L        10.0.12.1/32 is directly connected, Ethernet0/0'],
        'show ip interface brief': ['Interface              IP-Address      OK? Method Status                Protocol',
                                    'Ethernet0/0            10.0.12.1       YES manual up                    up'],
    }

    def __init__(self, name):
        self.name = name
        self.mode = '>'

    def prompt(self):
        return self.name + self.mode

    def run(self, line):
        words = line.split()
        if not words:
            return []
        if words[0] in ('en', 'enable'):
            self.mode = '#'
        elif words[0] in ('conf', 'configure'):
            self.mode = '(config)#'
        elif words[0] in ('end',) or (words[0] == 'exit' and self.mode != '#'):
            self.mode = '#' if self.mode != '>' else '>'
        elif words[0] in ('disable', 'exit'):
            self.mode = '>'
        elif line.strip() in self.OUTPUTS:
            return self.OUTPUTS[line.strip()]
        elif not words[0].startswith('show') and self.mode == '>':
            return ['% Invalid input detected at \'^\' marker.']
        return []


def console_session(channel):
    """The console server's shell: its own commands until "open", then the device."""
    out = lambda text: channel.send(text.replace('\n', '\r\n').encode())  # noqa: E731
    out('consoles> ')
    line, device, last, escape = '', None, '', ''
    while True:
        data = channel.recv(4096)
        if not data:
            break
        for ch in data.decode('utf-8', 'replace'):
            after, last = last, ch
            # Cursor and function keys (ESC [ ... final, ESC O x): a console takes them silently.
            if escape or ch == '\x1b':
                escape += ch
                if len(escape) > 2 and (escape[1] == 'O' or '@' <= ch <= '~') or \
                        (len(escape) == 2 and ch not in '[O'):
                    escape = ''
                continue
            if ch in '\r\n':
                if ch == '\n' and after == '\r':
                    continue
                out('\n')
                if device is None:
                    m = re.fullmatch(r'\s*(?:open|connect)\s+/?(?:[^/]*/)?([^/\s]+)(?:/\d+)?\s*', line)
                    if m:
                        device = Router(m.group(1))
                        out('Connected to console of %s. Escape with ^]\n' % device.name)
                        out(device.prompt())
                    else:
                        if line.strip() in ('list', 'uuid'):
                            out('no lab consoles listed here\n')
                        out('consoles> ')
                else:
                    for row in device.run(line):
                        out(row + '\n')
                    out(device.prompt())
                line = ''
            elif ch in '\x7f\b':
                if line:
                    line = line[:-1]
                    out('\b \b')
            elif ch == '\x04' and device is None:
                channel.close()
                return
            elif ch >= ' ':
                line += ch
                out(ch)
    channel.close()


def listen_ssh(address):
    try:
        import paramiko
    except ImportError:
        return False
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        sock.bind((address, 22))
    except OSError as e:
        sys.stderr.write('no console server: port 22 on %s: %s\n' % (address, e.strerror))
        return False
    sock.listen(8)
    key = paramiko.RSAKey.generate(2048)

    class Server(paramiko.ServerInterface):
        def get_allowed_auths(self, username):
            return 'password'

        def check_auth_password(self, username, password):
            ok = username == ARGS.user and password == ARGS.password
            return paramiko.AUTH_SUCCESSFUL if ok else paramiko.AUTH_FAILED

        def check_channel_request(self, kind, chanid):
            return paramiko.OPEN_SUCCEEDED if kind == 'session' else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

        def check_channel_pty_request(self, *args):
            return True

        def check_channel_window_change_request(self, *args):
            return True

        def check_channel_shell_request(self, channel):
            threading.Thread(target=console_session, args=(channel,), daemon=True).start()
            return True

    def serve(conn):
        transport = paramiko.Transport(conn)
        transport.add_server_key(key)
        try:
            transport.start_server(server=Server())
        except Exception:
            return
        channels = []  # held: a channel let go of closes
        while transport.is_active():
            channel = transport.accept(1)
            if channel is not None:
                channels.append(channel)

    def accept():
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return True


def free_address():
    # Not 127.0.0.1 nor anything it begins: the app takes those for a server on this machine.
    for x in random.sample(list(range(2, 10)) + list(range(20, 100)), 88):
        address = '127.0.0.%d' % x
        probe = socket.socket()
        try:
            probe.bind((address, 22))
            return address
        except OSError as e:
            if e.errno != errno.EADDRINUSE:
                return address  # not root: any address, the console is shut anyway
        finally:
            probe.close()
    return '127.0.0.5'


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument('--user', default='admin')
    p.add_argument('--password', default='')
    p.add_argument('--address', default='')
    ARGS = p.parse_args()
    address = ARGS.address or free_address()
    http_port = listen_http(address)
    ssh = listen_ssh(address)
    print('ready %s %d %s' % (address, http_port, 'yes' if ssh else 'no'), flush=True)
    threading.Event().wait()


if __name__ == '__main__':
    main()
