"""Filters that turn the gathered kernel-module facts of a fleet into a
report: per module, the hosts that have it loaded and the versions,
srcversions, licences, in-tree and signed states seen; and the hosts whose run was
incomplete, with why."""

KERNEL_MODULE = "VEXOSG_LinuxKernelModule"
RUNNING = 3  # CIM's SoftwareElementState "Running"
# What is compared of a module: a row holds the one value seen under the
# first key or, when hosts differ, each value with its hosts under the second.
COMPARED = (("version", "versions"), ("srcversion", "srcversions"), ("license", "licenses"),
            ("in_tree", "in_trees"), ("signed", "signeds"))
SHOWN = {"versions": "versions", "srcversions": "srcversions", "licenses": "licences", "in_trees": "in tree",
         "signeds": "signed"}
# The detail fields of the full fact that modinfo fills for any module it
# reads: a module with none of them was not read, and its yes-or-no fields
# are unknown rather than "no".
DETAILS = ("Vermagic", "License", "Description", "SrcVersion", "Supported", "Aliases", "Parms", "ParmTypes",
           "UnknownFields")
SHOWN_HOSTS = 5  # a longer list of hosts is printed as a number


def _text(value):
    return value if isinstance(value, str) else str(value)


def _truth(value):
    """A yes-or-no field of the compact fact: 1, 0, or null where modinfo
    told nothing."""
    return "yes" if value == 1 else "no" if value == 0 else "unknown"


def _compact_modules(fact):
    """The modules of a fact of tavi-host's fact format."""
    fields = fact["fields"]
    modules = {}
    for name, entry in fact["modules"].items():
        if not isinstance(entry, list) or len(entry) != len(fields):
            continue
        values = dict(zip(fields, entry))
        modules[_text(name)] = {
            "loaded": values.get("loaded") == 1,
            "version": _text(values.get("version", "")),
            "srcversion": _text(values.get("srcversion", "")),
            "license": _text(values.get("license", "")),
            "in_tree": _truth(values.get("in_tree")),
            "signed": _truth(values.get("signed")),
        }
    return modules


def _full_modules(fact):
    """The modules of a fact of the full inventory, named as the compact one
    names them: the kernel's spelling, without the BIOS pseudo-module."""
    modules = {}
    for instance in fact[KERNEL_MODULE]:
        if not isinstance(instance, dict):
            continue
        name = _text(instance.get("Name", ""))
        if not name or name == "system bios":
            continue
        names, values = instance.get("UnknownFields"), instance.get("UnknownFieldValues")
        extra = dict(zip(names, values)) if isinstance(names, list) and isinstance(values, list) else {}
        read = any(instance.get(field) for field in DETAILS)
        signed = any(key in extra for key in ("signer", "sig_id", "signature"))
        modules.setdefault(name.replace("-", "_"), {
            "loaded": instance.get("SoftwareElementState") == RUNNING,
            "version": _text(instance.get("Version", "")),
            "srcversion": _text(instance.get("SrcVersion", "")),
            "license": _text(instance.get("License", "")),
            "in_tree": ("yes" if extra.get("intree") == "Y" else "no") if read else "unknown",
            "signed": ("yes" if signed else "no") if read else "unknown",
        })
    return modules


def _modules(fact):
    """The modules a fact gives, or None when it is no kernel-module fact."""
    if not isinstance(fact, dict):
        return None
    if isinstance(fact.get("modules"), dict) and isinstance(fact.get("fields"), list):
        return _compact_modules(fact)
    if isinstance(fact.get(KERNEL_MODULE), list):
        return _full_modules(fact)
    return None


def _count(n, one, many):
    return "%d %s" % (n, one if n == 1 else many)


def incomplete_reason(status):
    """Why the run a fact's status describes did not finish, in words; None
    when it did, or when there is no status (a fact of plain JSON)."""
    if not isinstance(status, dict) or (status.get("complete") is True and status.get("exit") == 0):
        return None
    reasons = []
    failed = status.get("failed")
    for name, why in sorted(failed.items() if isinstance(failed, dict) else []):
        reasons.append("class %s failed: %s" % (name, why))
    errors = status.get("errors")
    if isinstance(errors, int) and errors > 0:
        first = status.get("first_errors")
        shown = "; ".join(_text(e) for e in first) if isinstance(first, list) else ""
        reasons.append(_count(errors, "error", "errors") + " reported" + (": " + shown if shown else ""))
    if status.get("ran_out") is True:
        reasons.append("the time limit of %s s ran out" % status.get("timeout"))
    for key, what in (("not_started", "could not be started"), ("unread", "could not be read")):
        entries = status.get(key)
        for name, why in sorted(entries.items() if isinstance(entries, dict) else []):
            reasons.append("%s %s: %s" % (name, what, why))
    return "; ".join(reasons) or "exit status %s" % status.get("exit")


def fleet_report(hostvars, hosts):
    """One row per module known on any of hosts, the rows that differ between
    hosts first, each part by module name: the hosts it is present and loaded
    on and, for each compared field, its one value or, where hosts differ,
    the hosts of each value; host lists only where they tell something, since
    a controller holds the report for the whole fleet. An incomplete host's
    modules are compared too, unless its module class failed."""
    hosts = sorted(hosts)
    rows = {}
    unreported = []
    incomplete = {}
    compared = 0
    for host in hosts:
        fact = hostvars[host].get("ansible_local", {}).get("kernel_modules")
        modules = _modules(fact)
        if modules is None:
            unreported.append(host)
            continue
        reason = incomplete_reason(fact.get("status"))
        if reason is not None:
            incomplete[host] = reason
            failed = fact["status"].get("failed")
            if isinstance(failed, dict) and KERNEL_MODULE in failed:
                continue  # no modules to compare, rather than none loaded
        compared += 1
        for name, module in modules.items():
            row = rows.setdefault(name, {"present_on": [], "loaded_on": []})
            row["present_on"].append(host)
            if module["loaded"]:
                row["loaded_on"].append(host)
            for field, key in COMPARED:
                row.setdefault(key, {}).setdefault(module[field], []).append(host)
    report_rows = []
    for name, row in rows.items():
        loaded = len(row["loaded_on"])
        row["module"] = name
        row["differs"] = 0 < loaded < compared or any(len(row[key]) > 1 for _, key in COMPARED)
        for field, key in COMPARED:
            if len(row[key]) == 1:
                row[field] = next(iter(row.pop(key)))
        report_rows.append(row)
    report_rows.sort(key=lambda row: (not row["differs"], row["module"]))
    return {"hosts": hosts, "unreported": unreported, "incomplete": incomplete, "compared": compared,
            "modules": report_rows}


def _hosts(hosts):
    return ", ".join(hosts) if len(hosts) <= SHOWN_HOSTS else "%d hosts" % len(hosts)


def _values(by_value):
    return "; ".join("%s on %s" % (repr(value), _hosts(hosts)) for value, hosts in sorted(by_value.items()))


def fleet_report_lines(report, every_module=False):
    """The report as lines of text: the hosts that gave no fact or an
    incomplete one, the differing modules, then the others or, unless
    every_module, how many they are."""
    lines = []
    if report["unreported"]:
        lines.append("no kernel-module fact from: " + ", ".join(report["unreported"]))
    for host, reason in sorted(report.get("incomplete", {}).items()):
        lines.append("%s: incomplete: %s" % (host, reason))
    same = 0
    for row in report["modules"]:
        if not row["differs"] and not every_module:
            same += 1
            continue
        line = "%s%s: loaded on %s" % (
            "DIFFERS " if row["differs"] else "", row["module"], _hosts(row["loaded_on"]) or "no host")
        if len(row["present_on"]) < report["compared"]:
            line += " (present on %s)" % _hosts(row["present_on"])
        if "version" in row:
            line += "; version %s" % repr(row["version"])
        for _, key in COMPARED:
            if key in row:
                line += "; %s %s" % (SHOWN[key], _values(row[key]))
        lines.append(line)
    if same:
        lines.append("%d more %s the same on every host that has them" % (
            same, "module is" if same == 1 else "modules are"))
    return lines


class FilterModule:
    def filters(self):
        return {"fleet_report": fleet_report, "fleet_report_lines": fleet_report_lines}
