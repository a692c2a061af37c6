"""Filters that turn the gathered kernel-module facts of a fleet into a
report: per module, the hosts that have it loaded and the versions seen."""

KERNEL_MODULE = "VEXOSG_LinuxKernelModule"
RUNNING = 3  # CIM's SoftwareElementState "Running"


def fleet_report(hostvars, hosts):
    """One row per module known on any of hosts, the rows whose version or
    loaded state differs between hosts first, each part by module name."""
    hosts = sorted(hosts)
    modules = {}
    unreported = []
    for host in hosts:
        fact = hostvars[host].get("ansible_local", {}).get("kernel_modules")
        if not isinstance(fact, dict) or KERNEL_MODULE not in fact:
            unreported.append(host)
            continue
        for instance in fact[KERNEL_MODULE]:
            row = modules.setdefault(instance["Name"], {"present_on": [], "loaded_on": [], "versions": {}})
            row["present_on"].append(host)
            if instance.get("SoftwareElementState") == RUNNING:
                row["loaded_on"].append(host)
            row["versions"].setdefault(instance.get("Version", ""), []).append(host)
    reported = len(hosts) - len(unreported)
    rows = []
    for name, row in modules.items():
        loaded = len(row["loaded_on"])
        row["module"] = name
        row["differs"] = len(row["versions"]) > 1 or 0 < loaded < reported
        rows.append(row)
    rows.sort(key=lambda row: (not row["differs"], row["module"]))
    return {"hosts": hosts, "unreported": unreported, "modules": rows}


def fleet_report_lines(report, every_module=False):
    """The report as lines of text: the differing modules, then the others or,
    unless every_module, how many they are."""
    lines = []
    if report["unreported"]:
        lines.append("no kernel-module fact from: " + ", ".join(report["unreported"]))
    same = 0
    for row in report["modules"]:
        if not row["differs"] and not every_module:
            same += 1
            continue
        versions = "; ".join(
            "%s on %s" % (repr(version), ", ".join(hosts)) for version, hosts in sorted(row["versions"].items()))
        loaded = ", ".join(row["loaded_on"]) or "no host"
        lines.append("%s%s: loaded on %s; versions %s" % (
            "DIFFERS " if row["differs"] else "", row["module"], loaded, versions))
    if same:
        lines.append("%d more %s the same on every host that has them" % (
            same, "module is" if same == 1 else "modules are"))
    return lines


class FilterModule:
    def filters(self):
        return {"fleet_report": fleet_report, "fleet_report_lines": fleet_report_lines}
