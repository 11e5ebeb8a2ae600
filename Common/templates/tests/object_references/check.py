#!/usr/bin/env python3
"""check.py --build <build folder> | --objects <name>=<object file>...

What each object file of the in-process libraries references (nm -u), judged
by name rather than by spelling: a thread, a shared wait, a system call or a
raw write is reached only through its primitive, whatever the source wrote (a
function pointer, a variable command, a .inl file, a builtin). Each rule names
the symbols and the few objects of the primitive that may reference them.

--build reads <build>/in_process_targets.txt and compile_commands.json and
checks every object of those targets; --objects checks the given files as if
they were objects of the given names (the near-form table's cases).
Prints each object and symbol out of place; exit 1 when any is."""
import concurrent.futures
import json
import os
import re
import subprocess
import sys

# (what, symbol pattern (demangled, without @version), objects allowed).
# An object is named <target>/<source file name>.o.
WRITERS = {'quon_templates/FileSizeLimit.cpp.o'}
RULES = [
    ('a thread started outside LibraryThread (an exception leaving it would end the process)',
     r'pthread_create|std::thread::_M_start_thread\(.*|std::jthread::.*_S_create.*|thrd_create|clone3?',
     {'quon_templates/LibraryThread.cpp.o'}),
    ('a file lock outside the lock primitive (waited for only through LockWait)',
     r'flock',
     {'quon_templates/LockWait.cpp.o', 'quon_templates/ProcessFileLock.cpp.o',
      'quon_templates/LockFileRemoval.cpp.o', 'quon_templates/PresenceFile.cpp.o',
      'quon_templates/NamedSharedBlock.cpp.o',
      # a try without a wait (LOCK_NB) that keeps a second writer off one sequence file
      'imgstore_objects/SequenceFile.cpp.o'}),
    ('fcntl outside the primitives that lock or set up descriptors',
     r'fcntl(64)?|__fcntl',
     {'quon_templates/LockWait.cpp.o', 'quon_templates/NamedSharedBlock.cpp.o',
      'quon_templates/FileReplace.cpp.o', 'quon_templates/FileSizeLimit.cpp.o', 'quon_templates/FileOpen.cpp.o',
      'quon_templates/NamedPipe.cpp.o'}),
    ('a wait without a holder to look at (record lock, semaphore)',
     r'lockf(64)?|semop|semtimedop|sem_wait|sem_timedwait|sem_clockwait|sem_open',
     set()),
    ('a lock shared between processes made outside the lock primitive',
     r'pthread_mutexattr_setpshared|pthread_mutexattr_setrobust',
     {'quon_templates/RobustNamedMutex.cpp.o', 'quon_sim_core/Board.cpp.o', 'quon_sim_core/Control.cpp.o'}),
    ('a condition or read-write lock shared between processes (its wait has no holder to look at)',
     r'pthread_condattr_setpshared|pthread_rwlockattr_setpshared|pthread_barrierattr_setpshared',
     set()),
    ('a system call by number (futex, write, ... past every guard)',
     r'syscall',
     {'quon_templates/RobustNamedMutex.cpp.o', 'quon_sim_core/Board.cpp.o', 'tavrik_crashdump/CoreFile.cpp.o'}),
    ('memory mapped outside NamedSharedBlock (shared: only what SharedBlock<T> takes) and PrivateMapping',
     r'mmap(64)?|shm_open|memfd_create|shmat|shmget',
     {'quon_templates/NamedSharedBlock.cpp.o', 'quon_templates/PrivateMapping.cpp.o'}),
    ('a raw writer outside FileSizeLimit.cpp (a write past the file-size limit ends the process)',
     r'(write|pwrite(64)?|writev|pwritev(2|64|64v2)?|p?write_nocancel|ftruncate(64)?|truncate(64)?|creat(64)?'
     r'|fallocate(64)?|posix_fallocate(64)?|copy_file_range|sendfile(64)?|splice|vmsplice|tee'
     r'|aio_write(64)?|lio_listio(64)?|io_submit|io_uring_enter'
     r'|fwrite(_unlocked)?|fputs(_unlocked)?|fputc(_unlocked)?|putc(_unlocked)?|_IO_putc|putchar(_unlocked)?'
     r'|puts|putw|printf|vprintf|fprintf|vfprintf|dprintf|vdprintf|__(v?f?printf|v?dprintf)_chk'
     r'|fputws|fputwc|putwc|putwchar|fwprintf|vfwprintf|wprintf|vwprintf|perror|psignal|psiginfo'
     r'|fopen(64)?|fdopen|freopen(64)?|fflush(_unlocked)?|fclose|fcloseall'
     r'|std::filesystem::(__cxx11::)?(copy_file|resize_file|copy|copy_symlink)\(.*'
     r'|std::basic_(o|io)?fstream<.*)',
     WRITERS),
    ('a file opened outside FileOpen.cpp (a pipe, a device or a /proc file read as a file: a wait without end)',
     r'open(64)?|openat(64)?|openat2|__open(64)?_2|__openat(64)?_2|open_by_handle_at|__libc_open(64)?'
     r'|std::basic_ifstream<.*|std::basic_filebuf<.*>::open\(.*|std::__basic_file<.*>::(sys_)?open\(.*',
     {'quon_templates/FileOpen.cpp.o'}),
]
COMPILED = [(what, re.compile('^(?:' + pattern + ')$'), allowed) for what, pattern, allowed in RULES]
# A function looked up by name at run time is referenced by its name alone: an
# object that calls these holds the names it looks up as strings.
LOOKUPS = re.compile(r'^(?:dlsym|dlvsym|dlopen|__libc_dlsym)$')
NAME = re.compile(rb'[A-Za-z_][A-Za-z0-9_]{2,}')
# A file buffer's mode is an argument the symbols do not show. An input file
# stream uses one (its inlined constructor opens it): a buffer in an object
# without such a stream is one used on its own, and may write.
FILEBUF = re.compile(r'^(?:std::basic_filebuf<.*)$')
IFSTREAM = re.compile(r'^(?:(VTT for |vtable for )?std::basic_ifstream<.*)$')
FILEBUF_WHAT = 'a file buffer used on its own, which may write (read through std::ifstream; write through FileSizeLimit.cpp)'


def referenced(path):
    out = subprocess.run(['nm', '-u', '-C', path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        symbol = re.sub(r'^\s*[Uw]\s+', '', line).strip()
        yield re.sub(r'@.*$', '', symbol)


def looked_up(path):
    """The names an object that looks functions up may ask for: every
    NUL-terminated word of its read-only data (the whole word, so that a
    longer name holding one, such as Quon_HalWrite, is no such name)."""
    out = subprocess.run(['objdump', '-h', path], capture_output=True, text=True, check=True).stdout
    sections = re.findall(r'^\s*\d+\s+(\.rodata\S*|\.data\.rel\.ro\S*)\s', out, re.M)
    names = set()
    for section in sections:
        data = subprocess.run(['objcopy', '-O', 'binary', '--only-section=' + section, path, '/dev/stdout'],
                              capture_output=True, check=True).stdout
        for word in data.split(b'\0'):
            if NAME.fullmatch(word):
                names.add(word.decode())
    return names


def references(path):
    symbols = set(referenced(path))
    names = looked_up(path) if any(LOOKUPS.match(s) for s in symbols) else set()
    return symbols, names


def check(objects):
    faults = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        found = list(pool.map(lambda o: references(o[1]), objects))
    for (name, _), (symbols, names) in zip(objects, found):
        for what, pattern, allowed in COMPILED:
            if name in allowed:
                continue
            for symbol in symbols:
                if pattern.match(symbol):
                    faults.append('%s: %s: %s' % (name, symbol, what))
            for looked in names:
                if pattern.match(looked):
                    faults.append('%s: "%s" looked up by name: %s' % (name, looked, what))
        if name not in WRITERS and not any(IFSTREAM.match(s) for s in symbols):
            faults += ['%s: %s: %s' % (name, s, FILEBUF_WHAT) for s in symbols if FILEBUF.match(s)]
    return faults


def build_objects(build):
    targets = set(open(os.path.join(build, 'in_process_targets.txt')).read().split())
    objects = []
    for entry in json.load(open(os.path.join(build, 'compile_commands.json'))):
        found = re.search(r' -o (\S+)', entry['command'])
        if not found:
            continue
        output = found.group(1)
        target = re.search(r'CMakeFiles/([^/ ]+)\.dir/', output)
        if not target or target.group(1) not in targets:
            continue
        path = os.path.join(entry['directory'], output)
        objects.append((target.group(1) + '/' + os.path.basename(output), path))
    return objects


def main(argv):
    if len(argv) == 3 and argv[1] == '--build':
        objects = build_objects(argv[2])
        missing = [path for _, path in objects if not os.path.exists(path)]
        if len(objects) < 100 or missing:
            print('objects not found: %d of %d (build the libraries first)' % (len(missing), len(objects)))
            for path in missing[:10]:
                print('  ' + path)
            return 1
    elif len(argv) >= 3 and argv[1] == '--objects':
        objects = [tuple(a.split('=', 1)) for a in argv[2:]]
    else:
        print(__doc__)
        return 2
    faults = check(objects)
    for fault in sorted(faults):
        print(fault)
    print('%d objects checked, %d references out of place' % (len(objects), len(faults)))
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
