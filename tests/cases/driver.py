#!/usr/bin/env python3
"""Black-box driver: runs the built binary from a table of cases.

Each case file (tests/cases/<applet>.py) defines CASES, a list of Case. Every
case runs in a fresh scratch directory with the files it asks for, under the
applet name given as argv[0] (through a link of that name, so the binary sees
the name exactly as a user's link would give it), and its standard output,
standard error, exit status and resulting files are compared.
"""
import argparse
import importlib.util
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


class Dir:
    def __init__(self, mode=None):
        self.mode = mode


class Link:
    def __init__(self, target):
        self.target = target


class Fifo:
    pass


class File:
    def __init__(self, content=b"", mode=0o644):
        self.content = content
        self.mode = mode


class Missing:
    pass


class Re:
    def __init__(self, pattern):
        self.pattern = pattern


class Case:
    def __init__(self, name, argv, stdin=b"", files=None, setup=None, env=None,
                 stdout="", stderr="", status=0, after=None, check=None, timeout=30, root=False):
        self.name = name
        self.argv = argv
        self.stdin = stdin
        self.files = files or {}
        self.setup = setup
        self.env = env or {}
        self.stdout = stdout
        self.stderr = stderr
        self.status = status
        self.after = after or {}
        self.check = check
        self.timeout = timeout
        # Needs root (owners, device nodes): skipped, not failed, for anyone else.
        self.root = root


def as_bytes(v):
    return v.encode() if isinstance(v, str) else v


def make_files(root, files):
    for path, item in files.items():
        full = os.path.join(root, path.rstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(item, Dir):
            os.makedirs(full, exist_ok=True)
            if item.mode is not None:
                os.chmod(full, item.mode)
        elif isinstance(item, Link):
            os.symlink(item.target, full)
        elif isinstance(item, Fifo):
            os.mkfifo(full)
        elif isinstance(item, File):
            with open(full, "wb") as f:
                f.write(as_bytes(item.content))
            os.chmod(full, item.mode)
        else:
            with open(full, "wb") as f:
                f.write(as_bytes(item))


def matches(expected, actual):
    if expected is None:
        return True
    if isinstance(expected, Re):
        return re.fullmatch(as_bytes(expected.pattern), actual, re.S) is not None
    return as_bytes(expected) == actual


def show(v):
    if isinstance(v, Re):
        return "matching /%s/" % v.pattern
    return repr(as_bytes(v))


def make_applet_link(binary, exe, name, wrapper):
    if not wrapper:
        os.symlink(binary, exe)
        return
    # The host cannot execute the binary itself: the name on PATH (for setup
    # snippets, and for programs the binary starts) is a script that goes
    # through the emulator.
    words = " ".join(shlex.quote(w) for w in wrapper + ["-0", name, binary])
    with open(exe, "w") as f:
        f.write('#!/bin/sh\nexec %s "$@"\n' % words)
    os.chmod(exe, 0o755)


def run_case(binary, case, bindir, wrapper=None):
    scratch = tempfile.mkdtemp(prefix="kxcase-")
    try:
        make_files(scratch, case.files)
        env = {"PATH": bindir + ":/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C",
               "TZ": "UTC", "HOME": scratch}
        env.update(case.env)
        if case.setup:
            subprocess.run(["bash", "-ec", case.setup], cwd=scratch, env=env, check=True)
        name = case.argv[0]
        exe = binary
        if name != "kestrix" and "/" not in name:
            exe = os.path.join(bindir, name)
            if not os.path.lexists(exe):
                make_applet_link(binary, exe, name, wrapper)
        argv, executable = case.argv, exe
        if wrapper:
            # An emulator in front: it gets the program as a path and hands
            # the applet name on as argv[0] (-0).
            argv = wrapper + ["-0", name, binary] + case.argv[1:]
            executable = None
        p = subprocess.run(argv, executable=executable, cwd=scratch, env=env,
                           input=as_bytes(case.stdin), stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=case.timeout)
        problems = []
        if not matches(case.stdout, p.stdout):
            problems.append("stdout: expected %s\n          got      %r" % (show(case.stdout), p.stdout))
        if not matches(case.stderr, p.stderr):
            problems.append("stderr: expected %s\n          got      %r" % (show(case.stderr), p.stderr))
        if case.status is not None and p.returncode != case.status:
            problems.append("status: expected %d, got %d" % (case.status, p.returncode))
        for path, want in case.after.items():
            full = os.path.join(scratch, path)
            if isinstance(want, Missing):
                if os.path.lexists(full):
                    problems.append("%s: expected to be gone" % path)
                continue
            if not os.path.exists(full):
                problems.append("%s: missing" % path)
                continue
            with open(full, "rb") as f:
                got = f.read()
            if not matches(want, got):
                problems.append("%s: expected %s, got %r" % (path, show(want), got))
        if case.check and not problems:
            try:
                case.check(scratch)
            except AssertionError as e:
                problems.append("check: %s" % e)
        return problems
    finally:
        subprocess.run(["chmod", "-R", "u+rwx", scratch], stderr=subprocess.DEVNULL)
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("-k", dest="pick", default=None)
    ap.add_argument("--wrapper", default=None,
                    help="command words to start the binary through, e.g. an emulator")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    bindir = tempfile.mkdtemp(prefix="kxbin-")
    passed = failed = skipped = 0
    is_root = os.geteuid() == 0
    try:
        for path in args.files:
            loader_spec = importlib.util.spec_from_file_location(
                "cases_" + os.path.basename(path)[:-3], path)
            mod = importlib.util.module_from_spec(loader_spec)
            loader_spec.loader.exec_module(mod)
            for case in mod.CASES:
                if args.pick and args.pick not in case.name:
                    continue
                if case.root and not is_root:
                    skipped += 1
                    print("skip %s: %s (needs root)" % (os.path.basename(path), case.name))
                    continue
                try:
                    problems = run_case(binary, case, bindir,
                                        args.wrapper.split() if args.wrapper else None)
                except subprocess.TimeoutExpired:
                    problems = ["timed out after %ss" % case.timeout]
                if problems:
                    failed += 1
                    print("FAIL %s: %s %r" % (os.path.basename(path), case.name, case.argv))
                    for pr in problems:
                        print("     " + pr)
                else:
                    passed += 1
                    print("ok   %s: %s" % (os.path.basename(path), case.name))
    finally:
        shutil.rmtree(bindir, ignore_errors=True)
    print("%d passed, %d failed" % (passed, failed) + (", %d skipped" % skipped if skipped else ""))
    return 1 if failed or not (passed or skipped) else 0


if __name__ == "__main__":
    # Case files import "driver": let them share this module's classes.
    sys.modules["driver"] = sys.modules["__main__"]
    sys.exit(main())
