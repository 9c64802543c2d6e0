"""The commit a bench names for a build of the daemon (bench/build_commit.py)."""
import os
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import build_commit  # noqa: E402


def git(tree, *args):
    return subprocess.run(["git", "-C", str(tree), "-c", "user.name=bench", "-c",
                           "user.email=bench@example.org", *args], check=True,
                          capture_output=True, text=True).stdout.strip()


@pytest.fixture
def build(tmp_path):
    """A source tree with one commit and its build directory holding a fresh binary; returns
    (source, binary, short commit)."""
    source = tmp_path / "src"
    source.mkdir()
    git(source, "init", "-q")
    (source / "main.cpp").write_text("int main() {}\n")
    git(source, "add", "main.cpp")
    git(source, "commit", "-q", "-m", "first")
    out = tmp_path / "out"
    (out / "bench").mkdir(parents=True)
    (out / "CMakeCache.txt").write_text(f"CMAKE_HOME_DIRECTORY:INTERNAL={source}\n")
    binary = out / "printserverd"
    binary.write_bytes(b"\x7fELF")
    return source, binary, git(source, "rev-parse", "--short", "HEAD")


def test_clean_tree(build):
    source, binary, commit = build
    assert build_commit.commit_of(str(binary)) == commit
    # a binary in a folder of the build (the benches' own) finds the same build directory
    assert build_commit.commit_of(str(binary.parent / "bench" / "bench_x")) == commit
    assert build_commit.describe("baseline", str(binary)) == f"baseline: {commit}, {binary}"


def test_dirty_tree(build):
    source, binary, commit = build
    (source / "main.cpp").write_text("int main() { return 1; }\n")
    assert build_commit.commit_of(str(binary)) == commit + "+dirty"


def test_binary_older_than_the_commit(build):
    source, binary, commit = build
    os.utime(binary, (1, 1))
    assert build_commit.commit_of(str(binary)) == commit + " (built before it)"


def test_unknown(tmp_path, build):
    source, binary, commit = build
    loose = tmp_path / "loose" / "printserverd"
    loose.parent.mkdir()
    loose.write_bytes(b"")
    assert build_commit.commit_of(str(loose)).startswith("commit unknown")
    (binary.parent / "CMakeCache.txt").write_text(f"CMAKE_HOME_DIRECTORY:INTERNAL={tmp_path}\n")
    assert build_commit.commit_of(str(binary)).startswith("commit unknown (no git")
