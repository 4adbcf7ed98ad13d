#!/usr/bin/python3
"""The README's table of setup groups names exactly the packages that
tools/setup.sh installs for each group (tools/setup.sh --list).

    readme_groups_test.py SOURCE_DIR
"""
import re
import subprocess
import sys

source = sys.argv[1]
listed = {}
for line in subprocess.run([f"{source}/tools/setup.sh", "--list"], check=True,
                           capture_output=True, text=True).stdout.splitlines():
    group, packages = line.split(":", 1)
    listed[group] = set(re.sub(r"\(.*\)", "", packages).split())

documented = {}
with open(f"{source}/README.md", encoding="utf-8") as readme:
    for line in readme:
        row = re.match(r"^\| `(\w+)` \| [^|]* \| ([^|]*) \|$", line.rstrip())
        if row and row.group(1) in listed:
            packages = re.sub(r", and npm where .*", "", row.group(2))
            documented[row.group(1)] = set(packages.split())

failed = False
for group, packages in listed.items():
    if group not in documented:
        print(f"FAIL: the README has no row for the setup group '{group}'")
        failed = True
    elif documented[group] != packages:
        print(f"FAIL: group '{group}': README lacks {sorted(packages - documented[group])}, "
              f"names {sorted(documented[group] - packages)} that setup does not install")
        failed = True
if not failed:
    print(f"README names the packages of all {len(listed)} setup groups")
sys.exit(1 if failed else 0)
