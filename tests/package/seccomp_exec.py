# Starts a program under the system-call filter of TARN's unit, built the way
# systemd builds it, for the package test on a machine where systemd is not
# PID 1 and cannot start the unit itself:
#   SystemCallFilter=@system-service, then ~@privileged @resources
#   SystemCallErrorNumber=EPERM, SystemCallArchitectures=native
#   RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX
#   MemoryDenyWriteExecute=yes (no mapping both writable and executable)
# The groups are expanded from `systemd-analyze syscall-filter`, so the lists
# are this systemd's. Runs as the service's user after NoNewPrivileges (which
# an unprivileged filter needs), through libseccomp, then replaces itself
# with the program: its process id stays the service's.
#
# Usage: python3 -c "$(cat seccomp_exec.py)" PROGRAM [ARGUMENT...]
import ctypes
import os
import socket
import subprocess
import sys

ALLOWED = ["@system-service"]
DENIED = ["@privileged", "@resources"]
FAMILIES = [socket.AF_UNIX, socket.AF_INET, socket.AF_INET6]

SCMP_ACT_ALLOW = 0x7FFF0000
SCMP_ACT_ERRNO_EPERM = 0x00050000 | 1
SCMP_CMP_EQ = 4
SCMP_CMP_MASKED_EQ = 7
PROT_WRITE, PROT_EXEC = 0x2, 0x4


class ArgCmp(ctypes.Structure):
    _fields_ = [("arg", ctypes.c_uint), ("op", ctypes.c_int),
                ("datum_a", ctypes.c_uint64), ("datum_b", ctypes.c_uint64)]


def syscall_groups():
    """Every group of `systemd-analyze syscall-filter`: name -> members."""
    listing = subprocess.run(["systemd-analyze", "syscall-filter", "--no-pager"],
                             check=True, capture_output=True, text=True).stdout
    groups, current = {}, None
    for line in listing.splitlines():
        if line.startswith("@"):
            current = groups.setdefault(line.strip(), [])
        elif current is not None and line.strip() and not line.strip().startswith("#"):
            current.append(line.strip())
    return groups


def expand(names, groups):
    calls = set()
    for name in names:
        if name.startswith("@"):
            calls |= expand(groups.get(name, []), groups)
        else:
            calls.add(name)
    return calls


def main():
    groups = syscall_groups()
    allowed = expand(ALLOWED, groups) - expand(DENIED, groups)
    lib = ctypes.CDLL("libseccomp.so.2")
    lib.seccomp_init.restype = ctypes.c_void_p
    lib.seccomp_init.argtypes = [ctypes.c_uint32]
    lib.seccomp_rule_add_array.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int,
                                           ctypes.c_uint, ctypes.POINTER(ArgCmp)]
    lib.seccomp_syscall_resolve_name.argtypes = [ctypes.c_char_p]
    lib.seccomp_load.argtypes = [ctypes.c_void_p]

    context = lib.seccomp_init(SCMP_ACT_ERRNO_EPERM)  # native architecture only

    def allow(name, *conditions):
        number = lib.seccomp_syscall_resolve_name(name.encode())
        if number < 0:
            return  # not a system call of this architecture
        array = (ArgCmp * len(conditions))(*conditions) if conditions else None
        if lib.seccomp_rule_add_array(context, SCMP_ACT_ALLOW, number, len(conditions), array):
            sys.exit(f"seccomp: cannot allow {name}")

    conditioned = {"socket", "mmap", "mmap2", "mprotect", "pkey_mprotect"}
    for name in sorted(allowed - conditioned):
        allow(name)
    for family in FAMILIES:
        allow("socket", ArgCmp(0, SCMP_CMP_EQ, family, 0))
    # Rules for one call are alternatives: writable or executable, never both.
    for name, prot_arg in (("mmap", 2), ("mmap2", 2), ("mprotect", 2), ("pkey_mprotect", 2)):
        if name in allowed:
            allow(name, ArgCmp(prot_arg, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0))
            allow(name, ArgCmp(prot_arg, SCMP_CMP_MASKED_EQ, PROT_WRITE, 0))
    if lib.seccomp_load(context):
        sys.exit("seccomp: the filter cannot be loaded")
    os.execv(sys.argv[1], sys.argv[1:])


main()
