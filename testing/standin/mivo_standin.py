#!/usr/bin/python3
"""Stand-in services of the document library's tests, on one HTTPS server.

  mivo_standin.py --cert LEAF.pem --key LEAF.key --root-cert ROOT.pem
                  --deployment FILE [--deployment FILE ...]
                  [--listen HOST:PORT ...] [--verbose]

The deployment files are read like the library reads its configuration (the
embedded file first, then the test override). Once every address listens,
one line "ready PORT [PORT ...]" goes to standard output; then commands are
read from standard input (mivostandin/control.py) until "quit" or end of
input.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from mivostandin import deployment  # noqa: E402
from mivostandin.config_service import ConfigService  # noqa: E402
from mivostandin.control import Control  # noqa: E402
from mivostandin.doc_service import DocService  # noqa: E402
from mivostandin.file_service import FileService  # noqa: E402
from mivostandin.https_server import HttpsServer  # noqa: E402
from mivostandin.log_credentials import LogCredentials  # noqa: E402
from mivostandin.object_storage import ObjectStorage  # noqa: E402
from mivostandin.sfs_upload import SfsUpload  # noqa: E402
from mivostandin.upload_credentials import UploadCredentials  # noqa: E402


def parse_address(text):
    host, _, port = text.rpartition(":")
    return host, int(port)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root-cert", required=True)
    parser.add_argument("--deployment", action="append", required=True)
    parser.add_argument("--listen", action="append", type=parse_address)
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args(argv[1:])

    settings = deployment.read_files(args.deployment)
    # Later services (object storage) are added to this list.
    config = ConfigService(settings, args.root_cert)
    # Applications registered with "app" are known to both.
    credentials = UploadCredentials()
    files = FileService()
    docs = DocService(settings, config.apps, credentials, files)
    # The object store first: it takes only requests that carry a
    # security token. Stored uploads become documents.
    storage = ObjectStorage(credentials, docs.uploaded)
    services = [storage, config, docs,
                SfsUpload(docs.envelope, credentials, docs.uploaded), files,
                LogCredentials(settings, credentials, storage)]
    server = HttpsServer(args.listen or [("127.0.0.1", 0)], args.cert,
                         args.key, services, args.verbose)
    # Its commands ("faults ...") reach it like a service's.
    services.append(server.state.scripted)
    server.start()
    print("ready " + " ".join(str(p) for p in server.ports()), flush=True)
    Control(server, services).run(sys.stdin)
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
