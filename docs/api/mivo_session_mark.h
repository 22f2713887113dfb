// The mark that lets one user of the library, the whiteboard library, mark
// its calls as the session user's (MIVO_DOCS_SESSION_CALLER_KEY).
//
// The mark is a random text handed out once: to the first caller that asks
// for MIVO_DOCS_SESSION_MARK_KEY while nobody holds it. Its holder marks its
// calls by passing it as the caller key's value and hands it back when it
// lets the library go; the next asker then gets a new one. An application
// that sets the caller key without the mark is refused, so it cannot change
// the whiteboard's session or take its callback slots.
//
// Thread rules: every function on any thread.
#ifndef MIVO_DOCS_API_MIVO_SESSION_MARK_H_
#define MIVO_DOCS_API_MIVO_SESSION_MARK_H_

#include <string>

namespace MIVO {

class MivoSessionMark {
 public:
  // The mark, for the first caller while nobody holds it; empty otherwise
  // (also when no random bytes could be had).
  static std::string HandOut();
  // Ends the holder's hold; false when `mark` is not the one handed out.
  static bool HandBack(const std::string& mark);
  // Whether `mark` is the one handed out and still held.
  static bool Matches(const std::string& mark);
};

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_SESSION_MARK_H_
