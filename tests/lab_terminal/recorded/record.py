#!/usr/bin/env python3
"""Records what a program prints under a pseudo-terminal, resized while it runs.

    record.py OUT ROWS COLS [EVENT...] -- COMMAND...

EVENT is SECONDS:resize:ROWSxCOLS (the window changes: TIOCSWINSZ, and the kernel sends
SIGWINCH) or SECONDS:type:TEXT (keys typed; \\r, \\n, \\t, \\xNN spelt out), at that time
after the start. Each read of the output becomes a line "> " followed by its bytes
(printable ASCII as is, a backslash, blanks at the end and the rest as \\xNN); each resize a line
"= ROWS COLS". The first line is "= ROWS COLS" of the start.
"""
import fcntl, os, pty, select, signal, struct, sys, termios, time


def spelt(data: bytes) -> str:
    text = ''.join(chr(b) if 0x20 <= b < 0x7f and b != 0x5c else '\\x%02x' % b for b in data)
    # Blanks at a line's end spelt out too: editors drop them.
    kept = text.rstrip(' ')
    return kept + '\\x20' * (len(text) - len(kept))


def unspelt(text: str) -> bytes:
    return text.encode().decode('unicode_escape').encode('latin-1')


def main() -> None:
    split = sys.argv.index('--')
    out, rows, cols, *events = sys.argv[1:split]
    command = sys.argv[split + 1:]
    plan = []
    for event in events:
        at, kind, value = event.split(':', 2)
        plan.append((float(at), kind, value))
    plan.sort(key=lambda e: e[0])
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    size = lambda r, c: fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack('HHHH', int(r), int(c), 0, 0))
    size(rows, cols)
    lines = ['= %s %s' % (rows, cols)]
    start = time.monotonic()
    done = False
    while not done:
        now = time.monotonic() - start
        while plan and plan[0][0] <= now:
            _, kind, value = plan.pop(0)
            if kind == 'resize':
                r, c = value.split('x')
                size(r, c)
                lines.append('= %s %s' % (r, c))
            else:
                os.write(fd, unspelt(value))
        wait = max(0.0, plan[0][0] - now) if plan else 0.5
        ready, _, _ = select.select([fd], [], [], min(wait, 0.5))
        if ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b''
            if not data:
                done = True
            else:
                lines.append('> ' + spelt(data))
        elif not plan and os.waitpid(pid, os.WNOHANG)[0] == pid:
            done = True
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
