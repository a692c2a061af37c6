#!/usr/bin/env python3
"""The fleet report from hand-made facts: both fact forms read alike, an
incomplete host is named with why and still compared, and a fact that is not
one is an unreported host, never a failed report."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "deploy", "ansible", "filter_plugins"))
import fleet_report  # noqa: E402

FIELDS = ["loaded", "version", "srcversion", "license", "in_tree", "signed"]
CLEAN = {"exit": 0, "complete": True, "failed": {}, "errors": 0, "first_errors": [], "ran_out": False,
         "timeout": 900, "not_started": {}, "unread": {}}


def compact(modules, **status):
    return {"status": dict(CLEAN, **status), "fields": FIELDS, "modules": modules}


def full(instances, **status):
    return {"status": dict(CLEAN, **status), "VEXOSG_LinuxKernelModule": instances}


def instance(name, state=2, version="", srcversion="", license="GPL", intree=True):
    return {"Name": name, "SoftwareElementState": state, "Version": version, "SrcVersion": srcversion,
            "License": license, "UnknownFields": ["intree", "signer"] if intree else [],
            "UnknownFieldValues": ["Y", "Debian"] if intree else []}


def report(facts):
    hostvars = {host: {"ansible_local": {"kernel_modules": fact}} for host, fact in facts.items()}
    result = fleet_report.fleet_report(hostvars, list(facts))
    return result, {row["module"]: row for row in result["modules"]}


class FleetReport(unittest.TestCase):
    def test_compact_and_full_facts_read_alike(self):
        _, rows = report({
            "a": compact({"nf_nat": [1, "", "ABC", "GPL", 1, 1], "vfat": [0, "", "", "GPL", 1, 1]}),
            "b": full([instance("nf-nat", 3, srcversion="ABC"), instance("vfat"),
                       instance("system bios", version="1.16")]),
        })
        self.assertEqual(["nf_nat", "vfat"], sorted(rows))
        for name in rows:
            self.assertFalse(rows[name]["differs"], rows[name])
        self.assertEqual(["a", "b"], rows["nf_nat"]["loaded_on"])

    def test_each_compared_field_makes_a_difference(self):
        cases = [
            ("loaded on one host of two", [1, "", "", "GPL", 1, 1], [0, "", "", "GPL", 1, 1], "loaded_on"),
            ("another version", [0, "1", "", "GPL", 1, 1], [0, "2", "", "GPL", 1, 1], "versions"),
            ("the same version rebuilt", [0, "1", "AAA", "GPL", 1, 1], [0, "1", "BBB", "GPL", 1, 1], "srcversions"),
            ("another licence", [0, "", "", "GPL", 1, 1], [0, "", "", "Proprietary", 1, 1], "licenses"),
            ("out of tree on one host", [0, "", "", "GPL", 1, 1], [0, "", "", "GPL", 0, 0], "in_trees"),
            ("unsigned on one host", [0, "", "", "GPL", 1, 1], [0, "", "", "GPL", 1, 0], "signeds"),
            ("unread on one host: unknown, not no", [0, "", "", "GPL", 0, 0], [0, "", "", "", None, None], "in_trees"),
        ]
        shown = {"loaded_on": "loaded on a;", "versions": "versions '1' on a; '2' on b",
                 "srcversions": "srcversions 'AAA' on a; 'BBB' on b", "licenses": "licences 'GPL' on a;",
                 "in_trees": "in tree 'no' on ", "signeds": "signed 'no' on b; 'yes' on a"}
        for why, on_a, on_b, key in cases:
            result, rows = report({"a": compact({"m": on_a}), "b": compact({"m": on_b})})
            self.assertTrue(rows["m"]["differs"], why)
            if key != "loaded_on":
                self.assertEqual(2, len(rows["m"][key]), why)
            line = fleet_report.fleet_report_lines(result)[0]
            self.assertTrue(line.startswith("DIFFERS m: "), (why, line))
            self.assertIn(shown[key], line, why)

    def test_unknown_is_kept_apart_from_no_in_both_fact_forms(self):
        _, rows = report({
            "a": compact({"m": [1, "", "", "", None, None]}),
            "b": full([instance("m", 3, license="", intree=False)]),
            "old": {"status": CLEAN, "fields": FIELDS[:5], "modules": {"m": [1, "", "", "", 0]}},
        })
        self.assertEqual({"unknown": ["a", "b"], "no": ["old"]}, rows["m"]["in_trees"])
        self.assertEqual("unknown", rows["m"]["signed"], "a fact of an older release has no signed field")

    def test_a_field_the_same_everywhere_is_one_value_without_hosts(self):
        _, rows = report({"a": compact({"m": [1, "1.0", "AAA", "GPL", 1, 1]}),
                          "b": compact({"m": [0, "1.0", "AAA", "GPL", 1, 1]})})
        row = rows["m"]
        self.assertEqual(("1.0", "AAA", "GPL", "yes"), (row["version"], row["srcversion"], row["license"],
                                                        row["in_tree"]))
        self.assertFalse({"versions", "srcversions", "licenses", "in_trees"} & set(row), row)
        self.assertEqual((["a", "b"], ["a"]), (row["present_on"], row["loaded_on"]))

    def test_an_incomplete_host_is_named_and_compared(self):
        result, rows = report({
            "a": compact({"ena": [1, "", "", "GPL", 1, 1]}),
            "b": compact({"ena": [0, "", "", "GPL", 1, 1]}, exit=1, complete=False, errors=2,
                         first_errors=["cannot read /etc/modules.conf: Is a directory", "x"],
                         failed={"VEXOSG_LinuxModulesConfigurationSetting": "file could not be read"}),
        })
        self.assertEqual(["b"], sorted(result["incomplete"]))
        reason = result["incomplete"]["b"]
        self.assertIn("class VEXOSG_LinuxModulesConfigurationSetting failed: file could not be read", reason)
        self.assertIn("2 errors reported: cannot read /etc/modules.conf: Is a directory; x", reason)
        self.assertEqual(["a", "b"], rows["ena"]["present_on"])
        self.assertTrue(rows["ena"]["differs"])
        self.assertIn("b: incomplete: " + reason, fleet_report.fleet_report_lines(result))

    def test_a_host_whose_module_class_failed_counts_for_no_difference(self):
        result, rows = report({
            "a": compact({"ena": [1, "", "", "GPL", 1, 1]}),
            "b": compact({}, exit=1, complete=False, failed={"VEXOSG_LinuxKernelModule": "file could not be read"}),
        })
        self.assertFalse(rows["ena"]["differs"], rows["ena"])
        self.assertIn("class VEXOSG_LinuxKernelModule failed", result["incomplete"]["b"])

    def test_other_reasons_for_an_incomplete_run(self):
        cases = [
            ("the time limit", {"ran_out": True, "timeout": 60}, "the time limit of 60 s ran out"),
            ("a command", {"not_started": {"modinfo": "No such file"}}, "modinfo could not be started: No such file"),
            ("an identity file", {"unread": {"/etc/hostname": "a FIFO"}}, "/etc/hostname could not be read: a FIFO"),
            ("no detail", {}, "exit status 1"),
        ]
        for why, status, reason in cases:
            result, _ = report({"a": compact({}, exit=1, complete=False, **status)})
            self.assertEqual(reason, result["incomplete"]["a"], why)

    def test_what_is_no_kernel_module_fact_is_unreported(self):
        result, rows = report({
            "failed": "Failure executing fact script (kernel_modules.fact), rc: 2, err: usage",
            "other": {"something": "else"},
            "odd": {"status": CLEAN, "fields": FIELDS, "modules": {"short": [1], "m": [1, ["x"], {}, None, 1, 1]}},
            "plain": {"VEXOSG_LinuxKernelModule": [instance("m", 3), "not an instance"]},
        })
        self.assertEqual(["failed", "other"], result["unreported"])
        self.assertEqual({}, result["incomplete"], "a fact without status is taken as complete")
        self.assertEqual(["m"], sorted(rows))
        self.assertEqual(["odd", "plain"], rows["m"]["loaded_on"])

    def test_long_host_lists_are_counted(self):
        facts = {"h%02d" % n: compact({"m": [1, "", "", "GPL", 1, 1]}) for n in range(7)}
        facts["odd"] = compact({"m": [0, "9", "", "GPL", 1, 1]})
        facts["absent"] = compact({})
        result, _ = report(facts)
        self.assertEqual(["DIFFERS m: loaded on 7 hosts (present on 8 hosts); versions '' on 7 hosts; '9' on odd"],
                         fleet_report.fleet_report_lines(result))


if __name__ == "__main__":
    unittest.main()
