/*
 * Turns action numbers into listed actions and their log names, with Query_FileInfo for a number
 * outside the list.
 */
#include "docs/service/mivo_convert_task.h"

namespace MIVO {

ExcuteAction NormalizeAction(int32_t action) {
  if (action < Query_FileInfo || action > Get_ConvertInfo_Token) {
    return Query_FileInfo;
  }
  return static_cast<ExcuteAction>(action);
}

const char* ActionName(ExcuteAction action) {
  // In the order of the enum, whose value is the index: 3 gives "Query_Cache".
  static const char* const kNames[] = {
      "Query_FileInfo", "File_SaveAs",     "Cache_Save",
      "Query_Cache",    "Get_ConvertInfo", "Get_ConvertInfo_Token",
  };
  return kNames[NormalizeAction(action)];
}

}  // namespace MIVO
