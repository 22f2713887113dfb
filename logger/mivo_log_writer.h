// A named log writer: turns text lines into scrambled records in a small
// ring of numbered files (see mivo_log_ring.h) kept in one folder.
//
// Writers are handed out by name by the logger facade (mivo_logger.h) and
// live until the process ends. Each owns one task thread that does all the
// file work; callers build and scramble their line on their own thread and
// never wait for the disk. Lines from one calling thread reach the file in
// the order of the calls; below the debug threshold a line may wait a few
// tens of milliseconds before it is written (lines share the writer
// thread's wake-ups), at the debug threshold none. UnInit writes them all,
// and so does the end of the process (or the unloading of this code) for
// the writers of the facade.
//
// Scrambling is obfuscation only (mivo_log_scramble.h): never write tokens,
// signatures, keys, passwords or signed URLs to a log.
#ifndef MIVO_LOGGER_MIVO_LOG_WRITER_H_
#define MIVO_LOGGER_MIVO_LOG_WRITER_H_

#include <string>
#include <vector>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace LOGGER {

class MivoLogWriter {
 public:
  virtual ~MivoLogWriter() = default;

  // Prepares the ring (folder + fileName template, files of at most about
  // maxFileSize bytes, fileCount files), starts the writer thread and opens
  // the current file, appending the header line: the file the last run (of
  // this process or an earlier one) stopped in, or the next one, emptied,
  // when that one is full, so a run's lines follow the last run's and only
  // the ring's oldest file gives way. No effect on a started writer. A
  // folder or file that cannot be made shows up only as lines that are
  // dropped. When the writer thread cannot be started the writer stays
  // stopped (lines dropped) and the next Init tries again.
  virtual void Init(const std::string& folder, const std::string& fileName,
                    u64 maxFileSize, int fileCount) = 0;
  // Writes every line already handed in, closes the file and stops the
  // writer thread, then stops the logger worker shared by every writer of
  // the process. No effect on a writer that is not started.
  virtual void UnInit() = 0;
  // Header line "[*** text ***]": written at every Init and at once into the
  // current file of a started writer.
  virtual void SetHeadInfo(const std::string& text) = 0;
  // Lines with a level above the threshold are dropped. Values above 4 are
  // ignored; a negative value drops every line.
  virtual void SetLevel(int level) = 0;
  virtual int GetLevel() = 0;
  // Queues text + "\n", with the date, level and thread prefix in front when
  // withPrefix is true. Dropped before Init, after UnInit, above the
  // threshold, and in a child forked from the process whose Init started
  // the writer (the writer thread is not there, and the child takes no lock
  // another thread of the parent may have held at the fork).
  virtual void Write(int level, const std::string& text, bool withPrefix) = 0;
  // Paths of the ring files of the last Init, only those: an Init in
  // another folder replaces the earlier folder's.
  virtual std::vector<std::string>& GetLogFiles() = 0;
};

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_WRITER_H_
