"""The configuration host: preference documents and the root certificate.

Paths (GET; a query such as "?mivotoken=..." is ignored):
  /online/live/<appid>/doc_init.html   preference document of an application
  /test/live/test/doc_init.html        preference document of the test
                                       environment (the deployment's test
                                       application id and signature)
  /root/cert.2017                      the root-certificate bundle

Preference documents are delivered in the stored form under the
application's key, so the host must know the application's signature:
applications are registered through the "app" command. An application it
does not know gets 404. The root certificate is delivered in the stored form
under the deployment's built-in key table.

Control commands:
  app ID SIGN_HEX              register an application
  preference ID|test JSON...   the document served to it (default "{}")
  root-cert PATH               serve the PEM file at PATH from now on
"""
import re

from mivostandin import content_files
from mivostandin.https_server import Reply

ROOT_CERT_PATH = "/root/cert.2017"
TEST_PREFERENCE_PATH = "/test/live/test/doc_init.html"
_APP_PREFERENCE = re.compile(r"^/online/live/(\d+)/doc_init\.html$")


class ConfigService:
    name = "config"

    def __init__(self, deployment, root_cert_file):
        self.deployment = deployment
        self.apps = {}  # id -> signature bytes
        self.documents = {}  # "test" or id -> JSON text
        with open(root_cert_file, "rb") as f:
            self.root_cert = f.read()

    # -- requests --

    def handle(self, request):
        if request.method != "GET":
            return None
        if request.path == ROOT_CERT_PATH:
            keys = content_files.ContentKeys(self.deployment)
            return Reply(200, content_files.encode(self.root_cert, keys))
        if request.path == TEST_PREFERENCE_PATH:
            app_id = int(self.deployment["test_app_id"])
            sign = bytes.fromhex(self.deployment["test_app_sign"])
            return self._preference(app_id, sign, "test")
        match = _APP_PREFERENCE.match(request.path)
        if match is None:
            return None
        app_id = int(match.group(1))
        sign = self.apps.get(app_id)
        if sign is None:
            return Reply(404, b"unknown application")
        return self._preference(app_id, sign, app_id)

    def _preference(self, app_id, sign, document_key):
        text = self.documents.get(document_key, "{}").encode()
        keys = content_files.ContentKeys(self.deployment, app_id, sign)
        return Reply(200, content_files.encode(text, keys))

    # -- control --

    def command(self, words, rest):
        """The answer to a command of this service, or None."""
        if words[0] == "app" and len(words) == 3:
            self.apps[int(words[1])] = bytes.fromhex(words[2])
            return "ok"
        if words[0] == "preference" and len(words) >= 3:
            key = "test" if words[1] == "test" else int(words[1])
            self.documents[key] = rest.split(None, 2)[2]
            return "ok"
        if words[0] == "root-cert" and len(words) == 2:
            with open(words[1], "rb") as f:
                self.root_cert = f.read()
            return "ok"
        return None
