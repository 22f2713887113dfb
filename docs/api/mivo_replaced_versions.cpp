// The controller's replaced document versions: once the service describes
// a document with a new hash, the old version's folder in the cache (its
// page files and any partial download of it) would never be read or resumed
// again, so it goes, unless something still uses it. One file uploaded
// twice is one version under two ids, so the id that was replaced proves
// nothing: the folder goes only when no id the library keeps anything for
// names the hash. Everything here runs on "docs_mt".
#include <functional>
#include <string>
#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_docs_impl.h"
#include "docs/api/mivo_local_document.h"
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

// Whether the record (key, value) names version `hash`: a history record
// (a load's, a cache query's or an offline save's listing: the hash, ":",
// the file names) or a kept description of it.
bool RecordNamesVersion(const std::string& key, const std::string& value,
                        const std::string& hash) {
  if (key == ReplacedVersionsKey()) return false;
  if (value.size() > hash.size() && value[hash.size()] == ':' &&
      value.compare(0, hash.size(), hash) == 0) {
    return true;
  }
  DocumentDescription kept;
  return DecodeDescription(value, &kept) && kept.file_hash == hash;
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
  // The version kept for an open without the service, also from an earlier
  // run of the library: read before the new description replaces it (the
  // store runs its calls in order).
  record_store_->LoadData(
      [this, fileId, newHash](bool found, const std::string& value) {
        if (!found) return;
        DocumentDescription kept;
        if (!DecodeDescription(value, &kept) || kept.file_hash.empty() ||
            kept.file_hash == newHash) {
          return;
        }
        const std::string oldHash = kept.file_hash;
        PostTask([this, oldHash] {
          if (tearing_down_) return;
          RemoveReplacedVersion(oldHash);
        });
      },
      DescriptionKey(fileId));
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
  record_store_->FindRecord(
      [hash](const std::string& key, const std::string& value) {
        return RecordNamesVersion(key, value, hash);
      },
      [this, version, session](RecordSearch result) {
        PostTask([this, version, session, result] {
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
  switch (RemoveDocumentFolder(version.first, version.second)) {
    case DocumentFolderRemoval::kInUse:
    case DocumentFolderRemoval::kFailed:
      // Another process writes there, or something stayed: the next
      // start tries again.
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
