// The part of pdfium's C interface that the document library calls,
// declared here so that nothing of pdfium's own headers is needed. Every
// record, constant and signature matches pdfium's public ABI (x86-64,
// C calling convention). The library never calls these names: it calls its
// own copy of pdfium through the table of mivo_pdfium_library.h, whose
// entries take their types from the declarations below. Tests that draw
// reference renders link pdfium and call them directly.
//
// Thread rules: pdfium is not thread-safe, not even across documents, and it
// keeps per-thread state: it is started, used and stopped on one thread
// ("docs_mt" in the library). Every call also goes through the PDF layer's
// process-wide mutex (mivo_pdf.h).
#ifndef MIVO_DOCS_CONTENT_MIVO_PDFIUM_API_H_
#define MIVO_DOCS_CONTENT_MIVO_PDFIUM_API_H_

#include <stddef.h>

extern "C" {

// Opaque handles.
typedef struct fpdf_document_t__* FPDF_DOCUMENT;
typedef struct fpdf_page_t__* FPDF_PAGE;
typedef struct fpdf_bitmap_t__* FPDF_BITMAP;
typedef struct fpdf_avail_t__* FPDF_AVAIL;

typedef int FPDF_BOOL;
typedef unsigned long FPDF_DWORD;
typedef const char* FPDF_BYTESTRING;

// Library start-up; version 2 reads only the four fields below.
typedef struct FPDF_LIBRARY_CONFIG_ {
  int version;
  const char** m_pUserFontPaths;
  void* m_pIsolate;
  unsigned int m_v8EmbedderSlot;
} FPDF_LIBRARY_CONFIG;

// A document read through a caller's function: m_GetBlock copies `size`
// bytes from `position` into `buffer` and returns non-zero on success.
typedef struct {
  unsigned long m_FileLen;
  int (*m_GetBlock)(void* param, unsigned long position,
                    unsigned char* buffer, unsigned long size);
  void* m_Param;
} FPDF_FILEACCESS;

// Availability of byte ranges of a progressively loaded file (version 1).
typedef struct _FX_FILEAVAIL {
  int version;
  FPDF_BOOL (*IsDataAvail)(struct _FX_FILEAVAIL* self, size_t offset,
                           size_t size);
} FX_FILEAVAIL;

// Where pdfium reports the byte ranges it still needs (version 1).
typedef struct _FX_DOWNLOADHINTS {
  int version;
  void (*AddSegment)(struct _FX_DOWNLOADHINTS* self, size_t offset,
                     size_t size);
} FX_DOWNLOADHINTS;

// Render flags.
#define FPDF_ANNOT 0x01
#define FPDF_REVERSE_BYTE_ORDER 0x10

// Bitmap formats.
#define FPDFBitmap_BGRA 4

// FPDF_GetLastError values.
#define FPDF_ERR_SUCCESS 0
#define FPDF_ERR_UNKNOWN 1
#define FPDF_ERR_FILE 2
#define FPDF_ERR_FORMAT 3
#define FPDF_ERR_PASSWORD 4
#define FPDF_ERR_SECURITY 5
#define FPDF_ERR_PAGE 6

// Availability answers.
#define PDF_LINEARIZATION_UNKNOWN -1
#define PDF_NOT_LINEARIZED 0
#define PDF_LINEARIZED 1
#define PDF_DATA_ERROR -1
#define PDF_DATA_NOTAVAIL 0
#define PDF_DATA_AVAIL 1
#define PDF_FORM_ERROR -1
#define PDF_FORM_NOTAVAIL 0
#define PDF_FORM_AVAIL 1
#define PDF_FORM_NOTEXIST 2

void FPDF_InitLibraryWithConfig(const FPDF_LIBRARY_CONFIG* config);
void FPDF_DestroyLibrary(void);
unsigned long FPDF_GetLastError(void);

FPDF_DOCUMENT FPDF_LoadCustomDocument(FPDF_FILEACCESS* file_access,
                                      FPDF_BYTESTRING password);
void FPDF_CloseDocument(FPDF_DOCUMENT document);
int FPDF_GetPageCount(FPDF_DOCUMENT document);
unsigned long FPDF_GetDocPermissions(FPDF_DOCUMENT document);
int FPDF_GetPageSizeByIndex(FPDF_DOCUMENT document, int page_index,
                            double* width, double* height);

FPDF_PAGE FPDF_LoadPage(FPDF_DOCUMENT document, int page_index);
void FPDF_ClosePage(FPDF_PAGE page);
FPDF_BOOL FPDFPage_HasTransparency(FPDF_PAGE page);
void FPDF_RenderPageBitmap(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x,
                           int start_y, int size_x, int size_y, int rotate,
                           int flags);

FPDF_BITMAP FPDFBitmap_CreateEx(int width, int height, int format,
                                void* first_scan, int stride);
FPDF_BOOL FPDFBitmap_FillRect(FPDF_BITMAP bitmap, int left, int top,
                              int width, int height, FPDF_DWORD color);
void FPDFBitmap_Destroy(FPDF_BITMAP bitmap);

FPDF_AVAIL FPDFAvail_Create(FX_FILEAVAIL* file_avail,
                            FPDF_FILEACCESS* file);
void FPDFAvail_Destroy(FPDF_AVAIL avail);
int FPDFAvail_IsLinearized(FPDF_AVAIL avail);
FPDF_DOCUMENT FPDFAvail_GetDocument(FPDF_AVAIL avail,
                                    FPDF_BYTESTRING password);
int FPDFAvail_IsDocAvail(FPDF_AVAIL avail, FX_DOWNLOADHINTS* hints);
int FPDFAvail_IsPageAvail(FPDF_AVAIL avail, int page_index,
                          FX_DOWNLOADHINTS* hints);
int FPDFAvail_IsFormAvail(FPDF_AVAIL avail, FX_DOWNLOADHINTS* hints);

}  // extern "C"

#endif  // MIVO_DOCS_CONTENT_MIVO_PDFIUM_API_H_
