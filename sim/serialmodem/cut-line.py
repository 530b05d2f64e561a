#!/usr/bin/env python3
"""A COM port of the prefix whose line can be cut while a write into it is pending.

  cut-line.py start <prefix> <comN>   link $prefix/dosdevices/comN to a pty that nobody reads
  cut-line.py stop  <prefix> <comN>   end it and remove the link

Nobody reads the line, so once its buffers are full a write into the port stays pending. A test
arms a cut by creating the file C:\\ProgramData\\HostsyncSim\\cutline\\comN.arm: as soon as the
bytes written into the line have stopped coming (the writer is blocked), the line is cut (the pty
closed under the port) and a fresh line is linked in its place; then the arm file is removed, which
tells the test that the cut happened. An armed line that nothing is written into is not cut.
The pid and a log of the cuts are in $prefix/serial/.
"""
import fcntl
import os
import signal
import sys
import termios
import time
import tty

POLL_S = 0.02
STALLED_S = 0.3


def paths(prefix, port):
    num = port.lower().removeprefix("com")
    if not num.isdigit():
        sys.exit(f"bad port: {port}")
    serial = os.path.join(prefix, "serial")
    arm_dir = os.path.join(prefix, "drive_c", "ProgramData", "HostsyncSim", "cutline")
    return (os.path.join(prefix, "dosdevices", f"com{num}"), os.path.join(serial, f"cutline-com{num}.pid"),
            os.path.join(serial, f"cutline-com{num}.log"), os.path.join(arm_dir, f"com{num}.arm"), serial, arm_dir)


def new_line(link):
    master, slave = os.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    os.close(slave)
    tmp = link + ".new"
    if os.path.lexists(tmp):
        os.unlink(tmp)
    os.symlink(name, tmp)
    os.replace(tmp, link)
    return master, name


def unread(master):
    count = bytearray(4)
    fcntl.ioctl(master, termios.FIONREAD, count)
    return int.from_bytes(count, sys.byteorder)


def serve(link, arm, log):
    master, name = new_line(link)
    log.write(f"line {name}\n")
    log.flush()
    last, since = -1, time.monotonic()
    while True:
        time.sleep(POLL_S)
        if not os.path.exists(arm):
            last = -1
            continue
        now, count = time.monotonic(), unread(master)
        if count != last:
            last, since = count, now
            continue
        if count == 0 or now - since < STALLED_S:
            continue
        os.close(master)  # the cut
        log.write(f"cut {name} with {count} bytes unread\n")
        master, name = new_line(link)
        log.write(f"line {name}\n")
        log.flush()
        os.unlink(arm)
        last = -1


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: cut-line.py start|stop <prefix> <comN>")
    action, prefix, port = sys.argv[1:]
    link, pid_file, log_file, arm, serial, arm_dir = paths(prefix, port)
    if os.path.exists(pid_file):
        try:
            os.kill(int(open(pid_file).read()), signal.SIGTERM)
        except (ValueError, ProcessLookupError):
            pass
        os.unlink(pid_file)
    if action == "stop":
        for path in (link, arm):
            if os.path.lexists(path):
                os.unlink(path)
        print(f"{port} removed")
        return
    os.makedirs(serial, exist_ok=True)
    os.makedirs(arm_dir, exist_ok=True)
    for path in (link, arm):
        if os.path.lexists(path):
            os.unlink(path)
    ready_r, ready_w = os.pipe()
    if os.fork() == 0:
        os.setsid()
        os.close(ready_r)
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        with open(log_file, "a") as log:
            with open(pid_file, "w") as f:
                f.write(str(os.getpid()))
            os.write(ready_w, b"x")
            os.close(ready_w)
            serve(link, arm, log)
        os._exit(0)
    os.close(ready_w)
    os.read(ready_r, 1)
    for _ in range(100):
        if os.path.exists(link):
            break
        time.sleep(0.05)
    print(f"{port} -> {os.readlink(link)}, a line that can be cut")


if __name__ == "__main__":
    main()
