// The texts that cross the bridge between a dynamic presentation and the
// whiteboard: the page's "number,flag" reports, the numbers its functions
// return, and how a page's text is shown in a log line.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_WEB_BRIDGE_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_WEB_BRIDGE_H_

#include <string>

#include "xplatform/browser/mivo_browser_tab.h"

// A page or step report: "number,flag". False (and nothing written) when
// the text holds no comma. Otherwise both halves are read as atoi reads
// them (leading white space, an optional sign, the digits up to the first
// other character; none give 0), except that a value beyond the int range
// gives its nearest end; only the first comma splits, and the flag is true
// when its number is not 0.
bool MivoParseSyncText(const std::string& text, int* number, bool* flag);

// A page function's result as an int: a number is truncated toward zero
// and saturated to the int range; anything else (and NaN) is -1, as a
// failed call.
int MivoScriptInteger(const MIVO::BROWSER::ScriptValue& value);

// The text with CR and LF written as \r and \n, so that whatever a page
// sends stays one log line.
std::string MivoEscapeForLog(const std::string& text);

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_WEB_BRIDGE_H_
