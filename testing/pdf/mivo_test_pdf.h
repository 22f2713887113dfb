// A small writer of PDF files for tests and benchmarks: pages of any size
// with filled rectangles and polygons in solid colours (no fonts, so pixel
// checks do not depend on the fonts of the machine), optionally half
// transparent, and generated images, optionally encrypted with the standard 40-bit security
// handler, and damaged copies of such files.
//
// Coordinates are in points with the origin at the page's top-left corner
// and y growing downwards, as rendered bitmaps are read.
#ifndef MIVO_TESTING_PDF_MIVO_TEST_PDF_H_
#define MIVO_TESTING_PDF_MIVO_TEST_PDF_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mivo_testing {

struct TestPdfColor {
  uint8_t r = 0, g = 0, b = 0;
};

// A filled polygon; four points make a rectangle with MakeRect.
struct TestPdfShape {
  std::vector<std::pair<double, double>> points;
  TestPdfColor color;
  double opacity = 1.0;  // below 1 draws through a transparency state
};

TestPdfShape MakeRect(double x, double y, double width, double height,
                      TestPdfColor color, double opacity = 1.0);

// An RGB image of pixel_width x pixel_height pixels (a colour gradient with
// a fine checker over it, Flate-compressed), drawn into the box at (x, y)
// of width x height points, after the page's shapes.
struct TestPdfImage {
  double x = 0, y = 0, width = 0, height = 0;
  int pixel_width = 0;
  int pixel_height = 0;
};

struct TestPdfPage {
  double width = 0;
  double height = 0;
  std::vector<TestPdfShape> shapes;
  std::vector<TestPdfImage> images = {};
  // Everything on the page drawn with the Screen blend mode: pdfium then
  // reports the page as transparent, and viewers draw it over clear pixels
  // rather than white (over clear pixels it looks as without the mode).
  bool screen_blend = false;
};

// The standard security handler, revision 2 (RC4, 40-bit key).
struct TestPdfEncryption {
  std::string user_password;   // empty: opens without a password
  std::string owner_password;  // empty: same as the user password
  int32_t permissions = -4;    // the /P value; -4 grants everything
};

// A complete PDF file (1.4) holding `pages` in order; a comment after the
// header makes it at least `minimumSize` bytes long. With
// `linearizationHeader` the file starts with a linearization dictionary
// (right length, page count and first page) whose hint stream holds no
// hints, and its objects stay in ordinary order.
std::string MakeTestPdf(const std::vector<TestPdfPage>& pages,
                        const TestPdfEncryption* encryption = nullptr,
                        size_t minimumSize = 0,
                        bool linearizationHeader = false);

// Pages with many shapes each, for timing renders of busy pages.
std::vector<TestPdfPage> MakeBusyTestPages(int pageCount, int shapesPerPage);

}  // namespace mivo_testing

#endif  // MIVO_TESTING_PDF_MIVO_TEST_PDF_H_
