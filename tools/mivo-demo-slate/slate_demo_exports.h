// The exports of libMivoSlate.so that the whiteboard demo calls, and the
// roomsim controls it uses. The demo's test expects an "[API]" line in the
// whiteboard log for each export listed here.
#ifndef MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_EXPORTS_H_
#define MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_EXPORTS_H_

// Each list expands X once per name, so the code using a list decides what happens to its entries.
// Session::Load gives the first list a macro that looks a name up with dlsym, stores the result in
// a function pointer of the same name and gives up at the first name not found; Session::Start
// does the same with the second list on the room library. A name added here therefore needs a
// pointer of that name and type within the session's reach, and the library must then export it.
#define SLATE_DEMO_EXPORTS(X)                         \
  X(mivo_whiteboard_set_log_folder)                   \
  X(mivo_whiteboard_set_cache_folder)                 \
  X(mivo_whiteboard_set_test_env)                     \
  X(mivo_whiteboard_initialize)                       \
  X(mivo_whiteboard_uninitialize)                     \
  X(mivo_whiteboard_get_version)                      \
  X(mivo_whiteboard_reg_error_notify)                 \
  X(mivo_whiteboard_reg_initialize_callback)          \
  X(mivo_whiteboard_reg_uninitialize_callback)        \
  X(mivo_whiteboard_reg_create_view_callback)         \
  X(mivo_whiteboard_reg_destroy_view_callback)        \
  X(mivo_whiteboard_reg_create_whiteboard_callback)   \
  X(mivo_whiteboard_reg_destroy_whiteboard_callback)  \
  X(mivo_whiteboard_create_view)                      \
  X(mivo_whiteboard_destroy_view)                     \
  X(mivo_whiteboard_show_view)                        \
  X(mivo_whiteboard_get_view_hwnd)                    \
  X(mivo_whiteboard_create_whiteboard)                \
  X(mivo_whiteboard_destroy_whiteboard)               \
  X(mivo_whiteboard_set_current_whiteboard)           \
  X(mivo_whiteboard_get_current_whiteboard)           \
  X(mivo_whiteboard_set_background_color)             \
  X(mivo_whiteboard_get_background_color)             \
  X(mivo_whiteboard_set_scale_factor)                 \
  X(mivo_whiteboard_get_scale_factor)                 \
  X(mivo_whiteboard_set_tool_type)                    \
  X(mivo_whiteboard_get_tool_type)                    \
  X(mivo_whiteboard_set_brush_color)                  \
  X(mivo_whiteboard_get_brush_color)                  \
  X(mivo_whiteboard_set_brush_size)                   \
  X(mivo_whiteboard_get_brush_size)                   \
  X(mivo_whiteboard_set_text_size)                    \
  X(mivo_whiteboard_get_text_size)                    \
  X(mivo_whiteboard_flip_page)                        \
  X(mivo_whiteboard_get_page_count)                   \
  X(mivo_whiteboard_undo)                             \
  X(mivo_whiteboard_clear)

// Looked up only when the options say the room library is roomsim. Callers therefore test
// has_roomsim() or the pointer first, as Session::SaveRoomCalls and Session::Settle do.
#define SLATE_DEMO_ROOMSIM_CONTROLS(X) \
  X(roomsim_wait_idle)                 \
  X(roomsim_remote_draw)               \
  X(roomsim_remote_update)             \
  X(roomsim_copy_board)                \
  X(roomsim_call_log)

#endif  // MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_EXPORTS_H_
