#!/usr/bin/env python3
"""A data-channel peer built on aiortc, driven by the interop test.

One peer connection per lane, as the internet link uses them. Descriptions
travel as lines on stdin and stdout:

    DESC <lane> <offer|answer> <base64 SDP>

and the peer reports, one line each:

    OPEN <label>            a channel opened
    ECHO <label> <size>     a message arrived and was sent back unchanged
    STATE <lane> <state>    the connection changed state
    FAIL <text>             something in this script went wrong

Test-only adjustments to aiortc, so that it meets a peer on loopback and
carries messages as large as the link's:
- its ICE agent gathers on 127.0.0.1, which it normally skips;
- it announces a maximum message size of 2,000,013 bytes instead of 65,536;
- its SCTP receive window is 8 MiB instead of 1 MiB (with 1 MiB the
  fragments of a 1.5 MB message close the window and the transfer crawls on
  zero-window probes).
"""

import argparse
import asyncio
import base64
import sys

import aioice.ice
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc import rtcsctptransport

LANES = [
    # lane, label, ordered, max packet lifetime (ms)
    ("main", "control", True, None),
    ("video", "video", True, None),
    ("program", "program", False, 150),
    ("voice", "voice", False, 100),
    ("files", "files", True, None),
]

aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"] if use_ipv4 else []
rtcsctptransport.RTCSctpTransport.getCapabilities = classmethod(
    lambda cls: rtcsctptransport.RTCSctpCapabilities(maxMessageSize=2000013)
)
_sctp_init = rtcsctptransport.RTCSctpTransport.__init__


def _wide_window_init(self, *args, **kwargs):
    _sctp_init(self, *args, **kwargs)
    self._advertised_rwnd = 8 * 1024 * 1024


rtcsctptransport.RTCSctpTransport.__init__ = _wide_window_init


def say(*words):
    print(" ".join(str(w) for w in words), flush=True)


def flip_fingerprint(sdp):
    marker = "a=fingerprint:sha-256 "
    at = sdp.find(marker)
    if at < 0:
        return sdp
    at += len(marker)
    digit = "B" if sdp[at] in "Aa" else "A"
    return sdp[:at] + digit + sdp[at + 1:]


def watch(channel):
    @channel.on("open")
    def on_open():
        say("OPEN", channel.label)

    @channel.on("message")
    def on_message(message):
        if isinstance(message, bytes):
            channel.send(message)
            say("ECHO", channel.label, len(message))

    if channel.readyState == "open":
        on_open()


async def read_line():
    return await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)


def describe(lane, pc, bad_fingerprint):
    sdp = pc.localDescription.sdp
    if bad_fingerprint:
        sdp = flip_fingerprint(sdp)
    say("DESC", lane, pc.localDescription.type, base64.b64encode(sdp.encode()).decode())


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--role", choices=["offer", "answer"], required=True)
    parser.add_argument("--lanes", default=",".join(lane for lane, *_ in LANES))
    parser.add_argument("--bad-fingerprint", action="store_true")
    parser.add_argument("--extra-channel", action="store_true",
                        help="offer a second channel with the lane's label on the first lane")
    args = parser.parse_args()
    wanted = args.lanes.split(",")

    peers = {}
    for lane, label, ordered, lifetime in LANES:
        if lane not in wanted:
            continue
        pc = RTCPeerConnection()
        peers[lane] = pc

        def on_state(lane=lane, pc=pc):
            say("STATE", lane, pc.connectionState)

        pc.on("connectionstatechange", on_state)
        pc.on("datachannel", watch)
        if args.role == "offer":
            watch(pc.createDataChannel(label, ordered=ordered, maxPacketLifeTime=lifetime))
            if args.extra_channel and lane == wanted[0]:
                watch(pc.createDataChannel(label, ordered=ordered, maxPacketLifeTime=lifetime))
            await pc.setLocalDescription(await pc.createOffer())
            describe(lane, pc, args.bad_fingerprint)

    while True:
        line = await read_line()
        if not line or line.strip() == "QUIT":
            break
        words = line.split()
        if len(words) != 4 or words[0] != "DESC" or words[1] not in peers:
            say("FAIL", "unreadable line")
            continue
        lane, kind, sdp = words[1], words[2], base64.b64decode(words[3]).decode()
        pc = peers[lane]
        try:
            await pc.setRemoteDescription(RTCSessionDescription(sdp=sdp, type=kind))
            if kind == "offer":
                await pc.setLocalDescription(await pc.createAnswer())
                describe(lane, pc, args.bad_fingerprint)
        except Exception as error:  # reported, not raised: the test reads it
            say("FAIL", type(error).__name__, str(error).replace("\n", " "))

    for pc in peers.values():
        await pc.close()


if __name__ == "__main__":
    asyncio.run(main())
