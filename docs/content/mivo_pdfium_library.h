// The document library's own pdfium: the copy installed beside the library
// (libmivopdfium.so.0), loaded privately and called only through a table of
// its functions.
//
// An application may have a pdfium of its own in the process (linked, or
// loaded before or after this one), exporting the same unversioned names.
// Were the library to call pdfium by name, its calls would bind through the
// process's global scope to whichever copy came first, and its start and stop
// would reach the application's copy. So the copy is loaded with RTLD_LOCAL
// (its names never join the global scope, and nothing else binds to them),
// the library reaches its functions only through handles from dlsym on that
// copy, and the copy is built to bind its own internal references to itself
// (DF_SYMBOLIC, set when the build stages it), so that none of them reaches
// another pdfium either.
//
// Where it is looked for: first beside the object this code is linked into
// (libMivoFolio.so, in the folder it was loaded from, as installed and in
// the build tree), then beside the file that path leads to when it is a
// symbolic link (an application that links the library from a folder of
// its own), then by its SONAME: a copy already loaded under it (a program
// of the build tree that carries this code itself links the staged copy),
// else through the usual search. A file found beside the library that
// cannot be loaded is not passed over. A program that already loaded the
// same file gets that copy back (the loader never maps one file twice):
// tests that draw reference renders with pdfium share the library's copy
// that way.
//
// A copy that cannot be loaded is no verdict on any document: the library
// keeps its cache, and tells the application which file it looked for.
//
// Thread rules: any function may be called from any thread. Once loaded,
// every later call gives the same table, which never changes; while the
// copy cannot be loaded, each call tries again (a file installed meanwhile,
// or a load that failed for want of file descriptors or memory), and the
// failure is logged once. pdfium itself is still used from one thread under
// the PDF mutex (mivo_pdf.h).
#ifndef MIVO_DOCS_CONTENT_MIVO_PDFIUM_LIBRARY_H_
#define MIVO_DOCS_CONTENT_MIVO_PDFIUM_LIBRARY_H_

#include <string>

#include "docs/content/mivo_pdfium_api.h"

namespace MIVO {

// Every pdfium function the library calls.
#define MIVO_PDFIUM_FUNCTIONS(X) \
  X(FPDF_InitLibraryWithConfig)  \
  X(FPDF_DestroyLibrary)         \
  X(FPDF_GetLastError)           \
  X(FPDF_LoadCustomDocument)     \
  X(FPDF_CloseDocument)          \
  X(FPDF_GetPageCount)           \
  X(FPDF_GetDocPermissions)      \
  X(FPDF_GetPageSizeByIndex)     \
  X(FPDF_LoadPage)               \
  X(FPDF_ClosePage)              \
  X(FPDFPage_HasTransparency)    \
  X(FPDF_RenderPageBitmap)       \
  X(FPDFBitmap_CreateEx)         \
  X(FPDFBitmap_FillRect)         \
  X(FPDFBitmap_Destroy)          \
  X(FPDFAvail_Create)            \
  X(FPDFAvail_Destroy)           \
  X(FPDFAvail_IsLinearized)      \
  X(FPDFAvail_GetDocument)       \
  X(FPDFAvail_IsDocAvail)        \
  X(FPDFAvail_IsPageAvail)       \
  X(FPDFAvail_IsFormAvail)

// The library's copy's functions, each of the type pdfium declares.
struct PdfiumFunctions {
#define MIVO_PDFIUM_MEMBER(name) decltype(&::name) name = nullptr;
  MIVO_PDFIUM_FUNCTIONS(MIVO_PDFIUM_MEMBER)
#undef MIVO_PDFIUM_MEMBER
};

// The table of the library's copy, loading it when not loaded yet; null
// when the copy cannot be loaded or lacks a function.
const PdfiumFunctions* LoadPdfium();

// Why the last load of the copy failed, for the application: the file
// looked for (the one beside the library that failed to load, or where it
// should be) and the loader's message. Both empty while it is loaded or no
// load was tried yet; tries nothing itself.
struct PdfiumLoadFailure {
  std::string looked_for;
  std::string reason;
};
PdfiumLoadFailure PdfiumNotLoaded();

// The table, for code that runs only while pdfium is started (the PDF
// layer's documents): LoadPdfium has succeeded by then. Ends the process
// when the copy cannot be loaded, which a started pdfium rules out.
const PdfiumFunctions& Pdfium();

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_PDFIUM_LIBRARY_H_
