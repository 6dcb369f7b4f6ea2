#!/usr/bin/env python3
# A POP3 relay between the program and a real server that kills the program
# (SIGKILL) at a chosen command: the instants where a copy not yet on disk would
# be lost. Usage: kill_proxy.py TARGET_PORT MODE N
#   quit      the Nth QUIT is passed on to the server, then the client is killed
#   dele      the Nth DELE is passed on, then the client is killed within 0-5 ms
#   cut-quit  the Nth RETR's answer is cut half way (the connection dropped), the
#             client is killed once a later QUIT has been passed on
#   cut-dele  as cut-quit, killed after the first DELE of a later connection
# Prints the port it listens on, then "killed" when it killed the client.
import os, random, signal, socket, sys, threading, time

target_port, mode, nth = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
lock = threading.Lock()
counts = {"QUIT": 0, "DELE": 0, "RETR": 0}
state = {"cut": False, "killed": False, "conn": 0}


def peer_pid(port):
    # The socket can show in /proc a moment after accept() on a loaded machine.
    for _ in range(100):
        pid = find_peer_pid(port)
        if pid is not None:
            return pid
        time.sleep(0.02)
    return None


def find_peer_pid(port):
    # The process owning the client end (local port `port`) of a loopback connection.
    inode = None
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            parts = line.split()
            if int(parts[1].split(":")[1], 16) == port:
                inode = parts[9]
    if not inode:
        return None
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                if os.readlink(f"/proc/{pid}/fd/{fd}") == f"socket:[{inode}]":
                    return int(pid)
        except OSError:
            pass
    return None


def kill(pid):
    if os.environ.get("KILL_PROXY_TRACE"):
        print("kill", pid, file=sys.stderr, flush=True)
    with lock:
        if state["killed"] or pid is None:
            return
        state["killed"] = True
    os.kill(pid, signal.SIGKILL)
    print("killed", flush=True)


def handle(client):
    pid = peer_pid(client.getpeername()[1])
    server = socket.create_connection(("127.0.0.1", target_port))
    with lock:
        state["conn"] += 1
        conn = state["conn"]
    cut_retr = [False]

    def down():
        sent = 0
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    break
                if cut_retr[0]:
                    sent += len(data)
                    if sent > 3000:
                        client.sendall(data[: len(data) // 2])
                        client.shutdown(socket.SHUT_RDWR)
                        server.close()
                        return
                client.sendall(data)
        except OSError:
            pass
        try:
            client.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    threading.Thread(target=down, daemon=True).start()
    buf = b""
    try:
        while True:
            data = client.recv(65536)
            if not data:
                break
            buf += data
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                line += b"\n"
                cmd = line[:4].upper().decode("latin-1")
                after = None
                with lock:
                    if cmd in counts:
                        counts[cmd] += 1
                        n = counts[cmd]
                        cut = state["cut"]
                        if mode == "quit" and cmd == "QUIT" and n == nth:
                            after = "kill"
                        elif mode == "dele" and cmd == "DELE" and n == nth:
                            after = "kill-soon"
                        elif mode.startswith("cut") and cmd == "RETR" and n == nth:
                            state["cut"] = True
                            state["cutconn"] = conn
                            cut_retr[0] = True
                        elif mode == "cut-quit" and cut and cmd == "QUIT" and conn > state["cutconn"]:
                            after = "kill"
                        elif mode == "cut-dele" and cut and cmd == "DELE" and conn > state["cutconn"]:
                            after = "kill-soon"
                if os.environ.get("KILL_PROXY_TRACE"):
                    print(conn, line.decode("latin-1").strip()[:20], file=sys.stderr, flush=True)
                server.sendall(line)
                if after == "kill":
                    # The server has the QUIT (and commits its deletions); its answer is not passed on yet.
                    kill(pid)
                elif after == "kill-soon":
                    time.sleep(random.uniform(0, 0.005))
                    kill(pid)
    except OSError:
        pass
    try:
        server.shutdown(socket.SHUT_WR)
    except OSError:
        pass


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
while True:
    c, _ = listener.accept()
    threading.Thread(target=handle, args=(c,), daemon=True).start()
