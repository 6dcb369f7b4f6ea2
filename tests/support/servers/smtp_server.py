#!/usr/bin/python3
"""aiosmtpd on loopback for the tests: records every accepted message as a JSON file
(envelope sender, recipients, data in base64, whether TLS was up) in the spool folder.

Options give the faults a real server will not produce on demand: a 550 for chosen
recipients, a 554 after DATA, or a connection dropped when the data has arrived.
Prints "READY" once it accepts connections; stops cleanly on SIGTERM.
"""
import argparse
import asyncio
import base64
import json
import os
import signal
import ssl
import sys
import threading
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Recorder:
    def __init__(self, args):
        self.args = args
        self.count = 0

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        # A server that needs no log-on offers none (aiosmtpd would offer AUTH and refuse every try).
        session.host_name = hostname
        if not self.args.auth:
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.args.reject_rcpt:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_QUIT(self, server, session, envelope):
        # A slow server: the reply to QUIT comes late.
        if self.args.quit_delay_ms:
            await asyncio.sleep(self.args.quit_delay_ms / 1000.0)
        return "221 Bye"

    async def handle_DATA(self, server, session, envelope):
        if self.args.drop_data:
            server.transport.close()
            return "421 closing"
        if self.args.reject_data:
            return "554 5.6.0 Message content rejected"
        self.count += 1
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": base64.b64encode(envelope.original_content or envelope.content).decode("ascii"),
            # STARTTLS sets session.ssl; TLS from the first byte shows on the transport.
            "tls": (session.ssl is not None
                    or server.transport.get_extra_info("ssl_object") is not None),
            "auth": (session.auth_data.login.decode("utf-8", "replace")
                     if isinstance(session.auth_data, LoginPassword) else ""),
            # when the message was taken, just before the reply to its final "."
            "accepted_ms": int(time.time() * 1000),
        }
        name = os.path.join(self.args.spool, "%06d.json" % self.count)
        with open(name + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(name + ".tmp", name)
        return "250 2.0.0 Message accepted for delivery"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--spool", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--auth", default="", help="user:password; AUTH is then offered")
    p.add_argument("--cert", default="")
    p.add_argument("--key", default="")
    p.add_argument("--require-tls", action="store_true")
    p.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte (SMTPS)")
    p.add_argument("--reject-rcpt", action="append", default=[])
    p.add_argument("--reject-data", action="store_true")
    p.add_argument("--drop-data", action="store_true")
    p.add_argument("--quit-delay-ms", type=int, default=0)
    args = p.parse_args()
    args.reject_rcpt = [a.lower() for a in args.reject_rcpt]

    kwargs = {"auth_require_tls": False}
    if args.cert:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
        if args.implicit_tls:
            kwargs["ssl_context"] = ctx
        else:
            kwargs["tls_context"] = ctx
            kwargs["require_starttls"] = args.require_tls
    if args.auth:
        user, _, password = args.auth.partition(":")

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword)
                  and auth_data.login == user.encode() and auth_data.password == password.encode())
            return AuthResult(success=ok, handled=False, auth_data=auth_data)

        kwargs["authenticator"] = authenticator
        kwargs["auth_required"] = True

    controller = Controller(Recorder(args), hostname=args.host, port=args.port, **kwargs)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    print("READY", flush=True)
    while not stop.wait(0.2):
        pass
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
