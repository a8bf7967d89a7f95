#!/usr/bin/env python3
"""A server that speaks plain text only, for the host that must not fall back to it: it appends
whatever each connection sends to RECORD, and answers as the group server answers bytes that are
no frame. Prints "listening on 127.0.0.1:PORT" once it listens; ends when killed.

    plain_listener.py RECORD
"""
import socket
import sys

record = sys.argv[1]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen()
print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    connection.settimeout(30)
    with connection, open(record, "ab") as out:
        try:
            answered = False
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                out.write(data)
                out.flush()
                if not answered:
                    connection.sendall(b'{"Content":"Error","Request":"","Code":"bad-frame","Message":"not JSON"}\n')
                    answered = True
        except OSError:
            pass
