#!/usr/bin/env python3
"""every_library_source.py <build folder> <source root>

Every source compiled into a library that runs in an application's process
(the targets in <build>/in_process_targets.txt) is compiled with
LimitedWritersOnly.h ahead of it and -Werror=unused-result; the exemption
of the writers themselves is on FileSizeLimit.cpp alone, in any compilation
of the build. Reads compile_commands.json; names each source that differs."""
import json
import re
import sys

build, root = sys.argv[1], sys.argv[2].rstrip('/') + '/'
targets = set(open(build + '/in_process_targets.txt').read().split())
entries = json.load(open(build + '/compile_commands.json'))
faults = []
checked = 0
for entry in entries:
    command = entry.get('command') or ' '.join(entry.get('arguments', []))
    source = entry['file'].replace(root, '')
    if 'QUON_RAW_WRITERS_OF_THE_LIMIT' in command and not source.endswith('Common/templates/FileSizeLimit.cpp'):
        faults.append(source + ': compiled with the writers\' exemption')
    found = re.search(r'CMakeFiles/([^/ ]+)\.dir/', entry.get('output', '') or command)
    if not found or found.group(1) not in targets or not re.search(r'\.(c|cc|cpp)$', source):
        continue
    checked += 1
    if not re.search(r'-include \S*/Common/templates/LimitedWritersOnly\.h', command) or '-Werror=unused-result' not in command:
        faults.append(source + ' (' + found.group(1) + '): compiled without LimitedWritersOnly.h')
if checked < 100 or not targets:
    faults.append('only %d sources of %d in-process targets found' % (checked, len(targets)))
for fault in faults:
    print(fault)
print('%d library sources checked' % checked)
sys.exit(1 if faults else 0)
