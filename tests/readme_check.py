#!/usr/bin/env python3
"""Runs the shell commands of README.md as a reader would, in a fresh clone.

A fenced block whose info string is "sh install" builds and installs from the
clone: it runs first, in the clone's root, with HOME a new empty directory
(so "~/.local" is a staging place) and ~/.local/bin first on PATH. Every
"sh" block then runs, in the README's order, in one folder that holds a song
(song.kar, the bundled example), a damaged one (broken.kar) and a folder of
songs (songs/). Any other
info string ("text", "cmd", "sh norun", none) is shown to the reader only.
Every command must succeed.

usage: tests/readme_check.py [REPOSITORY]   (default: this checkout, at HEAD)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# A fence may be indented, as inside a list item; its body loses that indent.
FENCE = re.compile(r"^([ \t]*)```([^\n`]*)\n(.*?)^\1```[ \t]*$", re.M | re.S)


def blocks(readme):
    """(info string, body) of every fenced block, in order."""
    found = []
    for m in FENCE.finditer(readme):
        indent = m.group(1)
        lines = [line[len(indent):] if line.startswith(indent) else line
                 for line in m.group(3).splitlines(keepends=True)]
        found.append((m.group(2).strip(), "".join(lines)))
    return found


def run(script, cwd, env, what):
    result = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=cwd, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        output = result.stdout.decode("utf-8", "replace")[-4000:]
        sys.exit(f"readme: a {what} block failed (exit code {result.returncode}):\n{script}\n"
                 f"its output, the end:\n{output}")
    print(f"readme: ran {what}: {script.splitlines()[0]}")


def main():
    repository = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                                 os.path.join(os.path.dirname(__file__), ".."))
    work = tempfile.mkdtemp(prefix="lirotex-readme-")
    try:
        clone = os.path.join(work, "lirotex")
        subprocess.run(["git", "clone", "-q", repository, clone], check=True)
        with open(os.path.join(clone, "README.md"), encoding="utf-8") as f:
            found = blocks(f.read())
        install = [body for info, body in found if info == "sh install"]
        user = [body for info, body in found if info == "sh"]
        if not install or not user:
            sys.exit("readme: no 'sh install' or no 'sh' block in README.md")

        home = os.path.join(work, "home")
        os.mkdir(home)
        env = dict(os.environ, HOME=home, PATH=os.path.join(home, ".local/bin") + ":" + os.environ["PATH"])
        env.pop("LIROTEX_CORPUS", None)
        for body in install:
            run(body, clone, env, "sh install")

        songs = os.path.join(work, "music")
        os.makedirs(os.path.join(songs, "songs"))
        demo = os.path.join(clone, "examples", "demo.kar")
        shutil.copy(demo, os.path.join(songs, "song.kar"))
        for name in ("first.kar", "second song.kar"):
            shutil.copy(demo, os.path.join(songs, "songs", name))
        # A damaged song: the example cut short in its second track.
        with open(demo, "rb") as f, open(os.path.join(songs, "broken.kar"), "wb") as out:
            out.write(f.read(700))
        for body in user:
            run(body, songs, env, "sh")
        print(f"readme: {len(install)} install and {len(user)} user blocks ran")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
