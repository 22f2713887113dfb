// What the bytes kept for a resume began as: the validator and the complete
// length of the reply that began the file. A resume holds every part against
// both (and sends a strong validator in If-Range), so that the kept bytes
// are only ever continued by the same file, never by a file that changed on
// the server meanwhile.
//
// The record lives in a file of its own beside the kept file, so that it
// lasts as long as those bytes: a later request, in this session or a later
// one, resumes them with it. It is replaced whole (written aside, then
// renamed over), so that a record is never half written. Kept bytes without
// a record that reads back are not resumed: nothing tells what they are.
//
// Pure except for the three file functions; any thread. A record read from
// disk is checked as strictly as the headers it came from.
#ifndef MIVO_DOCS_DOWNLOAD_MIVO_RESUME_RECORD_H_
#define MIVO_DOCS_DOWNLOAD_MIVO_RESUME_RECORD_H_

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

struct ResumeRecord {
  // ResumeValidatorOf the reply; empty: the reply had none.
  std::string validator;
  // The file's complete length as that reply stated it.
  bool hasTotal = false;
  u64 total = 0;
};

// The record of a reply (status and its header lines) whose body begins
// the file: a 206's Content-Range length or a whole reply's Content-Length.
ResumeRecord ResumeRecordOfReply(u32 status, const std::string& headers);

// The record as stored, and back; false for text that is not one.
std::string ResumeRecordText(const ResumeRecord& record);
bool ParseResumeRecord(const std::string& text, ResumeRecord* record);

// False when there is none at `path` or it is not a record.
bool ReadResumeRecord(const std::string& path, ResumeRecord* record);
// False when it could not be stored; any record there before is then gone.
bool WriteResumeRecord(const std::string& path, const ResumeRecord& record);
// True when no record is left at `path`.
bool RemoveResumeRecord(const std::string& path);

}  // namespace MIVO

#endif  // MIVO_DOCS_DOWNLOAD_MIVO_RESUME_RECORD_H_
