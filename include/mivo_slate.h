/*
 * MivoSlate: the whiteboard library's C interface.
 *
 * The records below have fixed sizes and field offsets (x86-64, natural
 * alignment, little-endian); text fields hold zero-terminated UTF-8. The
 * library always copies a record whole and never keeps the caller's
 * pointer.
 */
#ifndef MIVO_SLATE_H_
#define MIVO_SLATE_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Tools as the application chooses them. Ellipse and rectangle are
 * numbered the other way round than the item kinds the room library
 * reports. Any value not listed selects and moves items. */
typedef enum MivoWhiteboardToolType {
  kMivoWhiteboardToolNone = 0, /* drags (pans) the board */
  kMivoWhiteboardToolPen = 1,
  kMivoWhiteboardToolText = 2,
  kMivoWhiteboardToolLine = 4,
  kMivoWhiteboardToolEllipse = 8,
  kMivoWhiteboardToolRectangle = 16,
  kMivoWhiteboardToolSelector = 32,
  kMivoWhiteboardToolEraser = 64,
  kMivoWhiteboardToolLaser = 128,
  kMivoWhiteboardToolMouseThrough = 256 /* views let the mouse through */
} MivoWhiteboardToolType;

/* One whiteboard (1184 bytes). */
typedef struct mivo_whiteboard_view_model {
  int32_t mode;          /* 0 plain whiteboard, otherwise a document one */
  char reserved0[256];   /* copied whole, never read */
  char name[128];
  int32_t aspect_width;  /* the board's aspect ratio */
  int32_t aspect_height;
  int32_t page_count;
  uint64_t create_time;  /* as the room library reports it */
  char file_id[256];     /* document whiteboards */
  char file_name[256];   /* for one sheet of a spreadsheet, its name */
  char reserved1[256];
  int32_t file_type;     /* document type; 512 a dynamic presentation */
  int32_t reserved2;
} mivo_whiteboard_view_model;

#ifdef __cplusplus
}  /* extern "C" */
static_assert(sizeof(mivo_whiteboard_view_model) == 1184,
              "the record's size is fixed");
static_assert(offsetof(mivo_whiteboard_view_model, aspect_width) == 388 &&
                  offsetof(mivo_whiteboard_view_model, page_count) == 396 &&
                  offsetof(mivo_whiteboard_view_model, file_id) == 408 &&
                  offsetof(mivo_whiteboard_view_model, file_type) == 1176,
              "the record's offsets are fixed");
#endif

#endif /* MIVO_SLATE_H_ */
