// The controller's replaced document versions: once a record of the store
// names another version for an id (a load or a links answer with a new
// hash, a cache question or offline save answered so), the old version's
// folder in the cache (its page files and any partial download of it)
// would never be read or resumed by this store again, so this store's mark
// in it goes, and the folder with the last mark, unless something of this
// session still uses it. One file uploaded twice is one version under two
// ids, and one cache folder may serve several applications, each with a
// store of its own: the id that was replaced proves nothing, so the mark
// goes only when no record of this store names the hash, and the folder
// only when no other store's mark stays (mivo_document_folder.h holds the
// rule of the folder). Everything here runs on "docs_mt".
#include <limits.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_local_document.h"
#include "docs/api/mivo_local_storage.h"
#include "docs/content/mivo_data_operation.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_document_folder.h"
#include "docs/content/mivo_pdf_cache_manager.h"
#include "docs/download/mivo_task_manager.h"

namespace MIVO {
namespace {

// The record of the removals not done yet: every entry is a cache folder
// and a hash, each followed by a zero byte. No history record or
// description has this key: file ids are not empty and hold no zero byte.
// Never destroyed: "docs_mt" may read it while the process exits.
const std::string& ReplacedVersionsKey() {
  static const std::string* const key =
      new std::string("\0replaced versions", 18);
  return *key;
}

std::string EncodeReplacedVersions(
    const std::set<std::pair<std::string, std::string>>& versions) {
  std::string out;
  for (const auto& version : versions) {
    out += version.first;
    out += '\0';
    out += version.second;
    out += '\0';
  }
  return out;
}

std::set<std::pair<std::string, std::string>> DecodeReplacedVersions(
    const std::string& stored) {
  std::set<std::pair<std::string, std::string>> versions;
  size_t at = 0;
  while (at < stored.size()) {
    const size_t folderEnd = stored.find('\0', at);
    if (folderEnd == std::string::npos) break;
    const size_t hashEnd = stored.find('\0', folderEnd + 1);
    if (hashEnd == std::string::npos) break;
    std::string folder = stored.substr(at, folderEnd - at);
    std::string hash = stored.substr(folderEnd + 1, hashEnd - folderEnd - 1);
    if (!folder.empty() && IsVersionHash(hash)) {
      versions.emplace(std::move(folder), std::move(hash));
    }
    at = hashEnd + 1;
  }
  return versions;
}

// The version a stored value names: a history record's (a load's, a cache
// question's or an offline save's listing: the hash, ":", the file names)
// or a kept description's; empty for anything else.
std::string VersionNamedBy(const std::string& value) {
  const size_t colon = value.find(':');
  if (colon == kVersionHashLength &&
      IsVersionHash(value.substr(0, kVersionHashLength))) {
    return value.substr(0, kVersionHashLength);
  }
  DocumentDescription kept;
  if (DecodeDescription(value, &kept)) return kept.file_hash;
  return std::string();
}

// Whether the record (key, value) names version `hash`.
bool RecordNamesVersion(const std::string& key, const std::string& value,
                        const std::string& hash) {
  if (key == ReplacedVersionsKey()) return false;
  return VersionNamedBy(value) == hash;
}

}  // namespace

void MivoDocsImpl::CheckReplacedVersion(const std::string& fileId,
                                        const std::string& newHash) {
  auto held = doc_records_.find(fileId);
  if (held != doc_records_.end() && !held->second.file_hash.empty() &&
      held->second.file_hash != newHash) {
    // Looked at once the id holds the new version (the caller records it
    // next). The old version is not open, or the load would have been
    // answered from it without the service.
    const std::string oldHash = held->second.file_hash;
    PostTask([this, oldHash] {
      if (tearing_down_) return;
      RemoveReplacedVersion(oldHash);
    });
  }
}

std::string MivoDocsImpl::StoreMarkOf(const std::string& appFolder) {
  // One store under two spellings of its folder is one store.
  char resolved[PATH_MAX];
  const std::string folder =
      realpath(appFolder.c_str(), resolved) != nullptr ? resolved : appFolder;
  return "store-" + Md5Hex(folder + "/" + kRecordStoreName);
}

void MivoDocsImpl::KeepVersionRecord(const std::string& key,
                                     const std::string& value,
                                     const std::string& fileHash,
                                     const char* tag, bool logValue) {
  const std::string cacheDirectory = GetDocsCacheDirectory();
  if (!store_mark_.empty() && !cacheDirectory.empty() &&
      IsVersionHash(fileHash)) {
    // Before the record: whoever finds the record finds the mark.
    ++version_marks_[ReplacedVersion(cacheDirectory, fileHash)];
    if (!MarkVersionFolder(cacheDirectory, fileHash, store_mark_)) {
      MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal,
                    "version %s not marked as this store's",
                    fileHash.c_str());
    }
  }
  SettleStoredVersion(key, fileHash);
  record_store_->SaveData(key, value, tag, logValue);
}

void MivoDocsImpl::DropVersionRecord(const std::string& key) {
  SettleStoredVersion(key, std::string());
  record_store_->DeleteData(key);
}

void MivoDocsImpl::SettleStoredVersion(const std::string& key,
                                       const std::string& newHash) {
  // Read before the write that follows replaces it (the store runs its
  // calls in order), also when an earlier run of the library wrote it.
  record_store_->LoadData(
      [this, newHash](bool found, const std::string& value) {
        if (!found) return;
        const std::string oldHash = VersionNamedBy(value);
        if (oldHash.empty() || oldHash == newHash) return;
        PostTask([this, oldHash] {
          if (tearing_down_) return;
          RemoveReplacedVersion(oldHash);
        });
      },
      key);
}

void MivoDocsImpl::RemoveReplacedVersion(const std::string& fileHash) {
  const std::string cacheDirectory = GetDocsCacheDirectory();
  // Only a version's folder is ever the library's to remove.
  if (cacheDirectory.empty() || !IsVersionHash(fileHash)) return;
  const ReplacedVersion version(cacheDirectory, fileHash);
  // Kept in the store until done: a session that ends first leaves it to
  // the next start.
  if (replaced_versions_.insert(version).second) SaveReplacedVersions();
  TryRemoveReplacedVersion(version);
}

void MivoDocsImpl::ResumeReplacedVersionRemovals() {
  const u32 session = replaced_versions_session_;
  record_store_->LoadData(
      [this, session](bool found, const std::string& value) {
        if (!found) return;
        PostTask([this, session, value] {
          if (tearing_down_ || session != replaced_versions_session_) return;
          const std::set<ReplacedVersion> left = DecodeReplacedVersions(value);
          replaced_versions_.insert(left.begin(), left.end());
          SaveReplacedVersions();
          for (const ReplacedVersion& version : left) {
            TryRemoveReplacedVersion(version);
          }
        });
      },
      ReplacedVersionsKey());
}

void MivoDocsImpl::OnVersionDownloadEnded(const std::string& fileHash) {
  if (!IsOnDocsThread()) {
    PostTask([this, fileHash] { OnVersionDownloadEnded(fileHash); });
    return;
  }
  if (tearing_down_) return;
  const ReplacedVersion version(GetDocsCacheDirectory(), fileHash);
  if (replaced_versions_.count(version) != 0) {
    TryRemoveReplacedVersion(version);
  }
}

bool MivoDocsImpl::UsesVersion(const ReplacedVersion& version) {
  const std::string& fileHash = version.second;
  // Another id holds the version (or was loaded with it again meanwhile),
  // or it is open: its pages are still drawn from that folder.
  for (const auto& entry : doc_records_) {
    if (entry.second.file_hash == fileHash) return true;
  }
  return pdf_cache_->FindPdf(fileHash) != nullptr;
}

void MivoDocsImpl::TryRemoveReplacedVersion(const ReplacedVersion& version) {
  if (UsesVersion(version)) {
    ForgetReplacedVersion(version);
    return;
  }
  // A download (a withdrawn one still ending) writes into the folder: its
  // end takes the removal up again (OnVersionDownloadEnded).
  if (version.first == GetDocsCacheDirectory() &&
      task_manager_->IsFetchingInto(version.second)) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                  "replaced version %s still downloading, removal waits",
                  version.second.c_str());
    return;
  }
  // Every record the store keeps, of every id: after the writes queued
  // before (the new version's records of the id that was replaced).
  const std::string hash = version.second;
  const u32 session = replaced_versions_session_;
  const u32 marks = version_marks_[version];
  record_store_->FindRecord(
      [hash](const std::string& key, const std::string& value) {
        return RecordNamesVersion(key, value, hash);
      },
      [this, version, session, marks](RecordSearch result) {
        PostTask([this, version, session, marks, result] {
          if (tearing_down_ || session != replaced_versions_session_ ||
              replaced_versions_.count(version) == 0) {
            return;
          }
          if (result == RecordSearch::kUnreadable) {
            // What the store holds cannot be told: the folder stays, and
            // the next start asks again.
            MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal,
                          "records unreadable, replaced version %s kept",
                          version.second.c_str());
            return;
          }
          if (version_marks_[version] != marks) {
            // A record naming the version was written after the search
            // began: the search may have missed it.
            TryRemoveReplacedVersion(version);
            return;
          }
          FinishReplacedVersionRemoval(version,
                                       result == RecordSearch::kFound);
        });
      });
}

void MivoDocsImpl::FinishReplacedVersionRemoval(
    const ReplacedVersion& version, bool named) {
  if (named) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                  "replaced version %s still named by a record, kept",
                  version.second.c_str());
    ForgetReplacedVersion(version);
    return;
  }
  // Looked at again: the search ran on "ldc" while this thread went on.
  if (UsesVersion(version)) {
    ForgetReplacedVersion(version);
    return;
  }
  if (version.first == GetDocsCacheDirectory() &&
      task_manager_->IsFetchingInto(version.second)) {
    return;
  }
  switch (RemoveDocumentFolder(version.first, version.second, store_mark_)) {
    case DocumentFolderRemoval::kInUse:
    case DocumentFolderRemoval::kFailed:
      // Another process writes or marks there, or something stayed: this
      // store's mark stays, and the next start tries again.
      return;
    default:
      ForgetReplacedVersion(version);
      return;
  }
}

void MivoDocsImpl::ForgetReplacedVersion(const ReplacedVersion& version) {
  if (replaced_versions_.erase(version) != 0) SaveReplacedVersions();
}

void MivoDocsImpl::SaveReplacedVersions() {
  if (replaced_versions_.empty()) {
    record_store_->DeleteData(ReplacedVersionsKey());
    return;
  }
  record_store_->SaveData(ReplacedVersionsKey(),
                          EncodeReplacedVersions(replaced_versions_),
                          "ReplacedVersions", false);
}

}  // namespace MIVO
