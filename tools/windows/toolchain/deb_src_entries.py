#!/usr/bin/env python3
"""Writes deb-src entries derived from this machine's own apt entries for its release (same URIs,
suites, components and signing key) into the file named by the first argument. No mirror is named
here: the machine's apt configuration decides."""
import glob, os, re, sys

out = sys.argv[1]
codename = ""
for line in open("/etc/os-release", encoding="utf-8"):
    if line.startswith("VERSION_CODENAME="):
        codename = line.split("=", 1)[1].strip().strip('"')
if not codename:
    sys.exit("cannot tell this system's release (VERSION_CODENAME in /etc/os-release)")

def ours(suite):
    return suite == codename or suite.startswith(codename + "-")

stanzas = []
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    text = open(path, encoding="utf-8").read()
    for block in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for line in block.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += "\n" + line
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        suites = [s for s in fields.get("suites", "").split() if ours(s)]
        if not suites or not fields.get("uris"):
            continue
        entry = ["Types: deb-src", "URIs: " + fields["uris"], "Suites: " + " ".join(suites),
                 "Components: " + fields.get("components", "main")]
        if "signed-by" in fields:
            entry.append("Signed-By: " + fields["signed-by"])
        stanzas.append("\n".join(entry))

lists = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list"))
for path in lists:
    if not os.path.exists(path):
        continue
    for line in open(path, encoding="utf-8"):
        line = line.split("#", 1)[0].strip()
        m = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.+)$", line)
        if not m or not ours(m.group(3)):
            continue
        entry = ["Types: deb-src", "URIs: " + m.group(2), "Suites: " + m.group(3),
                 "Components: " + m.group(4)]
        for option in (m.group(1) or "").strip("[] \t").split():
            name, _, value = option.partition("=")
            if name == "signed-by":
                entry.append("Signed-By: " + value)
        stanzas.append("\n".join(entry))

if not stanzas:
    sys.exit("no apt entry of this system's release (%s) to derive a deb-src entry from" % codename)
with open(out, "w", encoding="utf-8") as f:
    f.write("# Derived from this machine's apt entries by tools/windows/build-toolchain.sh\n\n")
    f.write("\n\n".join(stanzas) + "\n")
