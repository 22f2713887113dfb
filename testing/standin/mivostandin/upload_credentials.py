"""Upload credentials that stand-in services hand out and the upload
services check: one table for every module that issues them (the document
service now, the log-credential service later)."""
import threading


class UploadCredentials:
    def __init__(self):
        self.lock = threading.Lock()
        self.oss = {}  # access key id -> (secret, security token)
        self.sfs_tokens = set()

    def add_oss(self, key_id, secret, token):
        with self.lock:
            self.oss[key_id] = (secret, token)

    def oss_secret(self, key_id, token):
        """The secret of a key id issued with this token, else None."""
        with self.lock:
            issued = self.oss.get(key_id)
        if issued is None or issued[1] != token:
            return None
        return issued[0]

    def add_sfs(self, token):
        with self.lock:
            self.sfs_tokens.add(token)

    def has_sfs(self, token):
        with self.lock:
            return token in self.sfs_tokens
