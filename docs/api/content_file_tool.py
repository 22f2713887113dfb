#!/usr/bin/python3
"""Encodes and decodes the library's local content files from the command
line, with the stand-in services' codec (testing/standin), which is written
from the file format alone, so tests can check the C++ implementation
against it in both directions.

  content_file_tool.py encode|decode MODE IN OUT KEYFILE

MODE is "app" (application key) or "builtin" (the deployment's key table).
KEYFILE holds "name=value" lines: app_id, app_sign (hex), default_id,
key_table (hex), head_word, tail_word, modulus, threshold.
Exit status 0 on success, 1 when the input is refused.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "testing", "standin"))

from mivostandin import content_files  # noqa: E402

# Key file names -> deployment configuration keys.
_DEPLOYMENT_KEYS = {
    "default_id": "content_default_id",
    "key_table": "content_key_table",
    "head_word": "content_head_word",
    "tail_word": "content_tail_word",
    "modulus": "content_modulus",
    "threshold": "content_threshold",
}


def main(argv):
    action, mode, source, target, keyfile = argv[1:6]
    params = {}
    with open(keyfile) as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            params[name] = value
    settings = {key: params[name] for name, key in _DEPLOYMENT_KEYS.items()}
    try:
        if mode == "app":
            keys = content_files.ContentKeys(
                settings, params["app_id"], bytes.fromhex(params["app_sign"]))
        else:
            keys = content_files.ContentKeys(settings)
        with open(source, "rb") as f:
            data = f.read()
        code = content_files.encode if action == "encode" else \
            content_files.decode
        result = code(data, keys)
    except ValueError as error:
        print("refused:", error, file=sys.stderr)
        return 1
    with open(target, "wb") as f:
        f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
