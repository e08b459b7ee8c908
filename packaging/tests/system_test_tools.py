#!/usr/bin/env python3
"""What system_test.sh runs inside its container, as a test user.

  system_test_tools.py authorize PASSWORD PROGRAM [ARG...]
      Runs `pkexec PROGRAM ARG...` with a text agent (pkttyagent) on a
      pseudo terminal that types PASSWORD when asked; exits with pkexec's
      status, its stderr passed on.
  system_test_tools.py request SOCKET LINE...
      Sends each LINE to the helper's socket and prints each answer line.
"""
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import termios
import time

TIME_LIMIT = 120


def session_summary():
    """The logind session this process is in, to tell why polkit said what it said."""
    session = os.environ.get("XDG_SESSION_ID", "")
    if not session:
        return "no logind session"
    shown = subprocess.run(
        ["loginctl", "show-session", session, "-p", "Seat", "-p", "Active", "-p", "Remote", "-p", "Class"],
        capture_output=True, text=True)
    return "session %s: %s" % (session, " ".join(shown.stdout.split()))


def echoes(terminal):
    """Whether the pseudo terminal echoes input (the master shows the slave's settings)."""
    return bool(termios.tcgetattr(terminal)[3] & termios.ECHO)


def start_agent():
    """pkttyagent for this process (pkexec's parent, whom polkit asks about),
    on a pseudo terminal; returns (pid, terminal, what it wrote) once it is
    registered."""
    registered_read, registered_write = os.pipe()
    me = os.getpid()
    pid, terminal = pty.fork()
    if pid == 0:
        os.close(registered_read)
        os.set_inheritable(registered_write, True)
        os.execvp("pkttyagent", ["pkttyagent", "--process", str(me), "--notify-fd", str(registered_write)])
    os.close(registered_write)
    deadline = time.monotonic() + TIME_LIMIT
    transcript = b""
    while time.monotonic() < deadline:
        ready, _, _ = select.select([registered_read, terminal], [], [], 1)
        if terminal in ready:
            try:
                transcript += os.read(terminal, 4096)
            except OSError:
                break
        if registered_read in ready:
            # The agent closes the descriptor once it is registered.
            os.read(registered_read, 16)
            os.close(registered_read)
            return pid, terminal, transcript
    sys.exit("pkttyagent did not register: %r" % transcript)


def authorize(password, argv):
    print(session_summary(), file=sys.stderr)
    agent, terminal, transcript = start_agent()
    pkexec = subprocess.Popen(["pkexec"] + argv, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    outputs = {pkexec.stdout.fileno(): b"", pkexec.stderr.fileno(): b""}
    open_fds = [terminal] + list(outputs)
    answered = 0
    deadline = time.monotonic() + TIME_LIMIT
    # Until pkexec has ended and its output is read (the terminal stays open).
    while time.monotonic() < deadline and (pkexec.poll() is None or len(open_fds) > 1):
        ready, _, _ = select.select(open_fds, [], [], 0.1)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                open_fds.remove(fd)
            elif fd == terminal:
                transcript += data
            else:
                outputs[fd] += data
        # One password for each prompt, typed once the agent has turned echo
        # off: it flushes whatever was typed before.
        if transcript.lower().count(b"password:") > answered and not echoes(terminal):
            answered += 1
            os.write(terminal, password.encode() + b"\n")
    if pkexec.poll() is None:
        pkexec.kill()
        print("pkexec did not finish", file=sys.stderr)
    status = pkexec.wait()
    os.kill(agent, signal.SIGTERM)
    os.waitpid(agent, 0)
    sys.stdout.write(outputs[pkexec.stdout.fileno()].decode(errors="replace"))
    sys.stderr.write(outputs[pkexec.stderr.fileno()].decode(errors="replace"))
    if status != 0:
        print("(the agent said: %r)" % transcript.decode(errors="replace"), file=sys.stderr)
    return status


def request(path, lines):
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.settimeout(10)
    client.connect(path)
    pending = b""
    for line in lines:
        try:
            client.sendall(line.encode() + b"\n")
        except (BrokenPipeError, ConnectionResetError):
            pass  # a refused peer is answered and closed unread: the answer is still there
        while b"\n" not in pending:
            try:
                data = client.recv(65536)
            except ConnectionResetError:
                data = b""
            if not data:
                sys.stdout.write(pending.decode(errors="replace"))
                return 1
            pending += data
        answer, pending = pending.split(b"\n", 1)
        print(answer.decode(errors="replace"))
    return 0


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "authorize":
        return authorize(sys.argv[2], sys.argv[3:])
    if len(sys.argv) >= 4 and sys.argv[1] == "request":
        return request(sys.argv[2], sys.argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
