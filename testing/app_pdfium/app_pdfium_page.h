/* The page that the application's pdfium test draws, both with the
 * application's own pdfium and through the document library: a square of
 * APP_PDFIUM_PAGE_SIDE points in four quadrants of solid colours (no fonts,
 * so every pixel inside a quadrant has its colour exactly). Shared by the
 * C program and the C++ program that writes its documents. */
#ifndef MIVO_TESTING_APP_PDFIUM_APP_PDFIUM_PAGE_H_
#define MIVO_TESTING_APP_PDFIUM_APP_PDFIUM_PAGE_H_

#define APP_PDFIUM_PAGE_SIDE 200

/* Quadrants in reading order (top-left, top-right, bottom-left,
 * bottom-right), each as 0xRRGGBB. */
#define APP_PDFIUM_QUADRANT_COLORS \
  { 0xC80000, 0x00A000, 0x0000B4, 0x5A5A00 }

/* The document as the library's cache holds it. */
#define APP_PDFIUM_FILE_ID "viewer-doc"
#define APP_PDFIUM_HASH "viewerhash"
#define APP_PDFIUM_PAGE_FILE "viewer.pdf"

#endif /* MIVO_TESTING_APP_PDFIUM_APP_PDFIUM_PAGE_H_ */
