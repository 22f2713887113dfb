#!/usr/bin/python3
"""Independent encoder and decoder of the library's local content files.

Written from the file format alone (no code shared with the library), so
tests can check the C++ implementation against it in both directions.

  content_file_tool.py encode|decode MODE IN OUT KEYFILE

MODE is "app" (application key) or "builtin" (the deployment's key table).
KEYFILE holds "name=value" lines: app_id, app_sign (hex), default_id,
key_table (hex), head_word, tail_word, modulus, threshold.
Exit status 0 on success, 1 when the input is refused.
"""
import hashlib
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def md5_hex(data: bytes) -> bytes:
    return hashlib.md5(data).hexdigest().encode()


def keys_for(mode, params):
    if mode == "app":
        sign = bytes.fromhex(params["app_sign"])
        if len(sign) < 32:
            raise ValueError("signature shorter than 32 bytes")
        number = int(params["app_id"])
        key_text = sign[:32].hex().encode()
    else:
        table = bytes.fromhex(params["key_table"])
        number = int(params["default_id"])
        key_text = table[16:32].hex().encode()
    key = hashlib.md5(key_text).digest()
    iv = hashlib.md5(str(number).encode()).digest()
    return number, key, iv


def rule(number, params):
    modulus = int(params["modulus"])
    return (md5_hex(params["head_word"].encode()),
            md5_hex(params["tail_word"].encode()),
            md5_hex(str(number).encode()),
            number % modulus if modulus else 0,
            int(params["threshold"]))


def encode(content: bytes, mode, params) -> bytes:
    number, key, iv = keys_for(mode, params)
    head, tail, check, p, threshold = rule(number, params)
    if p and len(content) > threshold and len(content) > p:
        payload = content[:p] + check + content[p:]
    else:
        payload = content
    plain = head + payload + tail
    pad = 16 - len(plain) % 16
    plain += bytes([pad]) * pad if mode == "app" else b" " * pad
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    cipher = enc.update(plain) + enc.finalize()
    body = cipher.hex().encode() if mode == "app" else cipher
    return b"ovim" + body + b"mivo"


def decode(stored: bytes, mode, params) -> bytes:
    number, key, iv = keys_for(mode, params)
    if len(stored) < 8 or stored[:4] != b"ovim" or stored[-4:] != b"mivo":
        raise ValueError("markers")
    body = stored[4:-4]
    if mode == "app":
        body = bytes.fromhex(body.decode("ascii"))
    if not body or len(body) % 16:
        raise ValueError("body length")
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    plain = dec.update(body) + dec.finalize()
    if mode == "app":
        pad = plain[-1]
        if not 1 <= pad <= 16 or plain[-pad:] != bytes([pad]) * pad:
            raise ValueError("padding")
        plain = plain[:-pad]
    head, tail, check, p, threshold = rule(number, params)
    if not plain.startswith(head):
        raise ValueError("head")
    end = plain.rfind(tail)
    if end < 0:
        raise ValueError("tail")
    if p and len(plain) > 96 + threshold:
        if plain[32 + p:64 + p] != check or end <= 64 + p:
            raise ValueError("check text")
        return plain[32:32 + p] + plain[64 + p:end]
    if end <= 32:
        raise ValueError("empty")
    return plain[32:end]


def main(argv):
    action, mode, source, target, keyfile = argv[1:6]
    params = {}
    with open(keyfile) as f:
        for line in f:
            name, _, value = line.rstrip("\n").partition("=")
            params[name] = value
    with open(source, "rb") as f:
        data = f.read()
    try:
        result = (encode if action == "encode" else decode)(data, mode, params)
    except ValueError as error:
        print("refused:", error, file=sys.stderr)
        return 1
    with open(target, "wb") as f:
        f.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
