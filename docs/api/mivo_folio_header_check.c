/* Compiled as C11 into the document library: the public header must stand
 * on its own as C, and its records must keep the sizes and offsets other
 * libraries read them by (x86-64, natural alignment). */
#include "mivo_folio.h"

#include <stddef.h>

/* The check costs nothing at run time: offsetof is a compile-time constant, and a mismatch stops
   the build. The stringized arguments join into the message, for example
   "MivoDocsPageReply.pixels", which names the field that moved. */
#define MIVO_CHECK_LAYOUT(record, field, offset) \
  _Static_assert(offsetof(record, field) == (offset), #record "." #field)

_Static_assert(sizeof(MivoDocsPageRequest) == 12, "MivoDocsPageRequest");
MIVO_CHECK_LAYOUT(MivoDocsPageRequest, rate, 4);
MIVO_CHECK_LAYOUT(MivoDocsPageRequest, rotation, 8);

/* The size is more than the end of rate: a four-byte rate ends at 1568 + 4 = 1572, and the pixels
   pointer's eight-byte alignment rounds the record up to 1576. */
_Static_assert(sizeof(MivoDocsPageReply) == 1576, "MivoDocsPageReply");
MIVO_CHECK_LAYOUT(MivoDocsPageReply, width, 4);
MIVO_CHECK_LAYOUT(MivoDocsPageReply, height, 8);
MIVO_CHECK_LAYOUT(MivoDocsPageReply, data_length, 12);
MIVO_CHECK_LAYOUT(MivoDocsPageReply, pixels, 24);
MIVO_CHECK_LAYOUT(MivoDocsPageReply, file_id, 32);
MIVO_CHECK_LAYOUT(MivoDocsPageReply, image_path, 544);
MIVO_CHECK_LAYOUT(MivoDocsPageReply, rate, 1568);

/* Only the size is held here, so swapping two fields of equal width would still compile. */
_Static_assert(sizeof(MivoProgress) == 16, "MivoProgress");

_Static_assert(sizeof(MivoDocsConvertInfo) == 2072, "MivoDocsConvertInfo");
MIVO_CHECK_LAYOUT(MivoDocsConvertInfo, file_size, 4);
MIVO_CHECK_LAYOUT(MivoDocsConvertInfo, est_cvt_time, 8);
MIVO_CHECK_LAYOUT(MivoDocsConvertInfo, file_name, 16);
MIVO_CHECK_LAYOUT(MivoDocsConvertInfo, file_id, 1040);
MIVO_CHECK_LAYOUT(MivoDocsConvertInfo, file_hash, 1552);
MIVO_CHECK_LAYOUT(MivoDocsConvertInfo, file_type, 2064);
MIVO_CHECK_LAYOUT(MivoDocsConvertInfo, expect_file_type, 2068);

_Static_assert(sizeof(MivoDocsFileInfo) == 2584, "MivoDocsFileInfo");
MIVO_CHECK_LAYOUT(MivoDocsFileInfo, page_count, 12);
MIVO_CHECK_LAYOUT(MivoDocsFileInfo, height, 20);
MIVO_CHECK_LAYOUT(MivoDocsFileInfo, file_name, 24);
MIVO_CHECK_LAYOUT(MivoDocsFileInfo, file_url, 1048);
MIVO_CHECK_LAYOUT(MivoDocsFileInfo, file_hash, 2072);

_Static_assert(sizeof(MivoDocsSplitFile) == 2064, "MivoDocsSplitFile");
MIVO_CHECK_LAYOUT(MivoDocsSplitFile, page_count, 8);
MIVO_CHECK_LAYOUT(MivoDocsSplitFile, name, 12);
/* 1036 is no multiple of eight, so under natural alignment url_list cannot be a pointer; its data
   lies inside the record. */
MIVO_CHECK_LAYOUT(MivoDocsSplitFile, url_list, 1036);

_Static_assert(sizeof(MivoDocsPageInfo) == 40992, "MivoDocsPageInfo");
MIVO_CHECK_LAYOUT(MivoDocsPageInfo, split_value, 16);
/* The eight bytes up to notes are fewer than one 12-byte MivoDocsVirtualPage, so the pages
   themselves lie outside this record. */
MIVO_CHECK_LAYOUT(MivoDocsPageInfo, virtual_pages, 24);
MIVO_CHECK_LAYOUT(MivoDocsPageInfo, notes, 32);
MIVO_CHECK_LAYOUT(MivoDocsPageInfo, thumbnail_url, 20512);

_Static_assert(sizeof(MivoDocsVirtualPage) == 12, "MivoDocsVirtualPage");
/* C leaves an enum's width to the compiler; a narrower one could shift the fields behind it. */
_Static_assert(sizeof(MivoDocsStatus) == 4, "enums are 32-bit");
