#include "whiteboard/api/mivo_whiteboard_content.h"

#include <algorithm>
#include <cstring>

#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "utils/mivojson.h"
#include "whiteboard/api/mivo_library_binding.h"

namespace MIVO {

namespace {

// A text field of the record, which the caller may not have terminated.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace

std::string BuildContentJson(const mivo_whiteboard_view_model& record) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("room_id");
  writer.String("");
  writer.Key("whiteboard_page_count");
  writer.Int(record.page_count);
  if (record.mode == 1) {
    const std::string file_id = FieldText(record.file_id);
    const std::string file_name = FieldText(record.file_name);
    writer.Key("file_info");
    writer.StartObject();
    writer.Key("file_id");
    writer.String(file_id.data(), static_cast<rapidjson::SizeType>(file_id.size()));
    writer.Key("file_name");
    writer.String(file_name.data(),
                  static_cast<rapidjson::SizeType>(file_name.size()));
    writer.Key("auth_key");
    writer.String("");
    writer.Key("file_type");
    writer.Int(record.file_type);
    writer.EndObject();
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

void CopyTextField(char* field, size_t size, const char* text) {
  if (size == 0) return;
  // Only what fits is looked at: the text may be another client's and of
  // any length.
  size_t length = text != nullptr ? strnlen(text, size) : 0;
  if (length > size - 1) {
    length = size - 1;
    // Back off continuation bytes so that no character is split.
    while (length > 0 &&
           (static_cast<unsigned char>(text[length]) & 0xc0) == 0x80) {
      --length;
    }
  }
  if (length > 0) std::memcpy(field, text, length);
  std::memset(field + length, 0, size - length);
}

bool ReadViewModel(mivo_whiteboard_model model,
                   mivo_whiteboard_view_model* record, RoomRefusal* refused) {
  std::memset(record, 0, sizeof *record);
  g_mivo_room.mivo_whiteboard_model_get_aspect_ratio(
      model, &record->aspect_width, &record->aspect_height);
  // Zero sides are no ratio (layout keeps its last); negative ones would
  // be read unsigned, as sides of billions.
  if (record->aspect_width < 0 || record->aspect_width > kMaxRoomAspectSide ||
      record->aspect_height < 0 || record->aspect_height > kMaxRoomAspectSide) {
    *refused = RoomRefusal::kAspect;
    return false;
  }
  CopyTextField(record->name, sizeof record->name,
                g_mivo_room.mivo_whiteboard_model_get_name(model));
  record->create_time = g_mivo_room.mivo_whiteboard_model_get_create_time(model);

  const char* content = g_mivo_room.mivo_whiteboard_model_get_content(model);
  if (!RoomTextFits(content, kMaxRoomContentBytes)) {
    *refused = RoomRefusal::kContentLength;
    return false;
  }
  UTILS::JsonNode json;
  if (content == nullptr || !json.Parse(content)) return true;
  if (json.HasMember("whiteboard_page_count")) {
    // Another participant's client wrote it: a count below zero is no count
    // (the application reads it unsigned), as if the member were missing.
    // Layouts and page loops run over the count, so it is bounded.
    const int pages = json.GetMember("whiteboard_page_count").AsInt();
    if (pages > kMaxRoomPageCount) {
      *refused = RoomRefusal::kPageCount;
      return false;
    }
    record->page_count = std::max(0, pages);
  }
  if (json.HasMember("file_info")) {
    UTILS::JsonNode info = json.GetMember("file_info");
    const std::string file_id = info.GetMember("file_id").AsStdString();
    if (!file_id.empty()) {
      CopyTextField(record->file_id, sizeof record->file_id, file_id.c_str());
    }
    const std::string file_name = info.GetMember("file_name").AsStdString();
    if (!file_name.empty()) {
      CopyTextField(record->file_name, sizeof record->file_name,
                    file_name.c_str());
    }
    if (info.HasMember("file_type")) {
      record->file_type = info.GetMember("file_type").AsInt();
    }
    record->mode = 1;
  }
  return true;
}

int ToolTypeToGraphicType(int tool_type) {
  switch (tool_type) {
    case 1:
    case 2:
    case 4:
    case 128:
      return tool_type;
    case 8:
      return 16;
    case 16:
      return 8;
    default:
      return 0;
  }
}

}  // namespace MIVO
