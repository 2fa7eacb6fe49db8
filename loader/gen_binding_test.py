#!/usr/bin/env python3
"""The decoration rule of gen_binding.py against the published examples, and
the table's own rows against the rule."""
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_binding  # noqa: E402

P = "void*"


class DecorationTest(unittest.TestCase):
    def test_examples(self):
        cases = [
            ("CSharp_VelkInitialize", [], "_CSharp_VelkInitialize@0"),
            ("CSharp_VelkPrepareEnvironment", [P, "int32_t", "char**"],
             "_CSharp_VelkPrepareEnvironment@12"),
            ("CSharp_SetInt64", [P, "int64_t"], "_CSharp_SetInt64@12"),
            ("CSharp_AcquireSessionTicketResponse_SWIGUpcast", [P],
             "_CSharp_AcquireSessionTicketResponse_SWIGUpcast@4"),
            ("CSharp_IVelkGameServer_SetZoneID", [P, "uint64_t"],
             "_CSharp_IVelkGameServer_SetZoneID@12"),
            ("CSharp_VelkSpaceWorkSyncProgress_total_bytes_set", [P, "uint64_t"],
             "_CSharp_VelkSpaceWorkSyncProgress_total_bytes_set@12"),
            ("CSharp_VelkDlcInfo_original_price_set", [P, "double"],
             "_CSharp_VelkDlcInfo_original_price_set@12"),
            ("CSharp_VelkVoiceCaptureSpecification_channels_set", [P, "int32_t"],
             "_CSharp_VelkVoiceCaptureSpecification_channels_set@8"),
            ("CSharp_VelkArrayVelkAssetID_push_back", [P, "uint64_t"],
             "_CSharp_VelkArrayVelkAssetID_push_back@12"),
            ("CSharp_VelkArrayZoneInfo_assign", [P, P, "uint32_t"],
             "_CSharp_VelkArrayZoneInfo_assign@12"),
            ("SWIGRegisterExceptionCallbacks_velk_api", [P] * 11,
             "_SWIGRegisterExceptionCallbacks_velk_api@44"),
            ("CSharp_new_RoomOptions__SWIG_0", ["uint64_t"],
             "_CSharp_new_RoomOptions__SWIG_0@8"),
        ]
        for plain, args, decorated in cases:
            self.assertEqual(gen_binding.decorated_name(plain, args), decorated)

    def test_table_rows_agree_with_their_arguments(self):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                            "binding_table.json")
        with open(path) as f:
            rows = json.load(f)["exports"]
        # check_rows exits on a row whose byte count its arguments contradict.
        by_name = gen_binding.check_rows(rows)
        self.assertEqual(len(by_name), len(rows))
        arrays = {r["name"] for r in rows if r["name"].startswith("CSharp_delete_VelkArray")}
        self.assertEqual(len(arrays), 43)


class ClassRowsTest(unittest.TestCase):
    """The exports that the class rows and event ids give, by their
    published decorated names."""

    @classmethod
    def setUpClass(cls):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                            "binding_table.json")
        with open(path) as f:
            table = json.load(f)
        rows = gen_binding.merged_rows(table["exports"], table["classes"],
                                       table["interfaces"])
        by_name = gen_binding.check_rows(rows)
        cls.manifest = {d for _, d, _ in gen_binding.manifest_rows(rows, by_name)}
        cls.by_name = by_name

    def test_published_names(self):
        for decorated in [
                "_CSharp_new_VelkSpaceWorkFilter__SWIG_0@0",
                "_CSharp_new_VelkSpaceWorkFilter__SWIG_1@4",
                "_CSharp_delete_VelkSpaceWorkFilter@4",
                "_CSharp_VelkSpaceWorkFilter_type_set@8",
                "_CSharp_VelkSpaceWorkSyncProgress_total_bytes_set@12",
                "_CSharp_VelkDlcInfo_original_price_set@12",
                "_CSharp_VelkAssetInfo_asset_id_set@12",
                "_CSharp_VelkPlatformNotifyEventJoinGameByRoom_zone_id_set@12",
                "_CSharp_ZoneInfo_zone_id_set@12",
                "_CSharp_GameServerPlayerInfo_member_score_set@12",
                "_CSharp_VelkFriendInfo_friend_velk_id_set@8",
                "_CSharp_AsyncRemoveSpaceWorkResult_SWIGUpcast@4",
                "_CSharp_new_VelkFinalize__SWIG_0@0",
                "_CSharp_VelkFinalize@0",
                "_CSharp_new_VelkKeyValue@0",
                "_CSharp_new_RoomOptions__SWIG_0@8",
                "_CSharp_new_RoomOptions__SWIG_1@4",
                "_CSharp_new_SpaceWorkID__SWIG_2@4",
                "_CSharp_SpaceWorkID_set_id@12",
                "_CSharp_VelkCrashBuffer_SetData__SWIG_0@16",
                "_CSharp_VelkCrashBuffer_SetData__SWIG_1@12",
                "_CSharp_GameServerInfo_Reset@4",
                "_CSharp_kVelkMaxGameDefinePlayingStateValue_get@0",
                "_CSharp_new_VelkEventkVelkEventAssetsMergeToFinished__SWIG_0@0",
                "_CSharp_new_VelkEventkVelkEventAssetsMergeToFinished__SWIG_1@4",
                "_CSharp_delete_VelkEventkVelkEventAssetsMergeToFinished@4",
                "_CSharp_VelkEventkVelkEventAssetsMergeToFinished_get_event_id@4",
                "_CSharp_VelkEventkVelkEventAssetsMergeToFinished_SWIGUpcast@4",
                "_CSharp_AsyncReadFileResult_data_size_get@4"]:
            self.assertIn(decorated, self.manifest)

    def test_absent_names(self):
        # A class with one constructor has no numbered ones; the shared
        # upcast body is no export of its own.
        for decorated in ["_CSharp_new_VelkKeyValue__SWIG_0@0",
                          "_CSharp_new_VelkSessionTicket__SWIG_1@4",
                          "_CSharp_new_SpaceWorkID__SWIG_3@4"]:
            self.assertNotIn(decorated, self.manifest)
        self.assertFalse(any("Shared" in d for d in self.manifest))

    def test_every_upcast_is_one_body(self):
        targets = {gen_binding.resolve(self.by_name, r)["name"]
                   for n, r in self.by_name.items() if n.endswith("_SWIGUpcast")}
        self.assertEqual(targets, {gen_binding.SHARED_UPCAST})
        upcasts = [n for n in self.by_name if n.startswith("CSharp_VelkEventk")
                   and n.endswith("_SWIGUpcast")]
        self.assertEqual(len(upcasts), 161)


class InterfaceRowsTest(unittest.TestCase):
    """The interface rows against the public headers and the published
    export names of their methods."""

    @classmethod
    def setUpClass(cls):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "binding_table.json")) as f:
            table = json.load(f)
        cls.interfaces = table["interfaces"]
        cls.slot_interfaces = table["slot_interfaces"]
        cls.root = os.path.join(here, "..")
        cls.headers = os.path.join(here, "..", "sdk", "public")
        rows = gen_binding.merged_rows(table["exports"], table["classes"],
                                       table["interfaces"])
        by_name = gen_binding.check_rows(rows)
        cls.manifest = {d for _, d, _ in gen_binding.manifest_rows(rows, by_name)}

    def header_text(self, iface):
        with open(os.path.join(self.headers, iface["header"])) as f:
            return f.read()

    def header_operations(self, iface):
        text = self.header_text(iface)
        m = re.search(r"class %s\b[^{;]*\{(.*?)\n\};" % iface["name"], text, re.S)
        self.assertIsNotNone(m, iface["name"])
        body = re.sub(r"//[^\n]*", "", m.group(1))
        return [n for n in re.findall(r"virtual\s+[^;]*?\b(~?\w+)\s*\(", body)
                if not n.startswith("~") and n != iface["name"]]

    def test_operations_in_header_order(self):
        for iface in self.interfaces:
            own = [op["op"] for op in iface["ops"]]
            header = self.header_operations(iface)
            if iface["base"] == "IVelkComponent":
                self.assertRegex(self.header_text(iface),
                                 r"class %s : public IVelkComponent" % iface["name"])
            self.assertEqual(own, header, iface["name"])

    def declared_slots(self, name, text):
        """The virtual operations of a class in declaration order, its
        virtual destructor as "~"."""
        m = re.search(r"class %s\b[^{;]*\{(.*?)\n\};" % name, text, re.S)
        self.assertIsNotNone(m, name)
        body = re.sub(r"//[^\n]*", "", m.group(1))
        return ["~" if n.lstrip("~") == name else n
                for n in re.findall(r"virtual\s+[^;]*?(~?\b\w+)\s*\(", body)]

    def test_destructors_where_declared(self):
        for iface in self.interfaces:
            declared = self.declared_slots(iface["name"], self.header_text(iface))
            self.assertEqual(declared.index("~") if "~" in declared else None,
                             iface.get("destructor"), iface["name"])
        for iface in self.slot_interfaces:
            with open(os.path.join(self.root, iface["path"])) as f:
                declared = self.declared_slots(iface["name"], f.read())
            own = list(iface["ops"])
            own.insert(iface["destructor"], "~")
            self.assertEqual(declared, own, iface["name"])

    def test_operations_without_export(self):
        unexported = {(i["name"], op["op"]) for i in self.interfaces for op in i["ops"]
                      if op.get("export", True) is False}
        for pair in [("IVelkUtils", "RegisterCrashCallback"),
                     ("IVelkUtils", "UnregisterCrashCallback"),
                     ("IVelkGame", "GetTimeCountSinceGameActivated")]:
            self.assertIn(pair, unexported)
        for decorated in ["_CSharp_IVelkUtils_RegisterCrashCallback@8",
                          "_CSharp_IVelkUtils_UnregisterCrashCallback@4",
                          "_CSharp_IVelkGame_GetTimeCountSinceGameActivated@4"]:
            self.assertNotIn(decorated, self.manifest)

    def test_unknown_kinds_stop_the_generator(self):
        with self.assertRaises(SystemExit):
            gen_binding.parse_arg("string=")
        with self.assertRaises(SystemExit):
            gen_binding.ret_kind("result")

    def test_defaults_give_one_export_each(self):
        op = {"op": "X", "args": ["str", "u32", "u32=0", "str="], "ret": "res"}
        self.assertEqual(gen_binding.export_variants(op),
                         [("__SWIG_0", 4), ("__SWIG_1", 3), ("__SWIG_2", 2)])
        self.assertEqual(gen_binding.export_variants({"op": "Y", "args": ["str"]}),
                         [("", 1)])

    def test_build_lists_every_part_of_the_method_cases(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "CMakeLists.txt")) as f:
            m = re.search(r"foreach\(part RANGE (\d+)\)", f.read())
        self.assertIsNotNone(m)
        self.assertEqual(int(m.group(1)) + 1, gen_binding.METHOD_CASE_CHUNKS)

    def test_published_method_names(self):
        for decorated in [
                "_CSharp_IVelkGameServer_SetZoneID@12",
                "_CSharp_IVelkPlayerAchievement_AsyncTriggerAchievementProgress__SWIG_0@20",
                "_CSharp_IVelkPlayerAchievement_AsyncTriggerAchievementProgress__SWIG_2@12",
                "_CSharp_IVelkAssets_SerializeAssetsToBuffer__SWIG_0@8",
                "_CSharp_IVelkAssets_SerializeAssetsToBuffer__SWIG_1@12",
                "_CSharp_IVelkAssets_AsyncExchangeAssetsTo@24",
                "_CSharp_IVelkBrowserHelper_AsyncCreateBrowser__SWIG_0@28",
                "_CSharp_IVelkBrowserHelper_AsyncCreateBrowser__SWIG_2@20",
                "_CSharp_IVelkDlcHelper_IsDlcInstalled__SWIG_1@8",
                "_CSharp_IVelkGameServerHelper_AsyncCreateGameServer__SWIG_3@4",
                "_CSharp_IVelkGameServerHelper_AsyncGetGameServerList@24",
                "_CSharp_IVelkUtils_AsyncGetImageData@20",
                "_CSharp_IVelkUtils_GetErrorString@12",
                "_CSharp_IVelkUtils_DirtyWordsFilter@16",
                "_CSharp_IVelkGroupChatHelper_OpenGroupChat__SWIG_0@12",
                "_CSharp_IVelkGroupChatHelper_OpenGroupChat__SWIG_1@8",
                "_CSharp_IVelkZoneServerHelper_OpenZoneServer@12",
                "_CSharp_IVelkFactory_VelkIMETextInputHelper@4",
                "_CSharp_IVelkFactory_VelkGroupChatHelper@4",
                "_CSharp_IVelkGameServer_SWIGUpcast@4",
                "_CSharp_delete_IVelkFactory@4",
                "_CSharp_delete_IVelkGameServer@4",
                "_CSharp_new_PlayerAchievementStored__SWIG_0@0",
                "_CSharp_PlayerAchievementStored_achievement_name_set@8",
                "_CSharp_GlobalAchievementReceived_count_get@4"]:
            self.assertIn(decorated, self.manifest)
        factory = [d for d in self.manifest if d.startswith("_CSharp_IVelkFactory_")]
        self.assertEqual(len(factory), 29)


    def test_published_helper_method_names(self):
        for decorated in [
                "_CSharp_IVelkLeaderboardHelper_AsyncCreateLeaderboard@24",
                "_CSharp_IVelkZoneHelper_AsyncGetRoomListInZone@32",
                "_CSharp_IVelkUserSpaceHelper_AsyncQuerySpaceWorks__SWIG_0@28",
                "_CSharp_IVelkUserSpaceHelper_AsyncQuerySpaceWorks__SWIG_3@16",
                "_CSharp_IVelkUserSpaceHelper_AsyncGetMySubscribedWorks__SWIG_2@16",
                "_CSharp_IVelkPlayerStats_SetStatValue__SWIG_0@12",
                "_CSharp_IVelkPlayerStats_SetStatValue__SWIG_1@16",
                "_CSharp_IVelkGlobalStats_GetGlobalStatValueHistory__SWIG_1@20",
                "_CSharp_IVelkNetwork_SendData__SWIG_0@24",
                "_CSharp_IVelkNetwork_SendData__SWIG_1@20",
                "_CSharp_IVelkNetwork_IsDataReady__SWIG_1@12",
                "_CSharp_IVelkRoom_SendDataToMember__SWIG_1@16",
                "_CSharp_IVelkRoomHelper_OpenRoom@24",
                "_CSharp_IVelkRoomHelper_set_current_zone_id@12",
                "_CSharp_IVelkStorageHelper_OpenFile__SWIG_1@8",
                "_CSharp_IVelkStorageHelper_OpenStreamFile__SWIG_0@16",
                "_CSharp_IVelkFile_Read__SWIG_0@16",
                "_CSharp_IVelkSpaceWork_SetShareLevel__SWIG_1@4",
                "_CSharp_IVelkStreamFile_GetSize@4",
                "_CSharp_delete_IVelkLeaderboardHelper@4",
                "_CSharp_IVelkSpaceWork_SWIGUpcast@4",
                "_CSharp_new_LeaderboardEntry__SWIG_1@4",
                "_CSharp_LeaderboardData_score_set@12",
                "_CSharp_NumberOfPlayerReceived_online_number_get@4",
                "_CSharp_GlobalStatsRequestReceived_SWIGUpcast@4"]:
            self.assertIn(decorated, self.manifest)
        # The room's by-value name overload has no export of its own.
        self.assertNotIn("_CSharp_IVelkRoom_GetMemberNameByIndex@8", self.manifest)

    def test_floating_window_voice_and_ime_names(self):
        for decorated in [
                "_CSharp_IVelkFloatingWindow_AsyncShowVelkFloatingWindow@12",
                "_CSharp_IVelkFloatingWindow_SetNotifyWindowPosition@12",
                "_CSharp_IVelkFloatingWindow_AsyncShowStoreWindow@20",
                "_CSharp_IVelkFloatingWindow_IsFloatingWindowAvailable@4",
                "_CSharp_IVelkFloatingWindow_SetNotifyWindowEnable@12",
                "_CSharp_IVelkVoiceHelper_AsyncCreateVoiceChannel@20",
                "_CSharp_IVelkVoiceHelper_OpenVoiceChannel@16",
                "_CSharp_IVelkVoiceHelper_SetupVoiceCapture__SWIG_0@12",
                "_CSharp_IVelkVoiceHelper_SetupVoiceCapture__SWIG_1@8",
                "_CSharp_IVelkVoiceHelper_StartVoiceCapturing__SWIG_0@12",
                "_CSharp_IVelkVoiceHelper_StartVoiceCapturing__SWIG_1@8",
                "_CSharp_IVelkVoiceHelper_StartVoiceCapturing__SWIG_2@4",
                "_CSharp_IVelkVoiceHelper_GetCapturedVoiceData@16",
                "_CSharp_IVelkVoiceHelper_DecodeVoice@24",
                "_CSharp_IVelkVoiceChannel_GetVoiceChannelName@4",
                "_CSharp_IVelkVoiceChannel_GetSpeakingUsers@12",
                "_CSharp_IVelkVoiceChannel_SWIGUpcast@4",
                "_CSharp_delete_IVelkVoiceHelper@4",
                "_CSharp_delete_IVelkVoiceChannel@4",
                "_CSharp_IVelkIMEHelper_EnableIMEHelperTextInputWindow@12",
                "_CSharp_IVelkIMEHelper_UpdateIMEHelperTextInputWindowPosition@8"]:
            self.assertIn(decorated, self.manifest)
        voice = [d for d in self.manifest if d.startswith("_CSharp_IVelkVoiceChannel_")]
        # Fifteen operations and the upcast.
        self.assertEqual(len(voice), 16)


    def test_raw_buffers_are_refused_only_with_bytes(self):
        iface = {"name": "IVelkFile", "ops": []}
        op = {"op": "Write", "args": ["raw", "u32", "result=null"], "ret": "u32"}
        row = gen_binding.method_row(iface, op, "__SWIG_0", 3)
        self.assertIn([2, "void const * jarg2 is null!", 3], row["checks"])
        text = gen_binding.emit_exports([dict(row, bytes=16)], {})
        self.assertIn("if (jarg2 == nullptr && jarg3 != 0) {", text)
        # A refusal still leaves 2 in the result cell.
        self.assertIn("*jarg4 = velk::kErrorInvalidParam;", text)

    def test_a_const_operation_names_its_const_object(self):
        iface = {"name": "IVelkRoomHelper", "ops": []}
        op = {"op": "get_current_zone_id", "args": [], "ret": "id_u64:VelkID",
              "const": True}
        row = gen_binding.method_row(iface, op, "", 0)
        self.assertEqual(row["checks"],
                         [[1, "velk::IVelkRoomHelper const * jarg1 is null!"]])
        self.assertEqual(row["args"], ["const velk::IVelkRoomHelper*"])
        self.assertEqual(row["ret"], "uint64_t")


class CSharpDeclarationsTest(unittest.TestCase):
    """The C# file a managed game compiles in declares every export of the
    manifest once, under its plain name, and every event id."""

    @classmethod
    def setUpClass(cls):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "binding_table.json")) as f:
            table = json.load(f)
        rows = gen_binding.merged_rows(table["exports"], table["classes"],
                                       table["interfaces"])
        by_name = gen_binding.check_rows(rows)
        cls.manifest = gen_binding.manifest_rows(rows, by_name)
        cls.events = gen_binding.event_ids(rows)
        cls.text = gen_binding.emit_csharp(rows, by_name, cls.manifest)

    def test_every_export_is_declared_once(self):
        entry = re.findall(r'EntryPoint = "(\w+)"', self.text)
        self.assertEqual(sorted(entry), sorted(p for p, _, _ in self.manifest))
        self.assertEqual(len(entry), len(set(entry)))

    def test_declarations_by_kind(self):
        cases = [
            ("public static extern int CSharp_IVelkVoiceHelper_DecodeVoice("
             "IntPtr a1, IntPtr a2, uint a3, IntPtr a4, uint a5, IntPtr a6);"),
            ("public static extern int CSharp_IVelkFloatingWindow_AsyncShowStoreWindow("
             "IntPtr a1, ulong a2, IntPtr a3, [MarshalAs(UnmanagedType.LPStr)] string a4);"),
            ("public static extern int CSharp_IVelkVoiceHelper_SetupVoiceCapture__SWIG_0("
             "IntPtr a1, IntPtr a2, VelkCaptureVoiceCallback a3);"),
            ("public static extern void CSharp_CSharpVelkRegisterEvent("
             "int a1, VelkEventCallback a2);"),
            "public static extern IntPtr CSharp_IVelkVoiceChannel_GetVoiceChannelName(IntPtr a1);",
            "public static extern IntPtr CSharp_IVelkVoiceChannel_SWIGUpcast(IntPtr a1);",
            "public static extern double CSharp_VelkDlcInfo_original_price_get(IntPtr a1);",
        ]
        for line in cases:
            self.assertIn(line, self.text)

    def test_every_event_id(self):
        self.assertGreater(len(self.events), 100)
        for enum, value in self.events:
            self.assertIn("public const int %s = %d;" % (enum, value), self.text)
        self.assertIn("public const int kVelkEventShowFloatingWindow = 14000;", self.text)

    def test_an_unknown_type_stops_the_generator(self):
        with self.assertRaises(SystemExit):
            gen_binding.cs_type("velk::Unheard", False)


if __name__ == "__main__":
    unittest.main()
