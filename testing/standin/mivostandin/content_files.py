"""The stored form of the library's local content files.

The configuration host delivers the preference document and the root
certificate in this form, and the library keeps them on disk in it:
"ovim" + body + "mivo", where the body is the AES-128-CBC encryption of the
wrapped text (head digest + payload + tail digest). With the application key
the body is lower-case hex and padded PKCS#7; with the built-in key table it
is raw bytes padded with spaces. Written from the file format alone; it
shares no code with the library.
"""
import hashlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


class Refused(ValueError):
    """The stored text does not decode under the given identity."""


def md5_hex(data: bytes) -> bytes:
    return hashlib.md5(data).hexdigest().encode()


class ContentKeys:
    """The rules of one key mode.

    app_id/app_sign are given for the application key mode; without them
    the deployment's default id and key table are used.
    """

    def __init__(self, deployment, app_id=None, app_sign=None):
        if app_sign is not None:
            if len(app_sign) < 32:
                raise ValueError("signature shorter than 32 bytes")
            self.with_app_key = True
            self.number = int(app_id)
            key_text = app_sign[:32].hex().encode()
        else:
            self.with_app_key = False
            table = bytes.fromhex(deployment["content_key_table"])
            self.number = int(deployment["content_default_id"])
            key_text = table[16:32].hex().encode()
        self.key = hashlib.md5(key_text).digest()
        self.iv = hashlib.md5(str(self.number).encode()).digest()
        self.head = md5_hex(deployment["content_head_word"].encode())
        self.tail = md5_hex(deployment["content_tail_word"].encode())
        self.check = md5_hex(str(self.number).encode())
        modulus = int(deployment["content_modulus"])
        self.split = self.number % modulus if modulus else 0
        self.threshold = int(deployment["content_threshold"])


def encode(content: bytes, keys: ContentKeys) -> bytes:
    if keys.split and len(content) > keys.threshold:
        payload = content[:keys.split] + keys.check + content[keys.split:]
    else:
        payload = content
    plain = keys.head + payload + keys.tail
    pad = 16 - len(plain) % 16
    plain += bytes([pad]) * pad if keys.with_app_key else b" " * pad
    enc = Cipher(algorithms.AES(keys.key), modes.CBC(keys.iv)).encryptor()
    cipher = enc.update(plain) + enc.finalize()
    body = cipher.hex().encode() if keys.with_app_key else cipher
    return b"ovim" + body + b"mivo"


def decode(stored: bytes, keys: ContentKeys) -> bytes:
    if len(stored) < 8 or stored[:4] != b"ovim" or stored[-4:] != b"mivo":
        raise Refused("markers")
    body = stored[4:-4]
    if keys.with_app_key:
        try:
            body = bytes.fromhex(body.decode("ascii"))
        except ValueError:
            raise Refused("hex body")
    if not body or len(body) % 16:
        raise Refused("body length")
    dec = Cipher(algorithms.AES(keys.key), modes.CBC(keys.iv)).decryptor()
    plain = dec.update(body) + dec.finalize()
    if keys.with_app_key:
        pad = plain[-1]
        if not 1 <= pad <= 16 or plain[-pad:] != bytes([pad]) * pad:
            raise Refused("padding")
        plain = plain[:-pad]
    if not plain.startswith(keys.head):
        raise Refused("head")
    end = plain.rfind(keys.tail)
    if end < 0:
        raise Refused("tail")
    split = keys.split
    if split and len(plain) > 96 + keys.threshold:
        if plain[32 + split:64 + split] != keys.check or end <= 64 + split:
            raise Refused("check text")
        return plain[32:32 + split] + plain[64 + split:end]
    if end <= 32:
        raise Refused("empty")
    return plain[32:end]
