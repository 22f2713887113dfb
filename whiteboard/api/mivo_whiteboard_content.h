// Translation between the whiteboard record of the C interface and a room
// model: the content text a room model carries (WhiteboardContentJson),
// reading a record back from a model, and the tool numbering the room's
// settings calls take.
//
// WhiteboardContentJson is one compact JSON object, members in order:
//   {"room_id":"","whiteboard_page_count":N}
// and, for a document whiteboard (mode exactly 1), a third member
//   "file_info":{"file_id":"..","file_name":"..","auth_key":"","file_type":T}
// "room_id" and "auth_key" are always written empty and never read.
//
// Threads: pure functions; ReadViewModel calls the bound room getters, so
// only while the room library is loaded.
#ifndef MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_CONTENT_H_
#define MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_CONTENT_H_

#include <cstddef>
#include <string>

#include "include/mivo_slate.h"
#include "whiteboard/api/mivo_room_library.h"
#include "whiteboard/api/mivo_room_limits.h"

namespace MIVO {

// The content text for `record`; text fields are read up to their first
// zero or the end of their field.
std::string BuildContentJson(const mivo_whiteboard_view_model& record);

// The record of a room model: aspect, name, creation time, then page count
// and file fields from its content. Content that is not JSON leaves mode 0
// and the content fields empty; a "file_info" member makes mode 1 whatever
// it holds. Texts longer than their field are cut on a UTF-8 character
// boundary; a null text is empty. A model beyond the bounds of
// mivo_room_limits.h (content length, page count, aspect sides) is no
// record: false, with the reason in `refused`.
bool ReadViewModel(mivo_whiteboard_model model,
                   mivo_whiteboard_view_model* record, RoomRefusal* refused);

// Copies `text` (null: empty) into a field of `size` bytes with its zero,
// cut at size - 1 bytes without splitting a UTF-8 character.
void CopyTextField(char* field, size_t size, const char* text);

// The room's graphic type for an application tool: 8 (ellipse) and 16
// (rectangle) swap, 1, 2, 4 and 128 stay, anything else is 0.
int ToolTypeToGraphicType(int tool_type);

}  // namespace MIVO

#endif  // MIVO_WHITEBOARD_API_MIVO_WHITEBOARD_CONTENT_H_
