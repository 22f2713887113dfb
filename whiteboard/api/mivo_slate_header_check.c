/* The public header compiles as C, and its record keeps its layout. */
#include "include/mivo_slate.h"

_Static_assert(sizeof(mivo_whiteboard_view_model) == 1184,
               "the record's size is fixed");
_Static_assert(offsetof(mivo_whiteboard_view_model, name) == 260 &&
                   offsetof(mivo_whiteboard_view_model, aspect_width) == 388 &&
                   offsetof(mivo_whiteboard_view_model, create_time) == 400 &&
                   offsetof(mivo_whiteboard_view_model, file_name) == 664 &&
                   offsetof(mivo_whiteboard_view_model, file_type) == 1176,
               "the record's offsets are fixed");
