#!/usr/bin/env python3
"""The play, capture and test commands configure build/ with the one set of settings in
tools/build-settings.sh. A command that gave build/ settings of its own (another build type, an
extra -D) would make the next command compile every source again."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
commands = ["tools/play.sh", "tools/capture.sh", "tools/test.sh"]
# A configure of build/ itself (not build-sanitize and the like): cmake -S ... -B "$root/build",
# or test.sh's run_suite "$root/build", which configures its first argument.
configure = re.compile(r'(cmake\s+-S\s.*-B|run_suite)\s+"\$root/build"(\s|$)')

faults = []
for command in commands:
    text = (root / command).read_text()
    if 'source "$root/tools/build-settings.sh"' not in text:
        faults.append(f"{command}: does not read tools/build-settings.sh")
    lines = [line for line in text.splitlines() if configure.search(line)]
    if not lines:
        faults.append(f"{command}: configures build/ nowhere this test can see")
    for line in lines:
        rest = configure.split(line, maxsplit=1)[-1]
        if '"${build_settings[@]}"' not in line or re.search(r"(^|\s)-D", rest):
            faults.append(f"{command}: configures build/ with settings of its own: {line.strip()}")

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
