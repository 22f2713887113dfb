// Writing the zip archive of a log upload with minizip.
//
// Every entry is deflated at zlib's default level, dated with its file's
// modification time (an entry made from bytes: the time it is added), with
// no attributes, no extra fields, no comment and no password; entry names
// are UTF-8 and carry the zip's UTF-8 name flag.
// Files are streamed into their entries in fixed-size chunks, so packing
// holds one chunk in memory whatever the file's size.
#ifndef MIVO_LOGGER_MIVO_LOG_ZIP_H_
#define MIVO_LOGGER_MIVO_LOG_ZIP_H_

#include <stdint.h>

#include <string>
#include <vector>

namespace MIVO {
namespace LOGGER {

class MivoLogUploadPkg;

// The archive handle of minizip (zipFile).
using MivoZipHandle = void*;

// Files above this size are not packed.
constexpr int64_t kMaxZipEntryFileSize = 104857600;  // 100 MiB
// A finished archive must be 1 byte to this size to be sent.
constexpr int64_t kMaxZipArchiveSize = 220200960;    // 210 MiB
// The bytes read from a file and written to its entry at a time.
constexpr size_t kZipChunkSize = 256 * 1024;
// AddZipEntry could not open the entry.
constexpr int32_t kZipEntryOpenFailed = -8;

// Creates the archive at `zipPath` and adds one entry per file, in list
// order, named after the file's base name (the text after its last "/").
// Files that cannot be opened, are empty or larger than
// kMaxZipEntryFileSize are skipped; a file growing while it is packed is
// cut at the size it had when opened. Returns 0 with the archive left open
// in *handle, -6 when the archive cannot be created or written (*handle
// null, or open for the caller to close), or -3 when no file was packed
// (*handle open).
int32_t ZipFiles(const std::string& zipPath,
                 const std::vector<std::string>& files, MivoZipHandle* handle);

// Adds one entry holding `data` under `entryName`: 0, kZipEntryOpenFailed,
// or -6 when the bytes cannot be written.
int32_t AddZipEntry(MivoZipHandle handle, const std::string& data,
                    const std::string& entryName);

// Finishes and closes the archive (no global comment); null is ignored.
// False when the archive could not be completed.
bool CloseZip(MivoZipHandle handle);

// True when the file at `zipPath` opens and holds 1 to kMaxZipArchiveSize
// bytes.
bool CheckZipArchive(const std::string& zipPath);

// The name ends in ".zip" (case-sensitive).
bool HasZipSuffix(const std::string& name);

// "%s_%s_%s.zip" of FormatZipTime(), the package id and
// GetLogPlatformName(), e.g. 20240506070809_1234_win.zip.
std::string MakeDefaultZipName(const MivoLogUploadPkg& package);
// The current local time as "%Y%m%d%H%M%S".
std::string FormatZipTime();
// The platform word of zip names; the log service reads it as it stands.
std::string GetLogPlatformName();

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_ZIP_H_
