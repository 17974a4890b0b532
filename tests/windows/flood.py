#!/usr/bin/env python3
"""The Linux side of the Wine flood test (flood_stress.sh), run in the node's
network namespace.

  flood.py send TO RUN COUNT RATE     numbered datagrams to TO's three UECS
                                      ports in turn, paced at RATE a second,
                                      until COUNT are sent or SIGTERM comes;
                                      then prints "sent N SECONDS"
  flood.py one TO PORT TEXT           one datagram
  flood.py listen SECONDS PORT...     every datagram that reaches PORT (any
                                      address, broadcasts too), one line each:
                                      "TIME PORT FROM TEXT", TIME the clock's
                                      seconds since the epoch; ends after
                                      SECONDS

Datagram N of run RUN goes to port PORTS[N % 3] and says flood_text(RUN, N):
a DATA message of the size the devices send, its number in the value, so that
a record of receive.txt tells which datagram it is and to which port it went.
"""
import select
import signal
import socket
import sys
import time

PORTS = (16520, 16521, 16529)
BURST = 100


def flood_text(run, n):
    return ('<?xml version="1.0"?><UECS ver="1.00-E10"><DATA type="FloodSeq.mIC" room="%d" '
            'region="1" order="%d" priority="29">%d</DATA><IP>10.250.1.2</IP></UECS>' %
            (run, n % 3, n))


def send(to, run, count, rate):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    began = start = time.monotonic()
    n = 0
    while n < count and not stop:
        # Datagram n is due n / rate seconds after the start. A sender that
        # fell behind (the machine busy) catches up at once, at most BURST
        # datagrams back to back (what the host's queues hold whatever their
        # size), and gives up the rest of its lead: the rate it reached is
        # what it prints.
        ahead = start + n / rate - time.monotonic()
        if ahead > 0:
            time.sleep(ahead)
        elif -ahead * rate > BURST:
            start -= ahead + BURST / rate
        s.sendto(flood_text(run, n).encode(), (to, PORTS[n % 3]))
        n += 1
    print("sent %d %.3f" % (n, time.monotonic() - began), flush=True)


def one(to, port, text):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(text.encode(), (to, port))


def listen(seconds, ports):
    socks = []
    for port in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.bind(("", port))
        socks.append((s, port))
    end = time.monotonic() + seconds
    while True:
        left = end - time.monotonic()
        if left <= 0:
            return
        ready, _, _ = select.select([s for s, _ in socks], [], [], left)
        for s, port in socks:
            if s in ready:
                data, sender = s.recvfrom(65536)
                text = data.decode("ascii", "backslashreplace").replace("\n", "\\n")
                print("%.6f %d %s %s" % (time.time(), port, sender[0], text), flush=True)


def main(argv):
    # Ended by the test with SIGTERM: a quiet end, status 0.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    mode = argv[1] if len(argv) > 1 else ""
    if mode == "send" and len(argv) == 6:
        send(argv[2], int(argv[3]), int(argv[4]), float(argv[5]))
    elif mode == "one" and len(argv) == 5:
        one(argv[2], int(argv[3]), argv[4])
    elif mode == "listen" and len(argv) >= 4:
        listen(float(argv[2]), [int(p) for p in argv[3:]])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
