#include "whiteboard/api/mivo_error_codes.h"

#include <iterator>

namespace {

struct CodePair {
  int docs;
  int whiteboard;
};

// A constant table: nothing to build at first use, nothing to race on.
constexpr CodePair kCodes[] = {
    {0, 0},           {-102, 3000003},  {-105, 2010001}, {-110, 2030002},
    {-116, 2030003},  {-115, 2030005},  {-117, 2020002}, {-118, 2030006},
    {-119, 2030007},  {128, 2020001},   {256, 2020002},  {512, 2020003},
    {32, 2020004},    {64, 2020005},
};

}  // namespace

int ToWhiteboardErrorCode(int docs_error) {
  for (const CodePair& pair : kCodes) {
    if (pair.docs == docs_error) return pair.whiteboard;
  }
  return 3000001;
}
