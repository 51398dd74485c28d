#!/usr/bin/env python3
"""Runs test programs on an emulated processor with AVX-512.

Boots a small Linux under Bochs (CPU model corei7_skylake_x: AVX-512 F, DQ, CD,
BW and VL), with an initramfs whose /init (guest_init.c, statically linked)
runs the kernel tests and one_pass, then powers the machine off. The programs
are this build's own, dynamically linked: the initramfs holds every shared
library they load (as ldd names them, each at the same path as here), the
maths libraries and the maths-library probe among them. What they print comes back through
the serial console's log, which is then judged line by line: Bochs's own exit
status says nothing (it is 1 even after a clean power-off).

The guest kernel is built from Debian's linux-source-6.1 once per machine,
and kept in a cache outside the build folder (SCENEBENCH_CACHE, else
$XDG_CACHE_HOME/scenebench, else ~/.cache/scenebench) under a key made of all
it is built from: the source archive, the compiler, the options and the
commands. Any build folder, or a fresh clone, then boots the same kernel; a
change to any of those builds another. Where a package is missing, the test
names it and exits with SKIP_STATUS.

The guest's clock counts instructions, not time: nothing inside is timed.
"""

import argparse
import gzip
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

SKIP_STATUS = 77

# What each step needs, and the Debian package that has it.
TOOLS = {
    "bochs-bin": "bochs",
    "script": "bsdutils",
    "grub-mkrescue": "grub-common",
    "xorriso": "xorriso",
    "mformat": "mtools",
    "cpio": "cpio",
    "make": "make",
    "gcc": "gcc",
    "bison": "bison",
    "flex": "flex",
    "bc": "bc",
    "lz4": "lz4",
}
FILES = {
    "/usr/share/bochs/BIOS-bochs-latest": "bochsbios",
    "/usr/share/vgabios/vgabios.bin": "vgabios",
    "/usr/lib/grub/i386-pc/modinfo.sh": "grub-pc-bin",
    "/usr/include/libelf.h": "libelf-dev",
}
KERNEL_SOURCE = "/usr/src/linux-source-6.1.tar.xz"  # Debian: linux-source-6.1

# The tiny kernel: what a serial console, an initramfs, ELF programs and
# Bochs's shutdown port need, and nothing else.
KERNEL_OPTIONS = [
    "--enable", "64BIT", "--enable", "PRINTK", "--enable", "TTY", "--enable", "SERIAL_8250",
    "--enable", "SERIAL_8250_CONSOLE", "--enable", "BLK_DEV_INITRD", "--enable", "RD_GZIP",
    "--disable", "RD_BZIP2", "--disable", "RD_LZMA", "--disable", "RD_XZ", "--disable", "RD_LZO",
    "--disable", "RD_LZ4", "--disable", "RD_ZSTD", "--enable", "BINFMT_ELF", "--enable", "PROC_FS",
    "--enable", "DEVTMPFS", "--disable", "KERNEL_XZ", "--enable", "KERNEL_LZ4",
    "--enable", "EARLY_PRINTK", "--enable", "POSIX_TIMERS", "--enable", "FUTEX",
    "--enable", "MULTIUSER", "--enable", "ACPI", "--enable", "X86_IOPL_IOPERM",
    "--disable", "MODULES",
]

# Without clearcpuid, Linux turns XSAVE, and with it AVX-512, off: Bochs
# reports a wrong size for the compacted XSAVE area.
KERNEL_LINE = "console=ttyS0,115200 clearcpuid=xsaves,xsavec panic=0"

BOCHSRC = """\
display_library: term
megs: 512
cpu: model=corei7_skylake_x, count=1, ips=50000000, reset_on_triple_fault=0, ignore_bad_msrs=1
romimage: file=/usr/share/bochs/BIOS-bochs-latest, options=fastboot
vgaromimage: file=/usr/share/vgabios/vgabios.bin
pci: enabled=1, chipset=i440fx
ata0: enabled=1, ioaddr1=0x1f0, ioaddr2=0x3f0, irq=14
ata0-master: type=cdrom, path=boot.iso, status=inserted
boot: cdrom
clock: sync=none, time0=local
com1: enabled=1, mode=file, dev=serial.log
log: bochs.log
panic: action=fatal
error: action=report
info: action=report
debug: action=ignore
sound: driver=dummy
speaker: enabled=0
"""


class Failure(Exception):
    pass


def missing_packages():
    missing = sorted({package for tool, package in TOOLS.items() if not shutil.which(tool)} |
                     {package for path, package in FILES.items() if not os.path.exists(path)})
    if not os.path.exists(KERNEL_SOURCE):
        missing.append("linux-source-6.1")
    return missing


# How the tiny kernel is made, in the source's folder, one command after another.
KERNEL_BUILD = [
    ["make", "ARCH=x86_64", "tinyconfig"],
    ["./scripts/config", *KERNEL_OPTIONS],
    ["make", "ARCH=x86_64", "olddefconfig"],
    ["make", "ARCH=x86_64", "-j{jobs}", "bzImage"],
]


def cache_folder():
    """Where built guest kernels are kept: outside every build folder, so that
    each build and each fresh clone of this machine finds them."""
    if os.environ.get("SCENEBENCH_CACHE"):
        return os.environ["SCENEBENCH_CACHE"]
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "scenebench")


def kernel_key():
    """A digest of everything the guest kernel is made from: the source
    archive's bytes, the compiler that builds it, and the commands."""
    digest = hashlib.sha256()
    with open(KERNEL_SOURCE, "rb") as source:
        for block in iter(lambda: source.read(1 << 20), b""):
            digest.update(block)
    compiler = subprocess.run(["gcc", "--version"], capture_output=True, text=True, check=True)
    digest.update(json.dumps([compiler.stdout, KERNEL_BUILD]).encode())
    return digest.hexdigest()[:16]


def guest_kernel():
    """The tiny kernel, from the cache, or built into it first."""
    folder = os.path.join(cache_folder(), "guest-kernel", kernel_key())
    image = os.path.join(folder, "bzImage")
    if os.path.exists(image):
        print(f"the guest kernel, built before: {image}", flush=True)
        return image
    os.makedirs(folder, exist_ok=True)
    # A folder of this process's own, so that two builds at once do not share
    # a source tree; the image is renamed into place whole.
    with tempfile.TemporaryDirectory(dir=folder, prefix="build-") as build:
        print(f"building the guest kernel from {KERNEL_SOURCE} into {folder} "
              "(once per machine; a few minutes)", flush=True)
        started = time.monotonic()
        with tarfile.open(KERNEL_SOURCE) as archive:
            top = archive.next().name.split("/")[0]
            archive.extractall(build)
        source = os.path.join(build, top)
        log_path = os.path.join(folder, "build.log")
        jobs = str(len(os.sched_getaffinity(0)))  # the processors this process may use
        with open(log_path, "w") as log:
            for command in KERNEL_BUILD:
                command = [word.format(jobs=jobs) for word in command]
                if subprocess.run(command, cwd=source, stdout=log,
                                  stderr=subprocess.STDOUT).returncode:
                    raise Failure(f"the guest kernel's build failed at {' '.join(command)}: "
                                  f"see {log_path}")
        part = os.path.join(build, "bzImage")
        shutil.copy(os.path.join(source, "arch", "x86", "boot", "bzImage"), part)
        os.rename(part, image)
    print(f"guest kernel built in {time.monotonic() - started:.0f} s", flush=True)
    return image


def shared_libraries(program):
    """The paths of the shared libraries that program loads, its dynamic
    loader among them, as ldd names them here."""
    result = subprocess.run(["ldd", program], capture_output=True, text=True)
    if result.returncode:
        return []  # statically linked
    return re.findall(r"(?:=> )?(/\S+) \(0x", result.stdout)


def initramfs(run, programs):
    """A gzipped cpio archive of /init and the programs, at the root, and each
    shared library they load, at its path here."""
    root = os.path.join(run, "root")
    os.makedirs(root)
    for name, path in programs.items():
        shutil.copy(path, os.path.join(root, name))
        os.chmod(os.path.join(root, name), 0o755)
    for library in sorted({lib for path in programs.values() for lib in shared_libraries(path)}):
        inside = os.path.join(root, library.lstrip("/"))
        os.makedirs(os.path.dirname(inside), exist_ok=True)
        shutil.copy(library, inside)  # the file itself, where a link names it here
    names = []  # each folder before what it holds, as cpio wants them
    for folder, _, files in os.walk(root):
        inside = os.path.relpath(folder, root)
        names += ([] if inside == "." else [inside]) + [os.path.normpath(os.path.join(inside, f))
                                                        for f in files]
    names = "\n".join(names) + "\n"
    archive = subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root,
                             input=names.encode(),
                             capture_output=True, check=True).stdout
    path = os.path.join(run, "initramfs.gz")
    with gzip.open(path, "wb", compresslevel=6) as file:
        file.write(archive)
    return path


def boot_iso(run, kernel, ramdisk, parameters):
    boot = os.path.join(run, "iso", "boot")
    os.makedirs(os.path.join(boot, "grub"))
    shutil.copy(kernel, os.path.join(boot, "vmlinuz"))
    shutil.copy(ramdisk, os.path.join(boot, "initramfs.gz"))
    with open(os.path.join(boot, "grub", "grub.cfg"), "w") as cfg:
        cfg.write("serial --unit=0 --speed=115200\nterminal_input serial console\n"
                  "terminal_output serial console\nset timeout=0\n"
                  f'menuentry "scenebench" {{\n  linux /boot/vmlinuz {KERNEL_LINE} {parameters}\n'
                  "  initrd /boot/initramfs.gz\n}\n")
    result = subprocess.run(["grub-mkrescue", "-o", os.path.join(run, "boot.iso"),
                             os.path.join(run, "iso")], capture_output=True, text=True)
    if result.returncode:
        raise Failure("grub-mkrescue failed: " + result.stderr.strip()[-500:])


def keep_logs(run, work):
    """Bochs's own logs, copied out of the run's folder before it goes: where
    a failure's message points."""
    kept = os.path.join(work, "failed-run")
    shutil.rmtree(kept, ignore_errors=True)
    os.makedirs(kept)
    for name in ("bochs.log", "bochs.stdout", "serial.log"):
        if os.path.exists(os.path.join(run, name)):
            shutil.copy(os.path.join(run, name), kept)
    return kept


def pseudo_terminal_problem():
    """Why no pseudo-terminal can be opened here (script(1) needs one for the
    term display), or None."""
    try:
        primary, secondary = os.openpty()
    except OSError as error:
        return f"no pseudo-terminal can be opened ({error.strerror}): mount devpts on /dev/pts"
    os.close(primary)
    os.close(secondary)
    return None


def run_bochs(run, timeout, work):
    """Boots the ISO; returns the serial console's log and the wall time."""
    problem = pseudo_terminal_problem()
    if problem:
        raise Failure(f"Bochs cannot start: {problem}")
    with open(os.path.join(run, "bochsrc.txt"), "w") as rc:
        rc.write(BOCHSRC)
    with open(os.path.join(run, "debugger.rc"), "w") as rc:
        rc.write("c\nquit\n")  # Debian's Bochs starts in its debugger: continue
    # The term display needs a terminal: script(1) gives it one.
    command = ["script", "-q", "-e", "-c", "bochs-bin -q -f bochsrc.txt -rc debugger.rc",
               "/dev/null"]
    started = time.monotonic()
    with open(os.path.join(run, "bochs.stdout"), "wb") as out:
        try:
            subprocess.run(command, cwd=run, stdin=subprocess.DEVNULL, stdout=out,
                           stderr=subprocess.STDOUT, env={**os.environ, "TERM": "xterm"},
                           timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the emulated machine did not power off within {timeout} s; "
                          f"its logs are in {keep_logs(run, work)}")
    wall = time.monotonic() - started
    try:
        with open(os.path.join(run, "serial.log"), errors="replace") as log:
            return log.read().replace("\r", ""), wall
    except FileNotFoundError:
        raise Failure(f"Bochs wrote no serial log: see its logs in {keep_logs(run, work)}")


def judge(log, kernel, pass_sum):
    """The faults in the serial log; none where every expected line is there."""
    guest = log[log.find("scenebench-guest: start"):] if "scenebench-guest: start" in log else ""
    expected = [
        ("the guest's start", r"^scenebench-guest: start$"),
        ("the kernel tests' success", r"^scenebench-guest: /kernel_tests exited 0$"),
        ("every kernel test passed", r"^\[  PASSED  \] [0-9]+ tests?\.$"),
        (f"one_pass choosing {kernel} with the pass sum {pass_sum}",
         rf"^{re.escape(kernel)} {pass_sum}$"),
        ("one_pass's success", r"^scenebench-guest: /one_pass exited 0$"),
        ("the guest's end", r"^scenebench-guest: end$"),
    ]
    faults = [f"missing: {what}" for what, pattern in expected
              if not re.search(pattern, guest, re.M)]
    for pattern, what in ((r"^\[  FAILED  \]", "a failed test"),
                          (r"^\[  SKIPPED \]", "a skipped test (the processor lacks the kernel's "
                                               "instruction set?)")):
        if re.search(pattern, guest, re.M):
            faults.append(what)
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True, help="folder for the runs and their logs")
    parser.add_argument("--init", required=True)
    parser.add_argument("--kernel-tests", required=True)
    parser.add_argument("--one-pass", required=True)
    parser.add_argument("--kernel", required=True, help="the kernel one_pass must choose")
    parser.add_argument("--pass-sum", type=int, required=True)
    parser.add_argument("--gtest-filter", required=True)
    parser.add_argument("--row-groups", type=int, default=40,
                        help="groups of rows whose codes the kernel tests compare")
    parser.add_argument("--timeout", type=int, default=1200, help="seconds for the boot")
    args = parser.parse_args()

    missing = missing_packages()
    if missing:
        print("skipped: the emulated AVX-512 machine needs these Debian packages: "
              + " ".join(missing))
        return SKIP_STATUS
    os.makedirs(args.work, exist_ok=True)
    try:
        kernel = guest_kernel()
        with tempfile.TemporaryDirectory(dir=args.work, prefix="run-") as run:
            ramdisk = initramfs(run, {"init": args.init, "kernel_tests": args.kernel_tests,
                                      "one_pass": args.one_pass})
            # LD_BIND_NOW: every symbol bound at load, so that no call goes
            # through the loader's lazy binding, which saves the registers
            # with XSAVEC at the size that Bochs misreports.
            parameters = (f"GTEST_FILTER={args.gtest_filter} GTEST_COLOR=no "
                          f"SCENEBENCH_KERNEL_TEST_ROW_GROUPS={args.row_groups} LD_BIND_NOW=1")
            boot_iso(run, kernel, ramdisk, parameters)
            log, wall = run_bochs(run, args.timeout, args.work)
            kept = os.path.join(args.work, "serial.log")
            with open(kept, "w") as file:
                file.write(log)
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    start = log.find("scenebench-guest: start")
    print(log[start:] if start >= 0 else log[-4000:])
    print(f"(booted, ran and powered off in {wall:.0f} s of wall time; log kept in {kept})")
    faults = judge(log, args.kernel, args.pass_sum)
    for fault in faults:
        print("FAILED:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--missing-packages"]:  # for the configuration's message
        print(" ".join(missing_packages()))
        sys.exit(0)
    sys.exit(main())
