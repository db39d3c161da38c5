#!/usr/bin/env python3
"""Makes a pkg-config file of the toolchain fit a prefix of static libraries that is renamed after
the build: its private libraries become public ones, and it names its folders relative to itself.
Arguments: the .pc file, the prefix as the build named it."""
import re, sys
path, prefix = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
text = text.replace(prefix, "${pcfiledir}/../..")
fields = dict(re.findall(r"^(Libs\.private|Requires\.private):[ \t]*(.*)$", text, re.M))
for name, private in (("Libs", "Libs.private"), ("Requires", "Requires.private")):
    extra = fields.get(private, "").strip()
    if not extra:
        continue
    if re.search(r"^%s:" % re.escape(name), text, re.M):
        text = re.sub(r"^(%s:.*)$" % re.escape(name), lambda m: m.group(1) + " " + extra, text, count=1, flags=re.M)
    else:
        text += "%s: %s\n" % (name, extra)
open(path, "w", encoding="utf-8").write(text)
