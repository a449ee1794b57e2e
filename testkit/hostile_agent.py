# SPDX-License-Identifier: MIT
"""A stand-in SNMP agent for version 1 and 2c on raw UDP sockets, written
here from the BER rules alone, that misbehaves on purpose in the ways real
devices do, and records every request it receives.

It listens on 127.0.0.1 at a port the kernel picks, prints that port on
standard output once it listens, and serves until it is killed. It holds an
outlet table: .1.3.6.1.4.1.8072.9999.42.2.1.3.N (N = 1 to ROWS), INTEGER 0,
writable, and one object after it. Each request is appended to the file given as one line:

    TYPE NON-REPEATERS MAX-REPETITIONS OID[,OID]...

TYPE is get, getnext, getbulk or set (for other than GETBULK the two numbers
are 0). The behaviour (--mode) is one of:

  good            answers as an agent should: after the table one more object
                  (.1.3.6.1.4.1.8072.9999.42.9.1.0, INTEGER 0), then
                  endOfMibView; in version 1 noSuchName after the table
  other-oid       answers a GET with the OID's next row instead
  two-vars        answers a GET with the variable and the next row
  strings         answers a GET of row N with string number N of STRINGS
  no-bulk         answers a GETBULK with genErr
  silent-bulk     never answers a GETBULK
  toobig          answers every GETBULK with tooBig
  not-increasing  answers the walk's second request with the first row again
  silent          never answers
  endless         answers every GETNEXT and GETBULK with 100 more rows, as if
                  the table had no end

Usage: hostile_agent.py --mode MODE --log FILE [--rows N]
"""

import argparse
import socket
import sys

TABLE = (1, 3, 6, 1, 4, 1, 8072, 9999, 42, 2, 1, 3)
BEYOND = (1, 3, 6, 1, 4, 1, 8072, 9999, 42, 9, 1, 0)  # an object after the table

# Binary and control-character strings that a device may hold.
STRINGS = [
    b"pdu-a\n.1.3.6.1.4.1.8072.9999.42.2.1.3.4: 1\x1b[31m",
    b"\x00\x1a\x2b\x3c\x4d\x5e",
    b"AB\x00CD\x00",
    b"oidtoggle> ",
    b"bench supply",
]

GET, GETNEXT, RESPONSE, SET, GETBULK = 0xA0, 0xA1, 0xA2, 0xA3, 0xA5
NAMES = {GET: "get", GETNEXT: "getnext", SET: "set", GETBULK: "getbulk"}
END_OF_MIB_VIEW = 0x82


def length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def tlv(tag, body):
    return bytes([tag]) + length(len(body)) + body


def integer(value):
    return tlv(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True))


def encode_oid(arcs):
    body = bytearray([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.insert(0, 0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(chunk)
    return tlv(0x06, bytes(body))


def read(data, at):
    """The tag, the value and the offset after one TLV at data[at]."""
    tag = data[at]
    n = data[at + 1]
    at += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, data[at:at + n], at + n


def decode_oid(body):
    arcs = [body[0] // 40, body[0] % 40]
    value = 0
    for byte in body[1:]:
        value = value << 7 | (byte & 0x7F)
        if not byte & 0x80:
            arcs.append(value)
            value = 0
    return tuple(arcs)


def decode_int(body):
    return int.from_bytes(body, "big", signed=True)


def parse(message):
    """version, community, PDU type, request id, the two numbers, [(oid, tag, value)]."""
    _, seq, _ = read(message, 0)
    _, version, at = read(seq, 0)
    _, community, at = read(seq, at)
    pdu_type, pdu, _ = read(seq, at)
    _, request_id, at = read(pdu, 0)
    _, first, at = read(pdu, at)
    _, second, at = read(pdu, at)
    _, varbinds, _ = read(pdu, at)
    variables = []
    at = 0
    while at < len(varbinds):
        _, varbind, at = read(varbinds, at)
        _, name, inner = read(varbind, 0)
        tag, value, _ = read(varbind, inner)
        variables.append((decode_oid(name), tag, value))
    return (decode_int(version), community, pdu_type, decode_int(request_id), decode_int(first),
            decode_int(second), variables)


def response(version, community, request_id, variables, status=0, index=0):
    varbinds = b"".join(tlv(0x30, encode_oid(name) + value) for name, value in variables)
    pdu = tlv(RESPONSE, integer(request_id) + integer(status) + integer(index) + tlv(0x30, varbinds))
    return tlv(0x30, integer(version) + tlv(0x04, community) + pdu)


class Agent:
    def __init__(self, mode, rows):
        self.mode = mode
        self.rows = rows
        self.states = {n: 0 for n in range(1, rows + 1)}
        self.walk_requests = 0

    def value(self, name):
        row = name[len(TABLE)] if len(name) == len(TABLE) + 1 and name[:len(TABLE)] == TABLE else None
        if row is None or row not in self.states:
            return tlv(0x80, b"")  # noSuchObject
        if self.mode == "strings":
            return tlv(0x04, STRINGS[(row - 1) % len(STRINGS)])
        return integer(self.states[row])

    def after(self, name):
        """The first row after name, or None."""
        if name < TABLE + (1,):
            row = 1
        elif name[:len(TABLE)] == TABLE:
            row = name[len(TABLE)] + 1
        else:
            return None
        return TABLE + (row,) if row <= self.rows else None

    def answer(self, version, pdu_type, first, second, variables):
        """The variables of the answer, an error status and index, or None for none."""
        if self.mode == "silent" or (self.mode == "silent-bulk" and pdu_type == GETBULK):
            return None
        if pdu_type == GETBULK:
            if self.mode == "no-bulk":
                return [], 5, 0
            if self.mode == "toobig":
                return [], 1, 0
        if pdu_type in (GETNEXT, GETBULK):
            self.walk_requests += 1
            repetitions = max(second, 1) if pdu_type == GETBULK else 1
            if self.mode == "endless":
                repetitions = 100
            answer = []
            for name, _, _ in variables:
                for _ in range(repetitions):
                    previous = name
                    if self.mode == "endless":
                        name = name[:-1] + (name[-1] + 1,) if len(name) > len(TABLE) else TABLE + (1,)
                    elif self.mode == "not-increasing" and self.walk_requests > 1:
                        name = TABLE + (1,)
                    else:
                        name = self.after(name)
                    if name is None:
                        if version == 0:  # version 1 has no endOfMibView
                            return [(n, tlv(0x05, b"")) for n, _, _ in variables], 2, 1
                        answer.append((BEYOND, integer(0)) if previous < BEYOND
                                      else (previous, tlv(END_OF_MIB_VIEW, b"")))
                        break
                    answer.append((name, self.value(name) if self.mode != "endless" else integer(1)))
            return answer, 0, 0
        if pdu_type == SET:
            for name, tag, value in variables:
                if name[:len(TABLE)] == TABLE and len(name) == len(TABLE) + 1 and tag == 0x02:
                    self.states[name[-1]] = decode_int(value)
            return [(name, tlv(tag, value)) for name, tag, value in variables], 0, 0
        answer = []
        for name, _, _ in variables:
            if self.mode == "other-oid":
                answer.append((name[:-1] + (name[-1] + 1,), self.value(name[:-1] + (name[-1] + 1,))))
            else:
                answer.append((name, self.value(name)))
                if self.mode == "two-vars":
                    answer.append((name[:-1] + (name[-1] + 1,), self.value(name[:-1] + (name[-1] + 1,))))
        return answer, 0, 0


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="good")
    parser.add_argument("--log", required=True)
    parser.add_argument("--rows", type=int, default=48)
    args = parser.parse_args(argv)
    agent = Agent(args.mode, args.rows)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print(sock.getsockname()[1], flush=True)
    with open(args.log, "a", buffering=1) as log:
        while True:
            message, peer = sock.recvfrom(65536)
            try:
                version, community, pdu_type, request_id, first, second, variables = parse(message)
            except (IndexError, ValueError):
                continue
            bulk = pdu_type == GETBULK
            log.write("%s %d %d %s\n" % (NAMES.get(pdu_type, hex(pdu_type)), first if bulk else 0,
                                         second if bulk else 0,
                                         ",".join("." + ".".join(map(str, name)) for name, _, _ in variables)))
            answered = agent.answer(version, pdu_type, first, second, variables)
            if answered is not None:
                sock.sendto(response(version, community, request_id, *answered), peer)


if __name__ == "__main__":
    main(sys.argv[1:])
