#!/usr/bin/env python3
"""Runs clang-tidy over C++ files, several at once, skipping files already known to pass.

    /usr/bin/python3 scripts/tidy.py BUILD_DIR FILE...

BUILD_DIR holds compile_commands.json. A file that passed is remembered in ~/.cache/quorvan-tidy
(QUORVAN_TIDY_CACHE picks another folder) under a hash of what decides the result: the file as
the compiler sees it (clang++ -E with its compile command, comments kept, so every header and
every NOLINT counts), the .clang-tidy text and the clang-tidy version. An unchanged file is then
not checked again, in this checkout or any other. Files with findings are never remembered.
Prints the findings and exits 1 when there is one; exits 0 when every file passes.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys
import time


def tidy_commands(build):
    """The build's compile commands as clang reads them, written to BUILD/tidy/."""
    entries = json.load(open(os.path.join(build, "compile_commands.json")))
    for e in entries:
        c = e["command"]
        # The build uses GCC's precompiled headers, which clang cannot read; every file includes
        # what it needs itself.
        c = re.sub(r"\s-include\s+\S*cmake_pch\.hxx", "", c)
        c = re.sub(r"\s-(fpch-preprocess|Winvalid-pch)\b", "", c)
        # clang 14 knows C++23 by its draft name.
        c = c.replace("-std=c++23", "-std=c++2b")
        # Asio looks for clang's coroutines in <experimental/coroutine>, which libstdc++ lacks;
        # clang 14 runs the standard <coroutine> of libstdc++ 12 well enough to read the code.
        c += " -DASIO_HAS_CO_AWAIT=1 -DASIO_HAS_STD_COROUTINE=1"
        e["command"] = c
    out = os.path.join(build, "tidy")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "compile_commands.json"), "w") as f:
        json.dump(entries, f)
    by_file = {}
    for e in entries:
        by_file.setdefault(os.path.realpath(e["file"]), e)  # the first, as clang-tidy takes it
    return out, by_file


def preprocessed(entry):
    """The file as clang sees it under its compile command, or None when that fails."""
    args = shlex.split(entry["command"])
    kept = ["clang++"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
        elif a == "-o":
            skip = True
        elif a != "-c" and a != entry["file"]:
            kept.append(a)
    kept += ["-E", "-C", "-P", "-w", entry["file"]]
    r = subprocess.run(kept, cwd=entry["directory"], capture_output=True)
    return r.stdout if r.returncode == 0 else None


def check(path, entry, commands, config_key, cache):
    """(path, findings text, came from the cache)."""
    key = None
    if entry is not None:
        text = preprocessed(entry)
        if text is not None:
            key = hashlib.sha256(config_key + text).hexdigest()
            if os.path.exists(os.path.join(cache, key)):
                return path, "", True
    r = subprocess.run(["clang-tidy", "-p", commands, "--quiet", path], capture_output=True, text=True)
    findings = "\n".join(line for line in r.stdout.splitlines() if re.search(r": (warning|error): ", line))
    if r.returncode != 0 and not findings:
        findings = f"{path}: error: clang-tidy failed ({r.returncode}): {r.stderr.strip()[-400:]}"
    if not findings and key is not None:
        open(os.path.join(cache, key), "w").close()
    return path, findings, False


def main():
    build, files = sys.argv[1], sys.argv[2:]
    started = time.monotonic()
    commands, by_file = tidy_commands(build)
    cache = os.environ.get("QUORVAN_TIDY_CACHE") or os.path.expanduser("~/.cache/quorvan-tidy")
    os.makedirs(cache, exist_ok=True)
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True).stdout
    config_key = version + b"\0" + open(".clang-tidy", "rb").read() + b"\0"
    findings, reused = set(), 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        jobs = [pool.submit(check, f, by_file.get(os.path.realpath(f)), commands, config_key, cache) for f in files]
        for job in concurrent.futures.as_completed(jobs):
            path, text, cached = job.result()
            reused += cached
            findings.update(line for line in text.splitlines() if line)
    for line in sorted(findings):
        print(line)
    seconds = time.monotonic() - started
    summary = f"{len(files)} file(s), {reused} unchanged since they passed, {seconds:.0f} s"
    if findings:
        print(f"tidy: {len(findings)} finding(s) above; {summary}")
        return 1
    print(f"tidy: every file passes; {summary}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
