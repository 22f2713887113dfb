"""Converted documents made from uploaded PDF files.

An uploaded PDF becomes one page file: the PDF itself, padded with
blanks to at least one encrypted head, with its first HEAD_SIZE bytes
AES-128-CBC encrypted under the deployment's file key (bytes 0-15 the key,
16-31 the IV), the way the library's downloads expect page files. Page
count and page sizes (points, rounded) come from pdfium through ctypes;
the library is the project's own (.deps/pdfium/libpdfium.so beside the
sources, or $MIVO_PDFIUM_LIBRARY).

The page file is served by the file server on FILE_HOST, and the
document's "/doc/access" reply lists it with its page runs.
"""
import ctypes
import os
import threading
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HEAD_SIZE = 1024
FILE_HOST = "https://cdn1.test"
PAGE_FILE = "document.pdf"
LINK_SECONDS = 24 * 3600  # lifetime of the "auth_key" stamp of a link
TYPE_PDF = 8


class NotPdf(ValueError):
    """The bytes are no PDF that pdfium opens, or it has no pages."""


def _library_path():
    here = os.path.dirname(os.path.abspath(__file__))
    default = os.path.join(here, "..", "..", "..", ".deps", "pdfium",
                           "libpdfium.so")
    return os.environ.get("MIVO_PDFIUM_LIBRARY") or os.path.normpath(default)


class _Pdfium:
    """The few pdfium functions used here. pdfium is not thread-safe: every
    call holds the lock."""

    def __init__(self):
        self.lock = threading.Lock()
        self.lib = None

    def _load(self):
        if self.lib is not None:
            return self.lib
        lib = ctypes.CDLL(_library_path())
        lib.FPDF_InitLibrary.restype = None
        lib.FPDF_LoadMemDocument.restype = ctypes.c_void_p
        lib.FPDF_LoadMemDocument.argtypes = [ctypes.c_char_p, ctypes.c_int,
                                             ctypes.c_char_p]
        lib.FPDF_GetPageCount.argtypes = [ctypes.c_void_p]
        lib.FPDF_GetPageSizeByIndex.argtypes = [
            ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_double),
            ctypes.POINTER(ctypes.c_double)]
        lib.FPDF_CloseDocument.restype = None
        lib.FPDF_CloseDocument.argtypes = [ctypes.c_void_p]
        lib.FPDF_InitLibrary()
        self.lib = lib
        return lib

    def page_sizes(self, data: bytes):
        """[(width, height), ...] in points; NotPdf when it does not open."""
        with self.lock:
            lib = self._load()
            buffer = ctypes.create_string_buffer(data, len(data))
            doc = lib.FPDF_LoadMemDocument(buffer, len(data), None)
            if not doc:
                raise NotPdf("pdfium does not open it")
            try:
                sizes = []
                for index in range(lib.FPDF_GetPageCount(doc)):
                    width, height = ctypes.c_double(), ctypes.c_double()
                    if not lib.FPDF_GetPageSizeByIndex(
                            doc, index, ctypes.byref(width),
                            ctypes.byref(height)):
                        raise NotPdf("page %d has no size" % (index + 1))
                    sizes.append((width.value, height.value))
            finally:
                lib.FPDF_CloseDocument(doc)
        if not sizes:
            raise NotPdf("no pages")
        return sizes


PDFIUM = _Pdfium()


def page_runs(sizes):
    """Consecutive pages of one size as [width, height, 0, count] runs."""
    runs = []
    for width, height in sizes:
        size = [int(round(width)), int(round(height))]
        if runs and runs[-1][:2] == size:
            runs[-1][3] += 1
        else:
            runs.append(size + [0, 1])
    return runs


def encrypt_head(data: bytes, file_key: bytes) -> bytes:
    """`data` (at least HEAD_SIZE bytes) with its head encrypted."""
    enc = Cipher(algorithms.AES(file_key[:16]),
                 modes.CBC(file_key[16:32])).encryptor()
    return enc.update(data[:HEAD_SIZE]) + enc.finalize() + data[HEAD_SIZE:]


def page_file(pdf: bytes, file_key: bytes) -> bytes:
    """The served form of `pdf`. Blanks after the end of a PDF do not
    change it, and make a short one long enough for its head."""
    return encrypt_head(pdf.ljust(HEAD_SIZE, b" "), file_key)


def access_reply(file_hash, file_name, sizes, file_size):
    """The "/doc/access" reply of a document of one page file."""
    url = "%s/%s/%s?auth_key=%d-0-0-k" % (
        FILE_HOST, file_hash, PAGE_FILE, int(time.time()) + LINK_SECONDS)
    return {
        "file_hash": file_hash, "file_type": TYPE_PDF,
        "expect_file_type": TYPE_PDF, "file_name": file_name,
        "cdn_hosts": [FILE_HOST],
        "split_file_list": [{
            "file_name": file_name, "file_size": file_size,
            "page_count": len(sizes),
            "split_data": [{
                "file_urls": [url],
                "encrypt_data": {"content_size": HEAD_SIZE, "method": 1},
                "page_data": page_runs(sizes)}]}]}


def served_path(file_hash):
    """Where the file server serves the document's page file."""
    return "/%s/%s" % (file_hash, PAGE_FILE)
