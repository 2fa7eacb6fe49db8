#!/usr/bin/env python3
"""The decoration rule of gen_binding.py against the published examples, and
the table's own rows against the rule."""
import json
import os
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


if __name__ == "__main__":
    unittest.main()
