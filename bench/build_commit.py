"""The commit a build of the daemon was made from, for the reports of the benches that compare
builds: the commit its CMake build directory's source tree is at, "+dirty" when that tree has
changes not committed, and "built before it" when the binary is older than the commit (the tree
moved on since the build)."""
import os
import subprocess


def build_dir(binary):
    """The CMake build directory of a binary: the nearest directory above it with a
    CMakeCache.txt; None when there is none."""
    d = os.path.dirname(os.path.abspath(binary))
    while True:
        if os.path.exists(os.path.join(d, "CMakeCache.txt")):
            return d
        parent = os.path.dirname(d)
        if parent == d:
            return None
        d = parent


def source_dir(build):
    """The source tree of a CMake build directory (CMAKE_HOME_DIRECTORY of its cache)."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return line.split("=", 1)[1].strip()
    return None


def git(tree, *args):
    """git's output in `tree`; None when it fails (no git, not a work tree)."""
    try:
        done = subprocess.run(["git", "-C", tree, *args], capture_output=True, text=True,
                              timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return done.stdout.strip() if done.returncode == 0 else None


def commit_of(binary):
    """"<short commit>" of the build of `binary`, with "+dirty" and "(built before it)" when they
    hold; "commit unknown (...)" when the binary has no build directory or its source no git."""
    build = build_dir(binary)
    source = source_dir(build) if build else None
    if not source:
        return "commit unknown (no CMake build directory)"
    commit = git(source, "rev-parse", "--short", "HEAD")
    if not commit:
        return f"commit unknown (no git at {source})"
    dirty = git(source, "status", "--porcelain", "--untracked-files=no")
    text = commit + ("+dirty" if dirty else "")
    committed = git(source, "log", "-1", "--format=%ct", "HEAD")
    if committed and os.path.exists(binary) and os.path.getmtime(binary) < int(committed):
        text += " (built before it)"
    return text


def describe(name, binary):
    """One line of a report: the build's name, its commit and its binary."""
    return f"{name}: {commit_of(binary)}, {os.path.abspath(binary)}"


def print_builds(ours, baseline=None):
    """The builds a bench runs, each with its commit: ours and, when given, the baseline."""
    print("builds: " + describe("printserverd", ours), flush=True)
    if baseline:
        print("        " + describe("baseline", baseline), flush=True)
