#!/usr/bin/env python3
"""The fleet report from hand-made facts: modules compared between hosts of
one kernel release only, differences of build first, loaded-on-some in one
line a release; both fact forms read alike; an incomplete host is named with
why and still compared; a fact that is not one is an unreported host, never a
failed report; a host outside the play is not named."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "deploy", "ansible", "filter_plugins"))
import fleet_report  # noqa: E402

FIELDS = ["loaded", "version", "srcversion", "license", "in_tree", "signed"]
CLEAN = {"exit": 0, "complete": True, "failed": {}, "errors": 0, "first_errors": [], "ran_out": False,
         "timeout": 900, "not_started": {}, "unread": {}, "time": 1767225600}
RELEASE = "6.1.0-59-cloud-amd64"


def compact(modules, release=RELEASE, **status):
    return {"status": dict(CLEAN, **status), "collected": CLEAN["time"], "kernel_release": release,
            "fields": FIELDS, "modules": modules}


def full(instances, release=RELEASE, **status):
    return {"status": dict(CLEAN, **status), "kernel_release": release, "VEXOSG_LinuxKernelModule": instances}


def instance(name, state=2, version="", srcversion="", license="GPL", intree=True):
    return {"Name": name, "SoftwareElementState": state, "Version": version, "SrcVersion": srcversion,
            "License": license, "UnknownFields": ["intree", "signer"] if intree else [],
            "UnknownFieldValues": ["Y", "Debian"] if intree else []}


def report(facts, play=None):
    hostvars = {host: {"ansible_local": {"kernel_modules": fact}} for host, fact in facts.items()}
    result = fleet_report.fleet_report(hostvars, list(facts) if play is None else play)
    return result, {(row["release"], row["module"]): row for row in result["modules"]}


def lines(result):
    return fleet_report.fleet_report_lines(result)


class FleetReport(unittest.TestCase):
    def test_tainted_hosts_lead_with_why_and_by_which_loaded_modules(self):
        fields = FIELDS + ["taint"]
        reasons = ["P (proprietary module loaded)", "O (externally-built module loaded)", "E (unsigned module loaded)"]

        def fact(kernel_taint, modules):
            return dict(compact(modules), fields=fields, kernel_taint=kernel_taint)

        result, _ = report({
            "a": fact({"mask": 12289, "flags": "POE", "reasons": reasons},
                      {"nvidia": [1, "535", "", "NVIDIA", 0, 0, "POE"], "nfs": [1, "", "", "GPL", 1, 1, ""],
                       "drbd": [0, "9", "", "GPL", 0, 0, ""]}),
            "b": fact({"mask": 0, "flags": "", "reasons": []}, {"nfs": [1, "", "", "GPL", 1, 1, ""]}),
            "c": fact(None, {"nfs": [1, "", "", "GPL", 1, 1, None]}),
            "d": fact(None, {"drbd": [1, "9", "", "GPL", 0, 0, "OE"]}),
        })
        self.assertEqual(["a", "d"], sorted(result["tainted"]))
        lines = fleet_report.fleet_report_lines(result)
        self.assertEqual(["TAINTED a: kernel tainted: " + ", ".join(reasons) + "; by nvidia (POE)",
                          "TAINTED d: kernel taint not read; by drbd (OE)"], lines[:2])
        self.assertFalse(any(line.startswith("TAINTED") for line in lines[2:]), lines)

    def test_compact_and_full_facts_read_alike(self):
        _, rows = report({
            "a": compact({"nf_nat": [1, "", "ABC", "GPL", 1, 1], "vfat": [0, "", "", "GPL", 1, 1]}),
            "b": full([instance("nf-nat", 3, srcversion="ABC"), instance("vfat"),
                       instance("system bios", version="1.16")]),
        })
        self.assertEqual([(RELEASE, "nf_nat"), (RELEASE, "vfat")], sorted(rows))
        for row in rows.values():
            self.assertFalse(row["differs"], row)
        self.assertEqual(["a", "b"], rows[RELEASE, "nf_nat"]["loaded_on"])

    def test_each_compared_field_differs_within_a_release(self):
        cases = [
            ("another version", [0, "1", "", "GPL", 1, 1], [0, "2", "", "GPL", 1, 1],
             "versions '1' on a; '2' on b"),
            ("the same version rebuilt", [0, "1", "AAA", "GPL", 1, 1], [0, "1", "BBB", "GPL", 1, 1],
             "srcversions 'AAA' on a; 'BBB' on b"),
            ("another licence", [0, "", "", "GPL", 1, 1], [0, "", "", "Proprietary", 1, 1],
             "licences 'GPL' on a; 'Proprietary' on b"),
            ("out of tree on one host", [0, "", "", "GPL", 1, 1], [0, "", "", "GPL", 0, 1],
             "in tree 'no' on b; 'yes' on a"),
            ("unsigned on one host", [0, "", "", "GPL", 1, 1], [0, "", "", "GPL", 1, 0],
             "signed 'no' on b; 'yes' on a"),
            ("unread on one host: unknown, not no", [0, "", "", "GPL", 0, 0], [0, "", "", "GPL", None, None],
             "in tree 'no' on a; 'unknown' on b; signed 'no' on a; 'unknown' on b"),
        ]
        for why, on_a, on_b, shown in cases:
            result, rows = report({"a": compact({"m": on_a}), "b": compact({"m": on_b})})
            self.assertTrue(rows[RELEASE, "m"]["differs"], why)
            self.assertEqual("DIFFERS m (%s): %s; loaded on no host" % (RELEASE, shown), lines(result)[0], why)

    def test_modules_of_two_releases_are_never_compared(self):
        # Another tree and another loaded set under each release: nothing differs.
        result, rows = report({
            "c1": compact({"ena": [1, "", "", "GPL", 1, 1], "nfs": [0, "", "A", "GPL", 1, 1]}),
            "c2": compact({"ena": [1, "", "", "GPL", 1, 1], "nfs": [0, "", "A", "GPL", 1, 1]}),
            "f1": compact({"nfs": [1, "", "B", "GPL", 1, 1], "e1000": [1, "7.3", "", "GPL", 1, 1]},
                          release="6.1.0-59-amd64"),
        })
        self.assertFalse(any(row["differs"] for row in rows.values()), rows)
        self.assertEqual({RELEASE: ["c1", "c2"], "6.1.0-59-amd64": ["f1"]},
                         {release: summary["hosts"] for release, summary in result["releases"].items()})
        self.assertEqual(["6.1.0-59-amd64, 1 host: 2 modules the same on every host",
                          RELEASE + ", 2 hosts: 2 modules the same on every host"], lines(result))

    def test_loaded_on_some_hosts_is_one_line_a_release_grouped_by_hosts(self):
        facts = {"h%d" % n: compact({"ena": [1, "", "", "GPL", 1, 1], "btrfs": [0, "", "", "GPL", 1, 1],
                                     "xfs": [0, "", "", "GPL", 1, 1], "loop": [0, "", "", "GPL", 1, 1]})
                 for n in range(1, 5)}
        facts["h1"]["modules"]["btrfs"][0] = facts["h1"]["modules"]["xfs"][0] = 1
        facts["h4"]["modules"]["ena"][0] = 0
        facts["h3"]["modules"]["dkms_thing"] = [1, "1.0", "", "GPL", 0, 0]
        result, rows = report(facts)
        self.assertFalse(any(row["differs"] for row in rows.values()))
        self.assertEqual({"btrfs": ["h1"], "xfs": ["h1"], "ena": ["h1", "h2", "h3"], "dkms_thing": ["h3"]},
                         result["releases"][RELEASE]["loaded_on_some"])
        self.assertEqual([RELEASE + ", 4 hosts: loaded on some only: btrfs, xfs on h1; ena not on h4; "
                          "dkms_thing on h3; present on some only: dkms_thing on h3; 1 module the same on every host"],
                         lines(result))

    def test_differences_of_build_lead(self):
        result, _ = report({
            "a": compact({"aaa": [1, "", "", "GPL", 1, 1], "zzz": [1, "1", "", "GPL", 1, 1]}),
            "b": compact({"aaa": [1, "", "", "MIT", 1, 1], "zzz": [1, "2", "", "GPL", 1, 1]}),
            "c": compact({"bbb": [1, "", "X", "GPL", 1, 1]}, release="other"),
            "d": compact({"bbb": [1, "", "Y", "GPL", 1, 1]}, release="other"),
        })
        self.assertEqual(["DIFFERS zzz (%s)" % RELEASE, "DIFFERS bbb (other)", "DIFFERS aaa (%s)" % RELEASE],
                         [line.split(":")[0] for line in lines(result)[:3]])

    def test_unknown_is_kept_apart_from_no_in_both_fact_forms(self):
        _, rows = report({
            "a": compact({"m": [1, "", "", "", None, None]}),
            "b": full([instance("m", 3, license="", intree=False)]),
            "old": {"status": CLEAN, "kernel_release": RELEASE, "fields": FIELDS[:5],
                    "modules": {"m": [1, "", "", "", 0]}},
        })
        self.assertEqual({"unknown": ["a", "b"], "no": ["old"]}, rows[RELEASE, "m"]["in_trees"])
        self.assertEqual("unknown", rows[RELEASE, "m"]["signed"], "a fact without the signed field")

    def test_a_field_the_same_everywhere_is_one_value_without_hosts(self):
        _, rows = report({"a": compact({"m": [1, "1.0", "AAA", "GPL", 1, 1]}),
                          "b": compact({"m": [0, "1.0", "AAA", "GPL", 1, 1]})})
        row = rows[RELEASE, "m"]
        self.assertEqual(("1.0", "AAA", "GPL", "yes"), (row["version"], row["srcversion"], row["license"],
                                                        row["in_tree"]))
        self.assertFalse({"versions", "srcversions", "licenses", "in_trees"} & set(row), row)
        self.assertEqual((["a", "b"], ["a"]), (row["present_on"], row["loaded_on"]))

    def test_an_incomplete_host_is_named_and_compared(self):
        result, rows = report({
            "a": compact({"ena": [1, "1", "", "GPL", 1, 1]}),
            "b": compact({"ena": [0, "2", "", "GPL", 1, 1]}, exit=1, complete=False, errors=2,
                         first_errors=["cannot read /etc/modules.conf: Is a directory", "x"],
                         failed={"VEXOSG_LinuxModulesConfigurationSetting": "file could not be read"}),
        })
        self.assertEqual(["b"], sorted(result["incomplete"]))
        reason = result["incomplete"]["b"]
        self.assertIn("class VEXOSG_LinuxModulesConfigurationSetting failed: file could not be read", reason)
        self.assertIn("2 errors reported: cannot read /etc/modules.conf: Is a directory; x", reason)
        self.assertEqual(["a", "b"], rows[RELEASE, "ena"]["present_on"])
        self.assertTrue(rows[RELEASE, "ena"]["differs"])
        self.assertIn("b: incomplete: " + reason, lines(result))

    def test_a_failed_module_class_compares_the_modules_it_kept_and_says_how_old(self):
        kept = compact({"ena": [1, "", "", "GPL", 1, 1]}, exit=1, complete=False, time=CLEAN["time"] + 7200,
                       failed={"VEXOSG_LinuxKernelModule": "file not found"})
        none = compact({}, exit=1, complete=False, failed={"VEXOSG_LinuxKernelModule": "file not found"})
        none["collected"] = None
        result, rows = report({"a": compact({"ena": [0, "", "", "GPL", 1, 1]}), "kept": kept, "none": none})
        self.assertEqual(["a", "kept"], result["releases"][RELEASE]["hosts"], "none has no modules to compare")
        self.assertEqual(["kept"], rows[RELEASE, "ena"]["loaded_on"])
        self.assertEqual("class VEXOSG_LinuxKernelModule failed: file not found; "
                         "the modules are those of a run 2.0 h earlier", result["incomplete"]["kept"])
        self.assertEqual("class VEXOSG_LinuxKernelModule failed: file not found", result["incomplete"]["none"])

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

    def test_what_is_no_kernel_module_fact_is_unreported_and_a_host_outside_the_play_is_not(self):
        facts = {
            "failed": "Failure executing fact script (kernel_modules.fact), rc: 2, err: usage",
            "other": {"something": "else"},
            "odd": {"status": CLEAN, "kernel_release": RELEASE, "fields": FIELDS,
                    "modules": {"short": [1], "m": [1, ["x"], {}, None, 1, 1]}},
            "plain": {"kernel_release": RELEASE, "VEXOSG_LinuxKernelModule": [instance("m", 3), "not an instance"]},
            "left_out": "Failure executing fact script",
        }
        result, rows = report(facts, play=["failed", "other", "odd", "plain", "not_gathered"])
        self.assertEqual(["failed", "not_gathered", "other"], result["unreported"])
        self.assertEqual({}, result["incomplete"], "a fact without status is taken as complete")
        self.assertEqual([(RELEASE, "m")], sorted(rows))
        self.assertEqual(["odd", "plain"], rows[RELEASE, "m"]["loaded_on"])
        self.assertEqual("no kernel-module fact from: failed, not_gathered, other", lines(result)[0])

    def test_a_fact_without_its_release_is_compared_with_others_without(self):
        old = compact({"m": [1, "", "", "GPL", 1, 1]})
        del old["kernel_release"]
        result, _ = report({"old": old, "new": compact({"m": [1, "9", "", "GPL", 1, 1]})})
        self.assertEqual([RELEASE, "(release unknown)"], sorted(result["releases"], reverse=True))

    def test_long_lists_are_counted(self):
        facts = {"h%02d" % n: compact({"m": [1, "", "", "GPL", 1, 1]}) for n in range(7)}
        facts["odd"] = compact({"m": [0, "9", "", "GPL", 1, 1]})
        facts["absent"] = compact({"x%02d" % n: [1, "", "", "GPL", 1, 1] for n in range(20)})
        result, _ = report(facts)
        self.assertEqual(["DIFFERS m (%s): versions '' on 7 hosts; '9' on odd; loaded on 7 hosts "
                          "(present on 8 hosts)" % RELEASE,
                          RELEASE + ", 9 hosts: loaded on some only: x00, x01, x02, x03, x04, x05, x06, x07, x08, "
                          "x09, x10, x11 and 8 more on absent; m not on absent, odd; present on some only: x00, x01, "
                          "x02, x03, x04, x05, x06, x07, x08, x09, x10, x11 and 8 more on absent; m not on absent; "
                          "0 modules the same on every host"],
                         lines(result))


if __name__ == "__main__":
    unittest.main()
