"""Unit tests of the interface compiler over the real IDL files: the method
orders and identifiers the servers rely on, the record layouts of the 32-bit
form, and the parts of the model that a proxy/stub back end will read."""

import os
import tempfile
import unittest

from idl.compiler import compile_file
from idl.cpp_header import generate
from idl.errors import IdlError, IdlErrors

SOURCE = os.environ.get("UBRA_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
INTERFACES = os.path.join(SOURCE, "Source", "Interfaces")


def load(name):
    return compile_file(os.path.join(INTERFACES, name))


def declarations(compilation):
    result = {}
    for f in compilation.files:
        for d in f.declarations():
            result[d.name] = d
    return result


def everything():
    result = {}
    for name in sorted(os.listdir(INTERFACES)):
        if name.endswith(".idl"):
            result.update(declarations(load(name)))
    return result


ALL = everything()

# Method orders after IUnknown's three, as the servers' vtables have them.
METHOD_ORDERS = {
    "IWatchdog": ["requestObjectStore", "setObjectStore", "requestScannerMgr", "requestCfgMgr",
                  "registerRulvane", "unregisterRulvane", "updateZtbBases", "updateBases", "stop",
                  "requestUpdaterFacade", "setScanOption"],
    "IScannerMgr": ["registerScannerClient", "unregisterScannerClient", "scan", "scanEx", "scanExQ",
                    "getBasesInfo", "isReady", "setStatus", "getStatus", "updateBases", "stop",
                    "setScanOption"],
    "IScannerMgrEvents": ["scanningCompleted"],
    "IUpdaterFacade": ["startUpdate", "stopUpdate", "getUpdateState", "reloadSchedule", "getBasesInfo"],
    "ISignCheckFacade": ["verifyFileSign"],
    "IChronex": ["create", "clear", "addItem"],
    "IRulvane": ["init", "shutdown", "nextBlockIn", "nextBlockOut", "getState"],
    "IRulvaneEx": ["initEx", "shutdown", "nextBlockInEx", "nextBlockOutEx", "getState"],
    "IRulvaneEvents": ["stateChanged"],
    "IRulvaneEventsEx": ["stateChangedEx"],
    "IUpdaterMgr": ["doUpdate", "stopUpdate", "rollbackBases", "init"],
    "ICfgMgr": ["commitObject", "requestObject", "loadDefaultsToObject", "restoreDefaults"],
    "IObjectStore": ["createObject", "deleteObject", "openObject", "closeObject", "getObjectInfo", "Init"],
    "IStream4Store": ["Read", "Write", "Seek", "SetSize", "CopyTo", "Commit", "Revert", "LockRegion",
                      "UnlockRegion", "Stat", "Clone"],
    "IRulvaneProperty": ["getFTPTreshold", "setFTPTreshold"],
    "IRulvanePropertyEx": ["getTrickleDelay", "setTrickleDelay", "getKeepAliveInterval",
                           "setKeepAliveInterval", "getHoldBackPercent", "setHoldBackPercent",
                           "getErrorPage", "setErrorPage", "getInfectedPage", "setInfectedPage"],
    "IGroups": ["createGroup", "deleteGroup", "setGroupInfo", "getGroupInfo", "getDefaultGroupID",
                "createClient", "deleteClient", "setClientInfo", "getDefaultClientID",
                "removeClientFromGroup", "addClientToGroup", "getGroups", "getGroupClients",
                "getClients", "getClientGroups"],
    "IPolicies": ["createPolicy", "deletePolicy", "setPolicyInfo", "getDefaultPolicyID", "getPolicies",
                  "getPolicyInfo", "getPolicyGroups", "getFtpServers", "getHttpServers",
                  "getHttpObjectTypes", "getFtpObjectTypes", "addGroupToPolicy",
                  "removeGroupFromPolicy", "addFtpServer", "removeFtpServer", "updateFtpServer",
                  "addHttpServer", "removeHttpServer", "updateHttpServer", "addHttpObjectType",
                  "removeHttpObjectType", "updateHttpObjectType", "addFtpObjectType",
                  "removeFtpObjectType", "updateFtpObjectType", "getPolicyIDs"],
}

IDENTIFIERS = {
    "IWatchdog": "0977322C-09E9-491C-968B-979E6C72EBC4",
    "IScannerMgr": "4D3D76F2-08C0-41E7-9585-78FC054B52F3",
    "IScannerMgrEvents": "E3D325DE-CBAB-4190-A084-5638E27576D5",
    "IUpdaterFacade": "D5BDDB45-3025-4B54-BA87-FE1EA8B8CB6C",
    "IChronex": "19FC66F2-AC27-4F9F-A7FC-4EE342CD214F",
    "IRulvane": "4CC43CBB-D37C-47EF-A820-4F4FC3E4EF5E",
    "IRulvaneEvents": "E632436F-AFF2-4563-9C9C-3EB4F1635FFF",
    "IRulvaneEx": "9451724A-AE4B-44A5-A86A-3D0ED93895F1",
    "IRulvaneEventsEx": "E1FD7B70-B837-4D32-86DC-4D53F0C1149F",
    "IUpdaterMgr": "F58CF673-3435-4679-BA23-5C83679FE8A5",
    "ICfgMgr": "5382AF31-37EB-419C-9419-2830811AE771",
    "IObjectStore": "A29294EE-0677-4A05-8EE6-4C4BBA1BB355",
    "IStream4Store": "FB33882C-1B5F-4F7A-8523-28A5051A6B4E",
    "ISequentialStream4Store": "05EC3CFE-D425-4CEC-AE17-C72C8B71A959",
    "IScanEngine": "CB886802-D961-4A70-9E67-8B75A9D4E2F0",
    "IRulvaneProperty": "8AA09D98-CE74-4B7D-B2E3-B134EC6651CD",
    "IRulvanePropertyEx": "3D18A5A4-8454-49D8-8701-212D9029F361",
    "IGroups": "EA577C26-AC45-446E-B826-C121D23F7E6F",
    "IPolicies": "E23EAE34-702F-42C2-B489-0DFAB5DF5565",
    "IScanMgrCfg": "B3455FA4-39A0-4988-BCF5-B0E767A47CB8",
    "IScheduleCfg": "26668E32-7C99-4D65-AB7F-F5B94F5E0B3C",
    "Watchdog": "3FC16AE3-6CCA-4BC6-A611-2BF6540C16F1",
    "ScannerMgr": "F333D243-52AE-450E-B927-7B0A458465FA",
    "Chronex": "D159B250-BDA8-4C6A-BEA9-590A3CF0F54B",
    "Rulvane": "B423697C-CE07-4E9D-A091-7898E78C7BFD",
    "RulvaneEx": "C9782F10-3A26-4036-A6BB-DFCC309F17C1",
    "UpdaterMgr": "95F6530E-F535-4F4E-B06B-BDCB8985498E",
    "CfgMgr": "17E69CB4-589D-41F7-A78E-63DD6AB4E6BA",
    "ObjectStore": "29E1EC2C-996B-4A4C-BB18-1D50180EFF9A",
    "ScanEngine": "AC7DB857-C310-4CA8-9323-1A0475742C76",
    "VRX4ISAScanner": "2D2AB3C6-3A17-4457-820C-6E0D1A34EE36",
    "VRX4ISAWatchdog": "AD08E121-4DC7-4DAD-A8B5-1A7135DBAC03",
    "VRX4ISAChronex": "57257A40-22C3-47B2-9DE1-2CC93454DF4D",
    "VRX4ISARulvane": "3FC8004B-E77D-47B0-A9B5-3C00CEB70F07",
    "VRX4ISAUPDATERLib": "9228D496-31B1-4D5A-B97A-D887C54AF0B3",
}

# Sizes of the records as they cross between 32-bit processes of the system.
SIZES_32 = {
    "EngineOptionsT": 12, "EngineResultT": 264, "EngineBasesInfoT": 16, "ScheduleItemT": 32,
    "GroupInfoT": 24, "ClientInfoT": 36, "UpdaterProxyT": 40, "HistoryItemT": 24, "PolicyInfoT": 24,
}


class InterfacesAsDefined(unittest.TestCase):
    def test_methods_keep_their_order(self):
        for name, order in METHOD_ORDERS.items():
            with self.subTest(interface=name):
                interface = ALL[name]
                self.assertEqual([m.name for m in interface.methods], order)
                self.assertEqual([m.slot for m in interface.methods], list(range(3, 3 + len(order))))

    def test_identifiers(self):
        for name, uuid in IDENTIFIERS.items():
            with self.subTest(name=name):
                self.assertEqual(ALL[name].uuid, uuid)

    def test_every_interface_derives_from_iunknown(self):
        interfaces = [d for d in ALL.values() if d.kind == "interface" and d.defined]
        self.assertGreaterEqual(len(interfaces), 24)
        for interface in interfaces:
            self.assertEqual(interface.base.name, "IUnknown", interface.name)

    def test_record_sizes_of_the_32_bit_form(self):
        for name, size in SIZES_32.items():
            with self.subTest(record=name):
                self.assertEqual(ALL[name].layout(4)[0], size)
        self.assertEqual(ALL["ScheduleItemT"].layout(4)[2], [0, 4, 8, 16, 20, 24, 28])

    def test_automation_flags(self):
        automated = sorted(d.name for d in ALL.values() if d.kind == "interface" and d.automation)
        self.assertEqual(automated, ["IChronex", "IUpdaterMgr"])


class ModelForMarshalling(unittest.TestCase):
    """What a proxy/stub back end needs is in the model."""

    def param(self, interface, method, name):
        m = next(m for m in ALL[interface].methods if m.name == method)
        return next(p for p in m.params if p.name == name)

    def test_output_buffer_sized_by_capacity_and_filled_length(self):
        buffer = self.param("IRulvaneEx", "nextBlockOutEx", "buffer")
        self.assertEqual(buffer.direction, "out")
        self.assertEqual([str(e) for e in buffer.size_is], ["size"])
        self.assertEqual([str(e) for e in buffer.length_is], ["*pLength"])
        length = self.param("IRulvaneEx", "nextBlockOutEx", "pLength")
        self.assertEqual(length.direction, "inout")

    def test_callee_allocated_array(self):
        groups = self.param("IGroups", "getGroups", "groups")
        self.assertEqual(groups.type.total_pointers(), 2)
        self.assertIsNone(groups.size_is[0])
        self.assertEqual(str(groups.size_is[1]), "*count")
        self.assertEqual(groups.type.final().name, "GroupInfoT")

    def test_directions_strings_and_pointer_kinds(self):
        status = self.param("IScannerMgr", "setStatus", "status")
        self.assertEqual((status.direction, status.direction_written), ("in", False))
        self.assertEqual(self.param("IChronex", "addItem", "pItem").direction, "inout")
        self.assertTrue(self.param("IScanEngine", "init", "tempFolder").string)
        self.assertEqual(self.param("IUpdaterFacade", "getUpdateState", "text").pointer_kind, "unique")
        self.assertTrue(ALL["IScanEngine"].local)

    def test_record_fields(self):
        result = ALL["EngineResultT"]
        self.assertEqual([(f.name, f.dim_values) for f in result.fields], [("code", []), ("virusName", [260])])
        self.assertTrue(ALL["StoreStatT"].fields[0].string)


class Compiler(unittest.TestCase):
    def compile_text(self, files):
        temporary = tempfile.TemporaryDirectory()
        self.addCleanup(temporary.cleanup)
        directory = temporary.name
        for name, text in files.items():
            with open(os.path.join(directory, name), "w") as f:
                f.write(text)
        return compile_file(os.path.join(directory, next(iter(files))))

    def test_lexical_forms(self):
        compilation = self.compile_text({"a.idl": (
            '[object, uuid("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}")]\n'
            "interface IA : IUnknown { HRESULT f(void); };\n"
            "const unsigned long octal = 010;\n"
            "const long mix = (0x10 | 3) * -2;\n"
            "typedef enum E { eA, eB, eC = eB + 10, eD } E;\n"
            "const E eDefault = eC;\n")})
        found = declarations(compilation)
        self.assertIn("inline constexpr E eDefault = static_cast<E>(11);", generate(compilation.root))
        self.assertEqual(found["IA"].uuid, "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE")
        self.assertEqual(found["octal"].value, 8)
        self.assertEqual(found["mix"].value, -38)
        self.assertEqual([m.value for m in found["E"].members], [0, 1, 11, 12])

    def test_errors_carry_file_and_line(self):
        with self.assertRaises(IdlErrors) as caught:
            self.compile_text({"a.idl": "\n\nconst long a = 1;\nconst long a = 2;\n"})
        error = caught.exception.errors[0]
        self.assertEqual((os.path.basename(error.location.file), error.location.line), ("a.idl", 4))
        with self.assertRaises(IdlError) as caught:
            self.compile_text({"a.idl": "interface IA : IUnknown {\n  HRESULT f(\n"})
        self.assertEqual(caught.exception.location.line, 3)

    def test_header_includes_the_imports_and_is_stable(self):
        compilation = load("Watchdog.idl")
        header = generate(compilation.root)
        for imported in ("Vault", "Scanner", "Settings"):
            self.assertIn(f'#include "Interfaces/{imported}.h"', header)
        self.assertEqual(header, generate(load("Watchdog.idl").root))
        self.assertEqual([os.path.basename(p) for p in compilation.dependencies()],
                         ["Vault.idl", "Scanner.idl", "Common.idl", "Settings.idl", "Watchdog.idl"])


if __name__ == "__main__":
    unittest.main()
