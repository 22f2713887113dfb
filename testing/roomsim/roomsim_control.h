/*
 * roomsim: an in-memory room library for tests and demos. It exports the
 * room library's whole interface (whiteboard/api/mivo_room_library.h) and
 * keeps everything in this process: whiteboards (ids from 1001) with their
 * models, graphic items with undo and redo, and tool settings per graphic
 * type. This client's drawing is echoed back through the draw
 * notifications, as a real room does.
 *
 * Results and notifications go out on delivery threads started by
 * mivo_whiteboard_init and stopped by mivo_whiteboard_uninit, never on the
 * caller's thread. Events queued when uninit runs are dropped.
 *
 * A process started with the environment variable ROOMSIM_REFUSE_CREATE
 * set gets every mivo_whiteboard_create refused (sequence 0, no report), so
 * a test can drive a program that has no access to these controls.
 *
 * The control functions below drive it from a test: they may be called from
 * any thread, also from inside a callback (wait_idle then returns at once).
 */
#ifndef MIVO_TESTING_ROOMSIM_ROOMSIM_CONTROL_H_
#define MIVO_TESTING_ROOMSIM_ROOMSIM_CONTROL_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ROOMSIM_API __attribute__((visibility("default")))
#else
#define ROOMSIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Delivery modes. */
enum {
  ROOMSIM_DELIVERY_SYNC = 0, /* one thread; each call returns after its
                                events were delivered */
  ROOMSIM_DELIVERY_ONE_THREAD = 1, /* the default */
  ROOMSIM_DELIVERY_TWO_THREADS = 2 /* events run on either of two threads */
};

/* An item drawn by another participant. */
typedef struct roomsim_item {
  uint64_t whiteboard_id;
  int type; /* 1 path, 2 text, 4 line, 8 rectangle, 16 ellipse, 128 laser */
  const float* points; /* (x, y) pairs */
  uint32_t point_count;
  const char* text;
  int32_t size;
  uint32_t color;
  float pos[2];
  uint64_t zorder;
  bool bold;
  bool italic;
  bool operate_finished;
  uint64_t operate_timeout;
  const char* operator_id;
  const char* operator_name;
} roomsim_item;

/* Stops delivery (as uninit) and forgets everything: boards, items,
 * settings, registrations, counters, the call log and the requests below.
 * Delivery mode back to one thread. */
ROOMSIM_API void roomsim_reset(void);
/* Takes effect at the next mivo_whiteboard_init. */
ROOMSIM_API void roomsim_set_delivery(int mode);
/* The next event of `kind` ("draw": an item's draw notification, "delete",
 * "clear", "zorder") that a delivery thread takes waits there, unreported,
 * until roomsim_release_stalled, as a room thread held up does: with two
 * delivery threads the other one goes on with the events behind it (with
 * one, they wait too). Stopping delivery drops it. */
ROOMSIM_API void roomsim_stall_next(const char* kind);
ROOMSIM_API void roomsim_release_stalled(void);
/* Returns when no event is queued or running (at once on a delivery
 * thread); held events, and one stalled, do not count. */
ROOMSIM_API void roomsim_wait_idle(void);
/* While held, results and notifications wait undelivered, also across
 * mivo_whiteboard_uninit (a room that answers late); releasing delivers them
 * in order, at once while running, else from the next mivo_whiteboard_init
 * on. Each event reads its handler when it is delivered. */
ROOMSIM_API void roomsim_set_hold(bool hold);
/* From now on each result and notification is delivered `ms` after it was
 * queued (0, the default: at once), as a room whose answers come late by a
 * steady amount: events queued one after another are delivered as far
 * apart as they were queued, not each after the last one's delay. Events
 * held meanwhile keep the time they were queued. */
ROOMSIM_API void roomsim_set_delay_ms(uint32_t ms);
/* The next call of `fn` (a room function name) returns sequence 0 and
 * reports nothing. A delete, move or edit refused
 * (mivo_whiteboard_canvas_delete_item, mivo_whiteboard_canvas_delete_items,
 * mivo_whiteboard_canvas_move_item, mivo_whiteboard_canvas_move_items,
 * mivo_whiteboard_canvas_edit_text) is not carried out. A refused
 * mivo_whiteboard_canvas_begin_draw returns graphic id 0 and begins no
 * item: the draw and end calls after it draw nothing. */
ROOMSIM_API void roomsim_refuse_next(const char* fn);
/* The next call of `fn`, one of the five canvas changes above, is taken
 * (it returns its sequence, not 0) and then lost on its way: never carried
 * out, never echoed. */
ROOMSIM_API void roomsim_lose_next(const char* fn);
/* The n-th call of `fn` from now on (1: the next one) is refused as
 * roomsim_refuse_next refuses; the calls before it are served. */
ROOMSIM_API void roomsim_refuse_nth(const char* fn, uint32_t n);
/* The next result of `fn` (create, destroy, get_list) carries sequence
 * `seq` instead of the one its call returned, as a room that answers out
 * of turn; the call itself returns its own sequence. */
ROOMSIM_API void roomsim_answer_seq_next(const char* fn, uint32_t seq);
/* On: each request function (create, destroy, get_list, scroll_canvas,
 * set_content, append_h5_extra) numbers its sequences from 1 on its own,
 * so requests of different kinds may share a sequence; off (the default):
 * one count for all. */
ROOMSIM_API void roomsim_number_per_function(bool on);
/* The sequence the latest request that the room took returned (0 before
 * any). */
ROOMSIM_API uint32_t roomsim_last_sequence(void);
/* The next result of `fn` carries `error` (create, destroy, get_list,
 * scroll_canvas, set_content, append_h5_extra). */
ROOMSIM_API void roomsim_fail_next(const char* fn, int error);
/* Draw notifications pass null point arrays and texts; text notifications
 * null texts. */
ROOMSIM_API void roomsim_set_null_arrays(bool on);
/* The next notification of `what` ("path": a path's draw notification;
 * "list": a list result) claims `count` entries while its array holds only
 * what it holds, as a room gone wrong: a client that reads them all reads
 * past the array. */
ROOMSIM_API void roomsim_overstate_next(const char* what, uint32_t count);
/* The next item roomsim_remote_draw makes gets graphic id `id` (0
 * included), as a room gone wrong; the ones after it are numbered as
 * before. */
ROOMSIM_API void roomsim_give_next_item_id(uint64_t id);

/* Changes made by another participant; each delivers its notification. */
ROOMSIM_API uint64_t roomsim_remote_add(const char* name, const char* content,
                                        int aspect_width, int aspect_height);
ROOMSIM_API void roomsim_remote_remove(uint64_t whiteboard_id);
/* Another participant adds a board holding what board `whiteboard_id`
 * holds now: its model and its items under their ids, in the same room
 * units. The new board's id; 0 for an unknown board. A test
 * shows it to compare a board with a fresh view of the same items. */
ROOMSIM_API uint64_t roomsim_copy_board(uint64_t whiteboard_id);
/* Delivers the added notification of board `whiteboard_id` once more, as a
 * room that repeats itself; false (and nothing delivered) for an unknown
 * board. */
ROOMSIM_API bool roomsim_remote_announce(uint64_t whiteboard_id);
ROOMSIM_API void roomsim_remote_scroll(uint64_t whiteboard_id, float h,
                                       float v, int step);
ROOMSIM_API void roomsim_remote_content(uint64_t whiteboard_id,
                                        const char* content);
ROOMSIM_API void roomsim_remote_h5_extra(uint64_t whiteboard_id,
                                         const char* text);
/* Returns the item's graphic id; 0 for an unknown whiteboard. Points and
 * positions are in room units: the units of the first content width this
 * client told the board (mivo_whiteboard_set_size); reports carry them
 * scaled to the width it told last, and what it draws or moves is taken
 * back into room units, as a room keeps a board whatever each client's
 * zoom. */
ROOMSIM_API uint64_t roomsim_remote_draw(const roomsim_item* item);
/* Replaces item `graphic_id` of item->whiteboard_id with `item` (points,
 * position, finished state...) and delivers its draw notification again, as
 * a room does while another participant goes on drawing. False for an
 * unknown whiteboard or item. */
ROOMSIM_API bool roomsim_remote_update(uint64_t graphic_id,
                                       const roomsim_item* item);
ROOMSIM_API void roomsim_remote_delete(uint64_t whiteboard_id,
                                       uint64_t graphic_id);
ROOMSIM_API void roomsim_remote_clear(uint64_t whiteboard_id);
/* The other participant undoes its newest item still held (drawn with
 * roomsim_remote_draw or redone): the room deletes it and reports the
 * delete. Its graphic id; 0 when there is nothing to undo. */
ROOMSIM_API uint64_t roomsim_remote_undo(uint64_t whiteboard_id);
/* The other participant redoes its last undo: the item comes back under
 * its old id and its draw notification goes out. Its graphic id; 0 when
 * there is nothing to redo. A new remote item empties the redo list. */
ROOMSIM_API uint64_t roomsim_remote_redo(uint64_t whiteboard_id);
ROOMSIM_API void roomsim_remote_zorder(uint64_t whiteboard_id,
                                       uint64_t graphic_id, uint64_t zorder);

/* Whether the registration function `fn` holds a handler now (for the draw
 * registration: any of its six). */
ROOMSIM_API bool roomsim_is_registered(const char* fn);
/* Registrations holding a handler, of the 16. */
ROOMSIM_API int roomsim_registered_count(void);
ROOMSIM_API bool roomsim_is_running(void);
ROOMSIM_API uint32_t roomsim_item_count(uint64_t whiteboard_id);
ROOMSIM_API uint32_t roomsim_whiteboard_count(void);
/* The ids of the items of `whiteboard_id`, ascending: at most `max` into
 * `ids`; returns how many there are. */
ROOMSIM_API uint32_t roomsim_item_ids(uint64_t whiteboard_id, uint64_t* ids,
                                      uint32_t max);
/* Item `graphic_id` as the room holds it (room units): its first point plus
 * its position into `xy` and its text into `text` (at most size - 1 bytes and a zero),
 * each when not null. False when the room has no such item. */
ROOMSIM_API bool roomsim_item_state(uint64_t whiteboard_id,
                                    uint64_t graphic_id, float xy[2],
                                    char* text, size_t size);
/* Calls of the model and item getters since the last reset. */
ROOMSIM_API uint64_t roomsim_getter_calls(void);
/* Callbacks and notifications delivered since the last reset. */
ROOMSIM_API uint64_t roomsim_delivered_count(void);
/* Every call but the getters, one JSON object per line, e.g.
 * {"fn":"mivo_whiteboard_canvas_begin_draw","wb":1001,"type":1,"x":10,"y":10}
 * Copies at most size - 1 bytes and a zero; returns the full length. */
ROOMSIM_API size_t roomsim_call_log(char* buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* MIVO_TESTING_ROOMSIM_ROOMSIM_CONTROL_H_ */
