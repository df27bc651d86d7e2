#!/usr/bin/python3
"""The local run's upload server: explicit FTPS on 127.0.0.1 with one sample
account, its certificate signed by a throw-away CA made at start.

usage: /usr/bin/python3 upload_server.py STATE_DIR [PORT]

Writes STATE_DIR/upload-server.json (host, port, user, password, ca) once it
listens; the files land in STATE_DIR/upload-root. Runs until stopped."""
import json
import os
import socket
import subprocess
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer

USER = "photographer"
PASSWORD = "sample-upload-pass"


def make_certificates(folder):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.crt")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.crt"))
    ext = os.path.join(folder, "server.ext")
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL, "check": True}
    # The last run's CA and certificate serve again while they hold for a day more.
    def lasting(path):
        return os.path.exists(path) and subprocess.run(
            ["openssl", "x509", "-checkend", "86400", "-noout", "-in", path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    if lasting(ca_crt) and lasting(crt) and os.path.exists(key):
        return ca_crt, crt, key
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                    "-subj", "/CN=Kestrelbay local run CA", "-keyout", ca_key, "-out", ca_crt], **quiet)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                    "-keyout", key, "-out", csr], **quiet)
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial",
                    "-days", "30", "-extfile", ext, "-out", crt], **quiet)
    os.chmod(ca_key, 0o600)
    os.chmod(key, 0o600)
    return ca_crt, crt, key


def free_port(wanted):
    # The upload form's default port when it is free, else any.
    for port in (wanted, 0):
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", port))
            return s.getsockname()[1]
        except OSError:
            continue
        finally:
            s.close()
    raise SystemExit("no free port")


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    state = os.path.abspath(sys.argv[1])
    root = os.path.join(state, "upload-root")
    os.makedirs(root, exist_ok=True)
    ca, crt, key = make_certificates(os.path.join(state, "upload-tls"))

    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, PASSWORD, root, perm="elradfmwMT")
    handler = TLS_FTPHandler
    handler.certfile = crt
    handler.keyfile = key
    handler.authorizer = authorizer
    handler.tls_control_required = True
    handler.tls_data_required = True
    handler.passive_ports = range(40000, 40100)
    handler.banner = "Kestrelbay local upload server"

    port = free_port(int(sys.argv[2]) if len(sys.argv) > 2 else 4001)
    server = FTPServer(("127.0.0.1", port), handler)
    info = {"host": "127.0.0.1", "port": port, "user": USER, "password": PASSWORD, "ca": ca, "root": root}
    tmp = os.path.join(state, "upload-server.json.tmp")
    with open(tmp, "w") as f:
        json.dump(info, f)
    os.replace(tmp, os.path.join(state, "upload-server.json"))
    print(f"upload server ready: ftps://{USER}:{PASSWORD}@127.0.0.1:{port} (explicit TLS), files in {root}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
