#!/usr/bin/env python3
"""Writes a zip archive of a folder that depends only on the files' names
and contents: entries sorted by name, every one dated SOURCE_DATE_EPOCH,
no owner or extra fields, deflated at level 9.

usage: reprozip.py ARCHIVE.zip FOLDER [PREFIX]
The entries are named PREFIX/relative-path (without PREFIX: relative-path).
"""
import os
import sys
import time
import zipfile


def main():
    archive, folder = sys.argv[1], sys.argv[2]
    prefix = sys.argv[3] + "/" if len(sys.argv) > 3 else ""
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "315532800"))
    # Zip dates start in 1980 and have two-second steps.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    names = []
    for root, dirs, files in os.walk(folder):
        for f in files:
            names.append(os.path.relpath(os.path.join(root, f), folder))
    names.sort()
    with zipfile.ZipFile(archive + ".tmp", "w") as z:
        for name in names:
            path = os.path.join(folder, name)
            info = zipfile.ZipInfo(prefix + name.replace(os.sep, "/"), stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below counts
            mode = 0o755 if os.access(path, os.X_OK) else 0o644
            info.external_attr = (0o100000 | mode) << 16
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(archive + ".tmp", archive)


if __name__ == "__main__":
    main()
