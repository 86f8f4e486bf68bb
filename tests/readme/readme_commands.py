#!/usr/bin/env python3
"""Runs the command blocks of the README's user sections, taken from
README.md itself, so that the text a new user follows and this test cannot
drift apart.

Every ```sh (or ```bash, or unlabelled) block above the line
"<!-- readme-test: end of user sections -->" must follow a marker line:

  <!-- readme-test: dry-run -->       each `make ...` line runs as `make -n ...`
                                       (the targets exist; the builds themselves
                                       are what `make test` has just done)
  <!-- readme-test: makes FILE... -->  the block runs as written (bash, -e, with
                                       pipefail) from the top of the checkout;
                                       then each FILE (a glob is allowed) must
                                       exist, be new and not be empty; a FILE
                                       that is not a glob must be named in the
                                       block (at least by its last part)

Blocks run in their order, so a later one may use what an earlier one made;
the folder given by --fresh is removed first, so every input is made by the
README's own commands. HOME is an empty folder of the test's own during the
run and must stay empty: the commands never write into the user's home.

    readme_commands.py --repo DIR [--fresh build/try] [--timeout SECONDS] [--list]
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

MARKER = re.compile(r"^<!--\s*readme-test:\s*(.*?)\s*-->\s*$")
END_OF_USER_SECTIONS = "end of user sections"
RUN_LANGUAGES = {"", "sh", "bash"}


class Block:
    def __init__(self, line, kind, files, text):
        self.line = line  # README line of the opening fence
        self.kind = kind  # "dry-run" or "makes"
        self.files = files
        self.text = text


def parse(readme_lines):
    """The marked blocks of the user sections; raises ValueError for a block
    without a marker, a marker without a block, or an unknown marker."""
    blocks = []
    pending = None  # (line number, kind, files) of a marker waiting for its block
    in_block = False
    ended = False
    for number, line in enumerate(readme_lines, 1):
        stripped = line.rstrip("\n")
        if in_block:
            if stripped.startswith("```"):
                in_block = False
                if block is not None:
                    blocks.append(block)
            elif block is not None:
                block.text += stripped + "\n"
            continue
        marker = MARKER.match(stripped)
        if marker:
            words = marker.group(1).split()
            if marker.group(1) == END_OF_USER_SECTIONS:
                ended = True
                break
            if pending is not None:
                raise ValueError("README.md:%d: a readme-test marker without a command block" % pending[0])
            if not words or words[0] not in ("dry-run", "makes"):
                raise ValueError("README.md:%d: unknown readme-test marker: %s" % (number, marker.group(1)))
            if words[0] == "dry-run" and len(words) > 1:
                raise ValueError("README.md:%d: dry-run takes no files" % number)
            if words[0] == "makes" and len(words) == 1:
                raise ValueError("README.md:%d: 'makes' names no file to check" % number)
            pending = (number, words[0], words[1:])
            continue
        if stripped.startswith("```"):
            language = stripped[3:].strip()
            in_block = True
            block = None
            if pending is not None:
                block = Block(number, pending[1], pending[2], "")
                pending = None
            elif language in RUN_LANGUAGES:
                raise ValueError("README.md:%d: a command block without a readme-test marker "
                                 "(<!-- readme-test: makes FILE... --> or <!-- readme-test: dry-run -->)" % number)
            continue
        if pending is not None and stripped.strip():
            raise ValueError("README.md:%d: a readme-test marker without a command block" % pending[0])
    if not ended:
        raise ValueError("README.md has no '<!-- readme-test: %s -->' line" % END_OF_USER_SECTIONS)
    if in_block:
        raise ValueError("README.md: a command block is not closed")
    if pending is not None:
        raise ValueError("README.md:%d: a readme-test marker without a command block" % pending[0])
    return blocks


def tail(text, lines=30):
    return "\n".join(text.splitlines()[-lines:])


def run_block(block, repo, env, timeout):
    """An error message, or None when the block did what it says."""
    started = time.time()
    if block.kind == "dry-run":
        commands = [l.strip() for l in block.text.splitlines() if l.strip() and not l.strip().startswith("#")]
        for command in commands:
            words = command.split()
            if words[0] != "make":
                return "a dry-run block holds a command other than make: %s" % command
            done = subprocess.run(["make", "-n"] + words[1:], cwd=repo, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=timeout)
            if done.returncode != 0:
                return "%s: make -n exits %d: %s" % (command, done.returncode, tail(done.stderr, 5))
        return None
    for name in block.files:
        if not glob.has_magic(name) and os.path.basename(name) not in block.text:
            return "the marker names %s, which the block does not mention" % name
    try:
        done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block.text], cwd=repo, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return "still running after %d s" % timeout
    output = done.stdout.decode("utf-8", "replace")
    if done.returncode != 0:
        return "exit status %d; its output ends:\n%s" % (done.returncode, tail(output))
    for name in block.files:
        found = [f for f in glob.glob(os.path.join(repo, name)) if os.path.isfile(f)]
        if not found:
            return "%s was not made; the block's output ends:\n%s" % (name, tail(output))
        # Made by this run, not left from an earlier one.
        stale = [f for f in found if os.path.getmtime(f) < started - 2]
        empty = [f for f in found if os.path.getsize(f) == 0]
        if stale:
            return "%s is older than this run" % os.path.relpath(stale[0], repo)
        if empty:
            return "%s is empty" % os.path.relpath(empty[0], repo)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repo", required=True, help="the checkout whose README.md is run")
    parser.add_argument("--fresh", default="build/try", help="folder removed before the run (inside the checkout)")
    parser.add_argument("--timeout", type=int, default=300, help="seconds a block may take")
    parser.add_argument("--list", action="store_true", help="print the blocks and run nothing")
    args = parser.parse_args()
    repo = os.path.abspath(args.repo)
    try:
        with open(os.path.join(repo, "README.md"), encoding="utf-8") as f:
            blocks = parse(f.readlines())
    except (OSError, ValueError) as e:
        print("readme_commands: %s" % e)
        return 1
    if not blocks:
        print("readme_commands: README.md marks no command block")
        return 1
    if args.list:
        for b in blocks:
            print("README.md:%d %s %s\n%s" % (b.line, b.kind, " ".join(b.files), b.text))
        return 0

    fresh = os.path.normpath(os.path.join(repo, args.fresh))
    if not fresh.startswith(repo + os.sep):
        print("readme_commands: --fresh %s is outside the checkout" % args.fresh)
        return 1
    shutil.rmtree(fresh, ignore_errors=True)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="readme-home-") as home:
        env = dict(os.environ, HOME=home)
        for b in blocks:
            started = time.time()
            problem = run_block(b, repo, env, args.timeout)
            took = time.time() - started
            first = b.text.strip().splitlines()[0] if b.text.strip() else ""
            if problem:
                failures += 1
                print("FAIL README.md:%d (%.1f s) %s\n    %s" % (b.line, took, first, problem.replace("\n", "\n    ")))
                print("    the block:\n" + "".join("      " + l + "\n" for l in b.text.splitlines()))
            else:
                print("ok   README.md:%d (%.1f s) %s" % (b.line, took, first))
        left = []
        for root, dirs, files in os.walk(home):
            left += [os.path.relpath(os.path.join(root, n), home) for n in dirs + files]
        if left:
            failures += 1
            print("FAIL the commands wrote into the home folder: %s" % ", ".join(sorted(left)[:10]))
    print("%d of %d README blocks failed" % (failures, len(blocks)) if failures else
          "all %d README blocks ran as written" % len(blocks))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
