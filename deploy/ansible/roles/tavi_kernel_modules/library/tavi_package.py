#!/usr/bin/python3
# Copyright 2026 TAVI modinfo developers. Licensed under the Apache License, Version 2.0.
"""Installs a .deb on a host unless the host has that very build of it."""

DOCUMENTATION = r"""
module: tavi_package
short_description: Install a Debian package file unless the host has that very build
description:
  - Installs the package file with apt-get (which brings its dependencies) when the host does not have
    it installed, has an older version, or has the same version built otherwise. A build is told by
    its control files (the md5sums of every file it installs, its maintainer scripts), as dpkg
    keeps them for the installed package; versions are compared with dpkg --compare-versions.
  - The builtin apt module installs a file only when the version differs, so a host with another build
    under the same version keeps it.
  - A host with a newer version is refused, unless allow_downgrade is set.
options:
  deb:
    description: The package file, a path on the host.
    required: true
    type: path
  allow_downgrade:
    description: Install the file where the host has a newer version.
    type: bool
    default: false
  lock_timeout:
    description: How long apt-get waits for another package manager to finish, in seconds.
    type: int
    default: 60
"""

RETURN = r"""
action:
  description: none, install, upgrade, reinstall or downgrade
  type: str
before:
  description: The version installed before, or null
  type: str
version:
  description: The version of the package file
  type: str
"""

import io
import tarfile

from ansible.module_utils.basic import AnsibleModule

# Kept by dpkg from the installed package's control archive; "control"
# itself is rewritten into dpkg's status, and compared by version.
NOT_COMPARED = {"control"}


def run(module, args, **kwargs):
    rc, out, err = module.run_command(args, **kwargs)
    if rc != 0:
        module.fail_json(msg="%s failed (%d): %s" % (" ".join(args), rc, (err or out).strip()))
    return out


def deb_control(module, deb):
    """The control members of the package file, by name, but for "control"."""
    rc, data, err = module.run_command(["dpkg-deb", "--ctrl-tarfile", deb], binary_data=True, encoding=None)
    if rc != 0:
        module.fail_json(msg="%s is no package file: %s" % (deb, err.decode("utf-8", "replace").strip()))
    members = {}
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive.getmembers():
            name = member.name.lstrip("./")
            if member.isfile() and name and name not in NOT_COMPARED:
                members[name] = archive.extractfile(member).read()
    return members


def installed_control(module, package):
    """The control files dpkg keeps of the installed package, by name."""
    members = {}
    for name in run(module, ["dpkg-query", "--control-list", package]).split():
        if name not in NOT_COMPARED:
            rc, data, _ = module.run_command(["dpkg-query", "--control-show", package, name], binary_data=True,
                                             encoding=None)
            members[name] = data if rc == 0 else None
    return members


def installed_version(module, package):
    """The version of the installed package, or None when it is not installed and configured."""
    rc, out, _ = module.run_command(["dpkg-query", "-W", "-f", "${db:Status-Abbrev}\t${Version}", package])
    if rc != 0:
        return None
    status, _, version = out.partition("\t")
    return version if status.strip() == "ii" else None


def compare(module, a, relation, b):
    rc, _, _ = module.run_command(["dpkg", "--compare-versions", a, relation, b])
    return rc == 0


def state(module, package, version, members):
    """What the host has of the package file: the action it needs, and why."""
    before = installed_version(module, package)
    if before is None:
        return "install", before, "not installed"
    if compare(module, before, "lt", version):
        return "upgrade", before, "%s installed" % before
    if compare(module, before, "gt", version):
        return "downgrade", before, "%s installed, newer than %s" % (before, version)
    have = installed_control(module, package)
    differ = sorted(name for name in set(members) | set(have) if members.get(name) != have.get(name))
    if differ:
        return "reinstall", before, "%s installed, another build: %s differ" % (before, ", ".join(differ))
    return "none", before, "%s installed, this build" % before


def main():
    module = AnsibleModule(
        argument_spec=dict(deb=dict(type="path", required=True), allow_downgrade=dict(type="bool", default=False),
                           lock_timeout=dict(type="int", default=60)),
        supports_check_mode=True)
    deb = module.params["deb"]
    package = run(module, ["dpkg-deb", "-f", deb, "Package"]).strip()
    version = run(module, ["dpkg-deb", "-f", deb, "Version"]).strip()
    members = deb_control(module, deb)
    action, before, why = state(module, package, version, members)
    result = dict(action=action, before=before, version=version, package=package, reason=why)
    if action == "none":
        module.exit_json(changed=False, msg="%s %s: %s" % (package, version, why), **result)
    if action == "downgrade" and not module.params["allow_downgrade"]:
        module.fail_json(msg="%s %s not installed: %s; set allow_downgrade to install it" % (package, version, why),
                         **result)
    if module.check_mode:
        module.exit_json(changed=True, msg="%s %s would be %sed: %s" % (package, version, action.rstrip("e"), why),
                         **result)
    command = ["apt-get", "install", "-y", "-q", "-o", "DPkg::Lock::Timeout=%d" % module.params["lock_timeout"]]
    if action == "reinstall":
        command.append("--reinstall")
    if action == "downgrade":
        command.append("--allow-downgrades")
    # A path, not a name: apt takes the file, and what it needs from the archive.
    command.append(deb if "/" in deb else "./" + deb)
    run(module, command, environ_update={"DEBIAN_FRONTEND": "noninteractive"})
    after, _, now = state(module, package, version, members)
    if after != "none":
        module.fail_json(msg="%s %s was %sed, but the host still has another: %s" % (
            package, version, action.rstrip("e"), now), **result)
    module.exit_json(changed=True, msg="%s %s %sed: %s" % (package, version, action.rstrip("e"), why), **result)


if __name__ == "__main__":
    main()
