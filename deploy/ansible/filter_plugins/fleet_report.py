"""Filters that turn the gathered kernel-module facts of a fleet into a
report. First the hosts whose kernel says it is tainted, with why and by
which loaded modules. Modules are compared between hosts that run the same
kernel release only: hosts of two releases have other trees, and would differ in nearly
every module. Per release, the modules whose version, srcversion, licence,
in-tree or signed state differ between its hosts, those first whose version
or srcversion does; then, one line a release, the modules loaded or present
on some of its hosts only; and the hosts of the play with no fact or an
incomplete one, with why."""

KERNEL_MODULE = "VEXOSG_LinuxKernelModule"
RUNNING = 3  # CIM's SoftwareElementState "Running"
# What is compared of a module: a row holds the one value seen under the
# first key or, when hosts differ, each value with its hosts under the second.
COMPARED = (("version", "versions"), ("srcversion", "srcversions"), ("license", "licenses"),
            ("in_tree", "in_trees"), ("signed", "signeds"))
# The differences that lead the report: the module itself is another build.
BUILD = ("versions", "srcversions")
SHOWN = {"versions": "versions", "srcversions": "srcversions", "licenses": "licences", "in_trees": "in tree",
         "signeds": "signed"}
# The detail fields of the full fact that modinfo fills for any module it
# reads: a module with none of them was not read, and its yes-or-no fields
# are unknown rather than "no".
DETAILS = ("Vermagic", "License", "Description", "SrcVersion", "Supported", "Aliases", "Parms", "ParmTypes",
           "UnknownFields")
SHOWN_HOSTS = 5  # a longer list of hosts is printed as a number
SHOWN_MODULES = 12  # a longer list of modules in a release's line ends with how many more
UNKNOWN_RELEASE = "(release unknown)"  # facts of releases before 0.2.0 do not say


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
            "taint": _text(values.get("taint") or ""),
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


def _hours(seconds):
    return "%.1f h" % (seconds / 3600.0)


def incomplete_reason(status, fact=None):
    """Why the run a fact's status describes did not finish, in words; None
    when it did, or when there is no status (a fact of plain JSON). Where
    the fact kept the modules of an earlier run, it says how much earlier."""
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
    collected, ended = (fact or {}).get("collected"), status.get("time")
    if isinstance(collected, int) and isinstance(ended, int) and collected < ended:
        reasons.append("the modules are those of a run %s earlier" % _hours(ended - collected))
    return "; ".join(reasons) or "exit status %s" % status.get("exit")


def taint_of(fact, modules):
    """What a compact fact says of its kernel's taint: the reasons the kernel
    gives for its mask and the loaded modules it marks, with their letters;
    None for a kernel that is not tainted by either, or a fact that does not
    say (an earlier release's, the full one)."""
    kernel = fact.get("kernel_taint")
    reasons = []
    if isinstance(kernel, dict) and isinstance(kernel.get("reasons"), list):
        reasons = [_text(reason) for reason in kernel["reasons"]]
    marked = {name: module["taint"] for name, module in modules.items()
              if module.get("loaded") and module.get("taint")}
    if not reasons and not marked:
        return None
    return {"reasons": reasons, "modules": marked}


def _module_class_failed(fact):
    failed = fact.get("status", {}).get("failed") if isinstance(fact.get("status"), dict) else None
    return isinstance(failed, dict) and KERNEL_MODULE in failed


def _release(fact):
    release = fact.get("kernel_release")
    return _text(release) if isinstance(release, str) and release else UNKNOWN_RELEASE


def fleet_report(hostvars, hosts):
    """The report of the given hosts, the hosts of the play: per kernel
    release, the hosts compared and one row per module known on any of them,
    with the hosts it is present and loaded on and, for each compared field,
    its one value or, where hosts differ, the hosts of each value. Rows that
    differ come first, those whose version or srcversion does before the
    others. Host lists only where they tell something: a controller holds
    the report for the whole fleet. An incomplete host's modules are
    compared too, unless its module class failed and it kept none."""
    hosts = sorted(hosts)
    unreported = []
    incomplete = {}
    tainted = {}
    by_release = {}
    for host in hosts:
        fact = hostvars.get(host, {}).get("ansible_local", {}).get("kernel_modules")
        modules = _modules(fact)
        if modules is None:
            unreported.append(host)
            continue
        taint = taint_of(fact, modules)
        if taint is not None:
            tainted[host] = taint
        reason = incomplete_reason(fact.get("status"), fact)
        if reason is not None:
            incomplete[host] = reason
            if _module_class_failed(fact) and not modules:
                continue  # no modules to compare, rather than none loaded
        by_release.setdefault(_release(fact), {})[host] = modules
    releases = {}
    report_rows = []
    for release, facts in sorted(by_release.items()):
        compared = sorted(facts)
        rows = {}
        for host in compared:
            for name, module in facts[host].items():
                row = rows.setdefault(name, {"present_on": [], "loaded_on": []})
                row["present_on"].append(host)
                if module["loaded"]:
                    row["loaded_on"].append(host)
                for field, key in COMPARED:
                    row.setdefault(key, {}).setdefault(module[field], []).append(host)
        summary = {"hosts": compared, "modules": len(rows), "same": 0, "loaded_on_some": {}, "present_on_some": {}}
        for name, row in sorted(rows.items()):
            row["release"] = release
            row["module"] = name
            row["differs"] = any(len(row[key]) > 1 for _, key in COMPARED)
            row["build_differs"] = any(len(row[key]) > 1 for key in BUILD)
            for field, key in COMPARED:
                if len(row[key]) == 1:
                    row[field] = next(iter(row.pop(key)))
            if 0 < len(row["loaded_on"]) < len(compared):
                summary["loaded_on_some"][name] = row["loaded_on"]
            if len(row["present_on"]) < len(compared):
                summary["present_on_some"][name] = row["present_on"]
            if not row["differs"] and name not in summary["loaded_on_some"] and name not in summary["present_on_some"]:
                summary["same"] += 1
            report_rows.append(row)
        releases[release] = summary
    report_rows.sort(key=lambda row: (not row["differs"], not row["build_differs"], row["release"], row["module"]))
    return {"hosts": hosts, "unreported": unreported, "incomplete": incomplete, "tainted": tainted,
            "releases": releases, "modules": report_rows}


def _hosts(hosts):
    return ", ".join(hosts) if len(hosts) <= SHOWN_HOSTS else "%d hosts" % len(hosts)


def _values(by_value):
    return "; ".join("%s on %s" % (repr(value), _hosts(hosts)) for value, hosts in sorted(by_value.items()))


def _names(names):
    shown = ", ".join(names[:SHOWN_MODULES])
    return shown + (" and %d more" % (len(names) - SHOWN_MODULES) if len(names) > SHOWN_MODULES else "")


def _spread(by_module, release_hosts):
    """Modules grouped by the hosts they are on, the largest group first,
    each named by the fewer of its hosts and the others: "btrfs, ena on
    host1; vfat not on host3"."""
    groups = {}
    for name, on in by_module.items():
        groups.setdefault(tuple(on), []).append(name)
    parts = []
    ordered = sorted(groups.items(), key=lambda group: (-len(group[1]), group[0]))
    for on, names in ordered[:SHOWN_MODULES]:
        off = [host for host in release_hosts if host not in on]
        where = "on %s" % _hosts(list(on)) if len(on) <= len(off) else "not on %s" % _hosts(off)
        parts.append("%s %s" % (_names(sorted(names)), where))
    rest = sum(len(names) for _, names in ordered[SHOWN_MODULES:])
    if rest:
        parts.append("%s on other hosts" % _count(rest, "more module", "more modules"))
    return "; ".join(parts)


def fleet_report_lines(report, every_module=False):
    """The report as lines of text: the hosts whose kernel is tainted, with
    why and by which modules, the hosts that gave no fact or an incomplete one, the modules that differ within a release, then a line
    per release with the modules loaded or present on some of its hosts only
    and how many are the same on all; with every_module, a line for each
    module of each release as well."""
    lines = []
    for host, taint in sorted(report.get("tainted", {}).items()):
        marked = ", ".join("%s (%s)" % item for item in sorted(taint["modules"].items()))
        said = "kernel tainted: " + ", ".join(taint["reasons"]) if taint["reasons"] else "kernel taint not read"
        lines.append("TAINTED %s: %s%s" % (host, said, "; by " + marked if marked else ""))
    if report["unreported"]:
        lines.append("no kernel-module fact from: " + ", ".join(report["unreported"]))
    for host, reason in sorted(report.get("incomplete", {}).items()):
        lines.append("%s: incomplete: %s" % (host, reason))
    for row in report["modules"]:
        if not row["differs"] and not every_module:
            continue
        release_hosts = report["releases"][row["release"]]["hosts"]
        parts = ["version %s" % repr(row["version"])] if every_module and "version" in row else []
        parts += ["%s %s" % (SHOWN[key], _values(row[key])) for _, key in COMPARED if key in row]
        loaded = "loaded on %s" % (_hosts(row["loaded_on"]) or "no host")
        if len(row["present_on"]) < len(release_hosts):
            loaded += " (present on %s)" % _hosts(row["present_on"])
        parts.append(loaded)
        lines.append("%s%s (%s): %s" % ("DIFFERS " if row["differs"] else "", row["module"], row["release"],
                                        "; ".join(parts)))
    for release, summary in sorted(report["releases"].items()):
        parts = []
        if summary["loaded_on_some"]:
            parts.append("loaded on some only: " + _spread(summary["loaded_on_some"], summary["hosts"]))
        if summary["present_on_some"]:
            parts.append("present on some only: " + _spread(summary["present_on_some"], summary["hosts"]))
        parts.append("%s the same on every host" % _count(summary["same"], "module", "modules"))
        lines.append("%s, %s: %s" % (release, _count(len(summary["hosts"]), "host", "hosts"), "; ".join(parts)))
    return lines


class FilterModule:
    def filters(self):
        return {"fleet_report": fleet_report, "fleet_report_lines": fleet_report_lines}
