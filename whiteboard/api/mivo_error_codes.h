// Results of the document library as the whiteboard library reports them
// to the application (MivoWhiteboardErrorCode of mivo_slate.h).
#ifndef MIVO_WHITEBOARD_API_MIVO_ERROR_CODES_H_
#define MIVO_WHITEBOARD_API_MIVO_ERROR_CODES_H_

// The whiteboard code of a document code; 3000001 for a code not listed.
// Thread-safe.
int ToWhiteboardErrorCode(int docs_error);

#endif  // MIVO_WHITEBOARD_API_MIVO_ERROR_CODES_H_
