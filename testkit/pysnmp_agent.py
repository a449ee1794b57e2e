# SPDX-License-Identifier: MIT
"""An SNMPv3 agent of the tests' own on pysnmp (Debian's python3-pysnmp4): a
second implementation beside net-snmp's snmpd, with its own USM, so that a
client is checked against more than the library it is built on.

It listens on 127.0.0.1 at the port given (0: one the kernel picks), prints
that port on standard output once it listens, and serves until it is killed:

- sysName.0 (.1.3.6.1.2.1.1.5.0), "kelvaron-pdu", read-only;
- the outlet states .1.3.6.1.4.1.8072.9999.42.2.1.3.1 and .2, Integer32,
  read-write, 0 at start.

It answers GET, GETNEXT, GETBULK and SET. With --context NAME it serves a
second device under the SNMPv3 context NAME, with the sysName
"kelvaron-pdu/NAME" and outlet states of its own.

Each --user NAME AUTH AUTH-PASS [PRIV PRIV-PASS] adds a version 3 user with
read-write access at its security level. AUTH is MD5, SHA, SHA-224, SHA-256,
SHA-384 or SHA-512; PRIV is DES, AES, AES-192, AES-256 (the key extended as
net-snmp's agent does), AES-192-C or AES-256-C (the key extended the other
way).

Usage: pysnmp_agent.py [--port N] [--context NAME] [--user NAME AUTH PASS [PRIV PASS]]...
"""

import argparse
import sys

from pysnmp.carrier.asyncore.dgram import udp
from pysnmp.entity import config, engine
from pysnmp.entity.rfc3413 import cmdrsp, context
from pysnmp.proto import rfc1902
from pysnmp.smi import builder as mib_builder_module
from pysnmp.smi import instrum

AUTH = {
    "MD5": config.usmHMACMD5AuthProtocol,
    "SHA": config.usmHMACSHAAuthProtocol,
    "SHA-224": config.usmHMAC128SHA224AuthProtocol,
    "SHA-256": config.usmHMAC192SHA256AuthProtocol,
    "SHA-384": config.usmHMAC256SHA384AuthProtocol,
    "SHA-512": config.usmHMAC384SHA512AuthProtocol,
}

# pysnmp's "Blumenthal" protocols extend the key as net-snmp's AES-192 and
# AES-256 do; its plain AES-192 and AES-256 are the other extension.
PRIV = {
    "DES": config.usmDESPrivProtocol,
    "AES": config.usmAesCfb128Protocol,
    "AES-192": config.usmAesBlumenthalCfb192Protocol,
    "AES-256": config.usmAesBlumenthalCfb256Protocol,
    "AES-192-C": config.usmAesCfb192Protocol,
    "AES-256-C": config.usmAesCfb256Protocol,
}

OUTLET_STATE = (1, 3, 6, 1, 4, 1, 8072, 9999, 42, 2, 1, 3)


def parse_args(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--context", default=None)
    parser.add_argument("--user", nargs="+", action="append", default=[])
    args = parser.parse_args(argv)
    for user in args.user:
        if len(user) not in (3, 5) or user[1] not in AUTH or (len(user) == 5 and user[3] not in PRIV):
            parser.error("bad --user: %s" % " ".join(user))
    return args


def add_objects(builder, name="kelvaron-pdu"):
    sys_name, = builder.importSymbols("__SNMPv2-MIB", "sysName")
    sys_name.syntax = sys_name.syntax.clone(name)

    mib_scalar, mib_scalar_instance = builder.importSymbols("SNMPv2-SMI", "MibScalar", "MibScalarInstance")
    integer32, = builder.importSymbols("SNMPv2-SMI", "Integer32")
    column = mib_scalar(OUTLET_STATE, integer32()).setMaxAccess("readwrite")
    builder.exportSymbols(
        "__KELVARON-TEST-AGENT",
        column,
        *[mib_scalar_instance(OUTLET_STATE, (outlet,), integer32(0)) for outlet in (1, 2)],
    )


def main(argv):
    args = parse_args(argv)
    snmp_engine = engine.SnmpEngine()
    transport = udp.UdpTransport().openServerMode(("127.0.0.1", args.port))
    config.addTransport(snmp_engine, udp.domainName, transport)

    for user in args.user:
        name, auth, auth_pass = user[:3]
        if len(user) == 5:
            config.addV3User(snmp_engine, name, AUTH[auth], auth_pass, PRIV[user[3]], user[4])
            level = "authPriv"
        else:
            config.addV3User(snmp_engine, name, AUTH[auth], auth_pass)
            level = "authNoPriv"
        config.addVacmUser(snmp_engine, 3, name, level, readSubTree=(1, 3, 6), writeSubTree=(1, 3, 6))
        if args.context is not None:
            config.addVacmUser(snmp_engine, 3, name, level, readSubTree=(1, 3, 6), writeSubTree=(1, 3, 6),
                               contextName=args.context)

    snmp_context = context.SnmpContext(snmp_engine)
    add_objects(snmp_context.getMibInstrum().getMibBuilder())
    if args.context is not None:
        builder = mib_builder_module.MibBuilder()
        builder.loadModules("__SNMPv2-MIB")
        add_objects(builder, "kelvaron-pdu/" + args.context)
        snmp_context.registerContextName(rfc1902.OctetString(args.context), instrum.MibInstrumController(builder))
    cmdrsp.GetCommandResponder(snmp_engine, snmp_context)
    cmdrsp.NextCommandResponder(snmp_engine, snmp_context)
    cmdrsp.BulkCommandResponder(snmp_engine, snmp_context)
    cmdrsp.SetCommandResponder(snmp_engine, snmp_context)

    print(transport.socket.getsockname()[1], flush=True)
    snmp_engine.transportDispatcher.jobStarted(1)
    snmp_engine.transportDispatcher.runDispatcher()


if __name__ == "__main__":
    main(sys.argv[1:])
