"""Reads the deployment configuration that the library embeds.

Format: one "key = value" per line; lines starting with '#' and blank lines
are ignored. Keys ending in "_file" name a file relative to the folder of the
configuration file that holds them. Later files replace the entries of
earlier ones, as the library's run-time override does.
"""
import os


def read_files(paths):
    """The merged entries of the files, later files winning."""
    entries = {}
    for path in paths:
        entries.update(read_file(path))
    return entries


def read_file(path):
    folder = os.path.dirname(os.path.abspath(path))
    entries = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, sep, value = line.partition("=")
            if not sep:
                continue
            key, value = key.strip(), value.strip()
            if key.endswith("_file") and value:
                value = os.path.join(folder, value)
            entries[key] = value
    return entries
