// The dynamic presentation of the web whiteboard's tests
// (mivo_test_presentation.html), served by the loopback fixture server.
//
// Pages count from 0; step counts are kTestPresentationSteps. Background
// colours (0xAARRGGBB) are TestPresentationColour(page, step); the top-left
// quarter of the viewport is the page's element "page<N>-element", white,
// black once clicked or triggered. Besides the eleven player functions the
// page offers testCalls() (JSON array of every call it received, e.g.
// "gotoPage(2,true)"), testClearCalls(), testSetPageValue(v) (what
// currentPage answers from then on) and testState() ("page,step,platform").
#ifndef MIVO_TESTING_PRESENTATION_MIVO_TEST_PRESENTATION_H_
#define MIVO_TESTING_PRESENTATION_MIVO_TEST_PRESENTATION_H_

#include <cstdint>
#include <string>

#include "testing/http/mivo_test_http_server.h"

namespace mivo_testing {

constexpr int kTestPresentationPages = 4;
constexpr int kTestPresentationSteps[kTestPresentationPages] = {3, 4, 3, 2};
// What pageWidth() and pageHeight() answer.
constexpr int kTestPresentationWidth = 320;
constexpr int kTestPresentationHeight = 180;

// Opaque background colour of a page and step.
uint32_t TestPresentationColour(int page, int step);
// The element name of a page.
std::string TestPresentationElement(int page);
// The page's text.
const std::string& TestPresentationHtml();
// Scripts `path` on `server` to answer with the page; its URL.
std::string ServeTestPresentation(TestHttpServer& server,
                                  const std::string& path = "/presentation");

}  // namespace mivo_testing

#endif  // MIVO_TESTING_PRESENTATION_MIVO_TEST_PRESENTATION_H_
