/*
 * Gives tests the colours and element names to expect of the presentation page, and scripts its
 * HTML onto their HTTP server.
 */
#include "testing/presentation/mivo_test_presentation.h"

#include <fstream>
#include <sstream>

namespace mivo_testing {

uint32_t TestPresentationColour(int page, int step) {
  // As kColours of the page: each page's base colour, darker by step.
  static const uint32_t kColours[kTestPresentationPages][4] = {
      {0xFFFF0000u, 0xFFCC0000u, 0xFF990000u, 0},
      {0xFF00FF00u, 0xFF00CC00u, 0xFF009900u, 0xFF006600u},
      {0xFF0000FFu, 0xFF0000CCu, 0xFF000099u, 0},
      {0xFFFFFF00u, 0xFFCCCC00u, 0, 0},
  };
  // The page is checked first because it indexes the step counts. Page 3 has 2 steps, so step 2
  // gives 0, which no opaque colour equals.
  if (page < 0 || page >= kTestPresentationPages || step < 0 ||
      step >= kTestPresentationSteps[page]) {
    return 0;
  }
  return kColours[page][step];
}

std::string TestPresentationElement(int page) {
  return "page" + std::to_string(page) + "-element";
}

const std::string& TestPresentationHtml() {
  // Read once, on the first call; a file that cannot be opened leaves the text empty for the whole
  // run, with no error.
  static const std::string html = [] {
    std::ifstream in(MIVO_TEST_PRESENTATION_HTML, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  return html;
}

std::string ServeTestPresentation(TestHttpServer& server,
                                  const std::string& path) {
  ScriptedReply reply;
  reply.body = TestPresentationHtml();
  reply.contentType = "text/html; charset=utf-8";
  server.Script(path, reply);
  return server.Url(path);
}

}  // namespace mivo_testing
