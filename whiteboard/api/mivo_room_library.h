/*
 * The room library's C interface as the whiteboard library binds it at run
 * time (libMivoStage.so, else libMivoLobby.so). The room library owns the
 * whiteboard list, each whiteboard's model and every graphic item, and keeps
 * them in step between the participants of a room. Any library that stands
 * in its place exports every function below with exactly these types; the
 * whiteboard library binds all of them or none.
 *
 * Contract the whiteboard library relies on:
 * - Text arguments are zero-terminated UTF-8 that the room library copies
 *   before the call returns; it never keeps the caller's pointer.
 * - Sequence numbers are non-zero for accepted requests; 0 means refused.
 *   The result callback of an accepted request later carries the same
 *   number.
 * - Results and notifications arrive on the room library's own threads,
 *   never on the caller's, possibly on several threads at once, from
 *   mivo_whiteboard_init until mivo_whiteboard_uninit. Pointers handed to a
 *   callback (models, items, arrays, texts) are valid only during the call.
 * - A registration replaces the previous handler and context; a null
 *   handler unregisters. When mivo_whiteboard_uninit returns (called on any
 *   thread but a callback's own), no callback runs any more.
 * - Models and items are opaque handles owned by the room library.
 */
#ifndef MIVO_WHITEBOARD_API_MIVO_ROOM_LIBRARY_H_
#define MIVO_WHITEBOARD_API_MIVO_ROOM_LIBRARY_H_

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define MIVO_ROOM_API __attribute__((visibility("default")))
#else
#define MIVO_ROOM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mivo_room_model* mivo_whiteboard_model;
typedef struct mivo_room_item* mivo_whiteboard_graphic_item;

/* One entry of mivo_whiteboard_canvas_move_items: 16 bytes. */
typedef struct mivo_whiteboard_move_entry {
  uint64_t graphic_id; /* offset 0 */
  float x;             /* offset 8 */
  float y;             /* offset 12 */
} mivo_whiteboard_move_entry;

/* ------------------------------------------------------ callback types */

typedef void (*mivo_whiteboard_init_callback)(int error, void* ctx);
typedef void (*mivo_whiteboard_get_list_callback)(
    uint32_t seq, int error, const mivo_whiteboard_model* models,
    uint32_t count, void* ctx);
typedef void (*mivo_whiteboard_create_callback)(uint32_t seq, int error,
                                                mivo_whiteboard_model model,
                                                void* ctx);
typedef void (*mivo_whiteboard_added_notify)(mivo_whiteboard_model model,
                                             void* ctx);
typedef void (*mivo_whiteboard_destroy_callback)(uint32_t seq, int error,
                                                 uint64_t whiteboard_id,
                                                 void* ctx);
typedef void (*mivo_whiteboard_removed_notify)(uint64_t whiteboard_id,
                                               void* ctx);
/* The result of mivo_whiteboard_set_content and of
 * mivo_whiteboard_append_h5_extra. */
typedef void (*mivo_whiteboard_result_callback)(uint32_t seq, int error,
                                                uint64_t whiteboard_id,
                                                void* ctx);
typedef void (*mivo_whiteboard_text_notify)(uint64_t whiteboard_id,
                                            const char* text, void* ctx);
typedef void (*mivo_whiteboard_scroll_canvas_callback)(
    uint32_t seq, int error, uint64_t whiteboard_id, float horizontal,
    float vertical, int step, void* ctx);
typedef void (*mivo_whiteboard_canvas_scrolled_notify)(
    uint64_t whiteboard_id, float horizontal, float vertical, int step,
    void* ctx);

/* Draw notifications: an item of this or another participant was drawn or
 * changed. Point arrays hold (x, y) pairs of floats. */
typedef void (*mivo_whiteboard_draw_path_notify)(
    uint64_t whiteboard_id, uint64_t graphic_id,
    mivo_whiteboard_graphic_item item, const float* points, uint32_t count,
    void* ctx);
typedef void (*mivo_whiteboard_draw_text_notify)(
    uint64_t whiteboard_id, uint64_t graphic_id,
    mivo_whiteboard_graphic_item item, const float* point, const char* text,
    void* ctx);
/* Lines, rectangles and ellipses. */
typedef void (*mivo_whiteboard_draw_shape_notify)(
    uint64_t whiteboard_id, uint64_t graphic_id,
    mivo_whiteboard_graphic_item item, const float* start, const float* end,
    void* ctx);
typedef void (*mivo_whiteboard_draw_laser_notify)(
    uint64_t whiteboard_id, uint64_t graphic_id,
    mivo_whiteboard_graphic_item item, const float* point, void* ctx);

/* operator_id: who deleted or cleared; local: true when it was this
 * client. */
typedef void (*mivo_whiteboard_item_deleted_notify)(uint64_t whiteboard_id,
                                                    uint64_t graphic_id,
                                                    const char* operator_id,
                                                    bool local, void* ctx);
typedef void (*mivo_whiteboard_cleared_notify)(uint64_t whiteboard_id,
                                               const char* operator_id,
                                               bool local, void* ctx);
typedef void (*mivo_whiteboard_item_zorder_changed_notify)(
    uint64_t whiteboard_id, uint64_t graphic_id, uint64_t zorder, void* ctx);

/* ------------------------------------------------------ whiteboard models */

/* kind 1: a model for mivo_whiteboard_create, handed over to the room
 * library by that call (whether it accepts the request or not). */
MIVO_ROOM_API mivo_whiteboard_model mivo_whiteboard_model_make(int kind);
/* Frees a model made by mivo_whiteboard_model_make and never handed over. */
MIVO_ROOM_API void mivo_whiteboard_model_delete(mivo_whiteboard_model model);
MIVO_ROOM_API uint64_t mivo_whiteboard_model_get_id(mivo_whiteboard_model model);
MIVO_ROOM_API int mivo_whiteboard_model_get_mode(mivo_whiteboard_model model);
MIVO_ROOM_API const char* mivo_whiteboard_model_get_name(
    mivo_whiteboard_model model);
MIVO_ROOM_API void mivo_whiteboard_model_get_aspect_ratio(
    mivo_whiteboard_model model, int* width, int* height);
MIVO_ROOM_API void mivo_whiteboard_model_get_scroll_percent(
    mivo_whiteboard_model model, float* horizontal, float* vertical,
    int* step);
MIVO_ROOM_API const char* mivo_whiteboard_model_get_content(
    mivo_whiteboard_model model);
MIVO_ROOM_API const char* mivo_whiteboard_model_get_h5_extra(
    mivo_whiteboard_model model);
MIVO_ROOM_API uint64_t mivo_whiteboard_model_get_create_time(
    mivo_whiteboard_model model);
MIVO_ROOM_API void mivo_whiteboard_model_set_name(mivo_whiteboard_model model,
                                                  const char* name);
MIVO_ROOM_API void mivo_whiteboard_model_set_aspect_ratio(
    mivo_whiteboard_model model, int width, int height);
MIVO_ROOM_API void mivo_whiteboard_model_set_content(
    mivo_whiteboard_model model, const char* content);

/* ------------------------------------------------------ presentation extra */

MIVO_ROOM_API uint32_t mivo_whiteboard_append_h5_extra(uint64_t whiteboard_id,
                                                       const char* text);
MIVO_ROOM_API void mivo_whiteboard_reg_append_h5_extra_callback(
    mivo_whiteboard_result_callback cb, void* ctx);
MIVO_ROOM_API void mivo_whiteboard_reg_h5_extra_appended_notify(
    mivo_whiteboard_text_notify cb, void* ctx);

/* ------------------------------------------------ service and whiteboards */

/* Starts the service; the init callback reports the outcome. */
MIVO_ROOM_API void mivo_whiteboard_init(void);
MIVO_ROOM_API void mivo_whiteboard_reg_init_callback(
    mivo_whiteboard_init_callback cb, void* ctx);
MIVO_ROOM_API void mivo_whiteboard_uninit(void);
MIVO_ROOM_API void mivo_whiteboard_set_size(uint64_t whiteboard_id, int width,
                                            int height);
MIVO_ROOM_API void mivo_whiteboard_set_viewport_size(uint64_t whiteboard_id,
                                                     int width, int height);
MIVO_ROOM_API uint32_t mivo_whiteboard_create(mivo_whiteboard_model model);
MIVO_ROOM_API void mivo_whiteboard_reg_create_callback(
    mivo_whiteboard_create_callback cb, void* ctx);
MIVO_ROOM_API void mivo_whiteboard_reg_added_notify(
    mivo_whiteboard_added_notify cb, void* ctx);
MIVO_ROOM_API uint32_t mivo_whiteboard_destroy(uint64_t whiteboard_id);
MIVO_ROOM_API void mivo_whiteboard_reg_destroy_callback(
    mivo_whiteboard_destroy_callback cb, void* ctx);
MIVO_ROOM_API void mivo_whiteboard_reg_removed_notify(
    mivo_whiteboard_removed_notify cb, void* ctx);
MIVO_ROOM_API uint32_t mivo_whiteboard_get_list(void);
MIVO_ROOM_API void mivo_whiteboard_reg_get_list_callback(
    mivo_whiteboard_get_list_callback cb, void* ctx);
MIVO_ROOM_API uint32_t mivo_whiteboard_set_content(uint64_t whiteboard_id,
                                                   const char* content);
MIVO_ROOM_API void mivo_whiteboard_reg_set_content_callback(
    mivo_whiteboard_result_callback cb, void* ctx);
MIVO_ROOM_API void mivo_whiteboard_reg_content_changed_notify(
    mivo_whiteboard_text_notify cb, void* ctx);

/* ---------------------------------------------------------------- scrolling */

MIVO_ROOM_API void mivo_whiteboard_load_current_graphics(
    uint64_t whiteboard_id, float horizontal, float vertical);
MIVO_ROOM_API uint32_t mivo_whiteboard_scroll_canvas(uint64_t whiteboard_id,
                                                     float horizontal,
                                                     float vertical, int step);
MIVO_ROOM_API void mivo_whiteboard_reg_scroll_canvas_callback(
    mivo_whiteboard_scroll_canvas_callback cb, void* ctx);
MIVO_ROOM_API void mivo_whiteboard_reg_canvas_scrolled_notify(
    mivo_whiteboard_canvas_scrolled_notify cb, void* ctx);

/* ---------------------------------------------------- graphic item getters */

MIVO_ROOM_API int32_t mivo_whiteboard_graphic_item_get_size(
    mivo_whiteboard_graphic_item item);
MIVO_ROOM_API uint32_t mivo_whiteboard_graphic_item_get_color(
    mivo_whiteboard_graphic_item item);
MIVO_ROOM_API void mivo_whiteboard_graphic_item_get_pos(
    mivo_whiteboard_graphic_item item, float pos[2]);
MIVO_ROOM_API uint64_t mivo_whiteboard_graphic_item_get_zorder(
    mivo_whiteboard_graphic_item item);
MIVO_ROOM_API const char* mivo_whiteboard_graphic_item_get_operator_id(
    mivo_whiteboard_graphic_item item);
MIVO_ROOM_API const char* mivo_whiteboard_graphic_item_get_operator_name(
    mivo_whiteboard_graphic_item item);
MIVO_ROOM_API bool mivo_whiteboard_graphic_item_get_bold(
    mivo_whiteboard_graphic_item item);
MIVO_ROOM_API bool mivo_whiteboard_graphic_item_get_italic(
    mivo_whiteboard_graphic_item item);
MIVO_ROOM_API bool mivo_whiteboard_graphic_item_get_operate_finished(
    mivo_whiteboard_graphic_item item);
MIVO_ROOM_API uint64_t mivo_whiteboard_graphic_item_get_operate_timeout(
    mivo_whiteboard_graphic_item item);

/* ------------------------------------------------------------------ canvas */

MIVO_ROOM_API void mivo_whiteboard_canvas_undo(uint64_t whiteboard_id);
MIVO_ROOM_API void mivo_whiteboard_canvas_redo(uint64_t whiteboard_id);
/* Starts an item of graphic type `type`; returns its graphic id. */
MIVO_ROOM_API uint64_t mivo_whiteboard_canvas_begin_draw(
    uint64_t whiteboard_id, int type, int x, int y);
MIVO_ROOM_API void mivo_whiteboard_canvas_end_draw(uint64_t whiteboard_id);
MIVO_ROOM_API void mivo_whiteboard_canvas_begin_update(uint64_t whiteboard_id);
MIVO_ROOM_API void mivo_whiteboard_canvas_end_update(uint64_t whiteboard_id);
MIVO_ROOM_API void mivo_whiteboard_canvas_draw_path(uint64_t whiteboard_id,
                                                    float x, float y);
MIVO_ROOM_API void mivo_whiteboard_canvas_draw_text(uint64_t whiteboard_id,
                                                    const char* text);
/* The canvas changes of items (edit, move, delete) return a sequence number
 * as the requests do: 0 when the room refused the change at once (it is not
 * carried out and nothing is reported of it); otherwise the room's reports
 * tell what became of it. */
MIVO_ROOM_API uint32_t mivo_whiteboard_canvas_edit_text(uint64_t whiteboard_id,
                                                        uint64_t graphic_id,
                                                        const char* text);
MIVO_ROOM_API void mivo_whiteboard_canvas_draw_line(uint64_t whiteboard_id,
                                                    float x, float y);
MIVO_ROOM_API void mivo_whiteboard_canvas_draw_rect(uint64_t whiteboard_id,
                                                    float x, float y);
MIVO_ROOM_API void mivo_whiteboard_canvas_draw_ellipse(uint64_t whiteboard_id,
                                                       float x, float y);
/* Handlers in the order path, text, line, rectangle, ellipse, laser. */
MIVO_ROOM_API void mivo_whiteboard_canvas_reg_draw_notify(
    mivo_whiteboard_draw_path_notify path,
    mivo_whiteboard_draw_text_notify text,
    mivo_whiteboard_draw_shape_notify line,
    mivo_whiteboard_draw_shape_notify rect,
    mivo_whiteboard_draw_shape_notify ellipse,
    mivo_whiteboard_draw_laser_notify laser, void* ctx);
MIVO_ROOM_API uint32_t mivo_whiteboard_canvas_move_item(
    uint64_t whiteboard_id, uint64_t graphic_id, int x, int y);
MIVO_ROOM_API uint32_t mivo_whiteboard_canvas_move_items(
    uint64_t whiteboard_id, const mivo_whiteboard_move_entry* entries,
    uint32_t count);
MIVO_ROOM_API uint32_t mivo_whiteboard_canvas_delete_item(
    uint64_t whiteboard_id, uint64_t graphic_id);
MIVO_ROOM_API uint32_t mivo_whiteboard_canvas_delete_items(
    uint64_t whiteboard_id, const uint64_t* graphic_ids, uint32_t count);
MIVO_ROOM_API void mivo_whiteboard_canvas_reg_item_deleted_notify(
    mivo_whiteboard_item_deleted_notify cb, void* ctx);
MIVO_ROOM_API void mivo_whiteboard_canvas_clear(uint64_t whiteboard_id);
MIVO_ROOM_API void mivo_whiteboard_canvas_reg_cleared_notify(
    mivo_whiteboard_cleared_notify cb, void* ctx);
MIVO_ROOM_API void mivo_whiteboard_canvas_reg_item_zorder_changed_notify(
    mivo_whiteboard_item_zorder_changed_notify cb, void* ctx);

/* ------------------------------------- tool settings, per graphic type */

MIVO_ROOM_API uint32_t mivo_whiteboard_settings_get_graphic_size(int type);
MIVO_ROOM_API void mivo_whiteboard_settings_set_graphic_size(int type,
                                                             uint32_t size);
MIVO_ROOM_API uint32_t mivo_whiteboard_settings_get_graphic_color(int type);
/* "#AARRGGBB"; valid until the next call. */
MIVO_ROOM_API const char* mivo_whiteboard_settings_get_graphic_color_string(
    int type);
MIVO_ROOM_API void mivo_whiteboard_settings_set_graphic_color(int type,
                                                              uint32_t color);
MIVO_ROOM_API bool mivo_whiteboard_settings_get_graphic_bold(int type);
MIVO_ROOM_API void mivo_whiteboard_settings_set_graphic_bold(int type,
                                                             bool bold);
MIVO_ROOM_API bool mivo_whiteboard_settings_get_graphic_italic(int type);
MIVO_ROOM_API void mivo_whiteboard_settings_set_graphic_italic(int type,
                                                               bool italic);

/* ----------------------------------------------------------------- logging */

MIVO_ROOM_API void mivo_api_logger_set_folder(const char* folder, int level,
                                              uint32_t max_size);

#ifdef __cplusplus
}
#endif

/* Every bound name, in binding order (77). */
#define MIVO_ROOM_FUNCTIONS(X)                             \
  X(mivo_whiteboard_model_make)                            \
  X(mivo_whiteboard_model_delete)                          \
  X(mivo_whiteboard_model_get_id)                          \
  X(mivo_whiteboard_model_get_mode)                        \
  X(mivo_whiteboard_model_get_name)                        \
  X(mivo_whiteboard_model_get_aspect_ratio)                \
  X(mivo_whiteboard_model_get_scroll_percent)              \
  X(mivo_whiteboard_model_get_content)                     \
  X(mivo_whiteboard_model_get_h5_extra)                    \
  X(mivo_whiteboard_model_get_create_time)                 \
  X(mivo_whiteboard_model_set_name)                        \
  X(mivo_whiteboard_model_set_aspect_ratio)                \
  X(mivo_whiteboard_model_set_content)                     \
  X(mivo_whiteboard_append_h5_extra)                       \
  X(mivo_whiteboard_reg_append_h5_extra_callback)          \
  X(mivo_whiteboard_reg_h5_extra_appended_notify)          \
  X(mivo_whiteboard_init)                                  \
  X(mivo_whiteboard_reg_init_callback)                     \
  X(mivo_whiteboard_uninit)                                \
  X(mivo_whiteboard_set_size)                              \
  X(mivo_whiteboard_set_viewport_size)                     \
  X(mivo_whiteboard_create)                                \
  X(mivo_whiteboard_reg_create_callback)                   \
  X(mivo_whiteboard_reg_added_notify)                      \
  X(mivo_whiteboard_destroy)                               \
  X(mivo_whiteboard_reg_destroy_callback)                  \
  X(mivo_whiteboard_reg_removed_notify)                    \
  X(mivo_whiteboard_get_list)                              \
  X(mivo_whiteboard_reg_get_list_callback)                 \
  X(mivo_whiteboard_set_content)                           \
  X(mivo_whiteboard_reg_set_content_callback)              \
  X(mivo_whiteboard_reg_content_changed_notify)            \
  X(mivo_whiteboard_load_current_graphics)                 \
  X(mivo_whiteboard_scroll_canvas)                         \
  X(mivo_whiteboard_reg_scroll_canvas_callback)            \
  X(mivo_whiteboard_reg_canvas_scrolled_notify)            \
  X(mivo_whiteboard_graphic_item_get_size)                 \
  X(mivo_whiteboard_graphic_item_get_color)                \
  X(mivo_whiteboard_graphic_item_get_pos)                  \
  X(mivo_whiteboard_graphic_item_get_zorder)               \
  X(mivo_whiteboard_graphic_item_get_operator_id)          \
  X(mivo_whiteboard_graphic_item_get_operator_name)        \
  X(mivo_whiteboard_graphic_item_get_bold)                 \
  X(mivo_whiteboard_graphic_item_get_italic)               \
  X(mivo_whiteboard_graphic_item_get_operate_finished)     \
  X(mivo_whiteboard_graphic_item_get_operate_timeout)      \
  X(mivo_whiteboard_canvas_undo)                           \
  X(mivo_whiteboard_canvas_redo)                           \
  X(mivo_whiteboard_canvas_begin_draw)                     \
  X(mivo_whiteboard_canvas_end_draw)                       \
  X(mivo_whiteboard_canvas_begin_update)                   \
  X(mivo_whiteboard_canvas_end_update)                     \
  X(mivo_whiteboard_canvas_draw_path)                      \
  X(mivo_whiteboard_canvas_draw_text)                      \
  X(mivo_whiteboard_canvas_edit_text)                      \
  X(mivo_whiteboard_canvas_draw_line)                      \
  X(mivo_whiteboard_canvas_draw_rect)                      \
  X(mivo_whiteboard_canvas_draw_ellipse)                   \
  X(mivo_whiteboard_canvas_reg_draw_notify)                \
  X(mivo_whiteboard_canvas_move_item)                      \
  X(mivo_whiteboard_canvas_move_items)                     \
  X(mivo_whiteboard_canvas_delete_item)                    \
  X(mivo_whiteboard_canvas_delete_items)                   \
  X(mivo_whiteboard_canvas_reg_item_deleted_notify)        \
  X(mivo_whiteboard_canvas_clear)                          \
  X(mivo_whiteboard_canvas_reg_cleared_notify)             \
  X(mivo_whiteboard_canvas_reg_item_zorder_changed_notify) \
  X(mivo_whiteboard_settings_get_graphic_size)             \
  X(mivo_whiteboard_settings_set_graphic_size)             \
  X(mivo_whiteboard_settings_get_graphic_color)            \
  X(mivo_whiteboard_settings_get_graphic_color_string)     \
  X(mivo_whiteboard_settings_set_graphic_color)            \
  X(mivo_whiteboard_settings_get_graphic_bold)             \
  X(mivo_whiteboard_settings_set_graphic_bold)             \
  X(mivo_whiteboard_settings_get_graphic_italic)           \
  X(mivo_whiteboard_settings_set_graphic_italic)           \
  X(mivo_api_logger_set_folder)

#endif /* MIVO_WHITEBOARD_API_MIVO_ROOM_LIBRARY_H_ */
