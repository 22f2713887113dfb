// The application's callback table: one {callback, context} pair per slot,
// written by the registration exports on any thread and read on "docs_mt"
// just before a callback fires.
//
// A delivery reads a slot's callback and context together (Get), so a
// registration on another thread gives it either the old pair or the new
// one, never a callback with another registration's context. No lock is
// held while a callback runs, so a callback may register or clear
// callbacks and call any export.
#ifndef MIVO_DOCS_API_MIVO_CALLBACK_BRIDGE_H_
#define MIVO_DOCS_API_MIVO_CALLBACK_BRIDGE_H_

#include <mutex>
#include <vector>

namespace MIVO {

// Slots used by the registration exports.
enum CallbackSlot : int {
  kSlotInit = 0,
  kSlotUploading = 1,
  kSlotConvertStatus = 2,
  kSlotCancelUpload = 3,
  kSlotLoad = 4,
  kSlotPageImage = 5,
  kSlotQueryFileInfo = 6,
  kSlotFileSaveAs = 7,
  kSlotDownloadCache = 8,
  kSlotCacheExist = 9,
  kSlotCancelCache = 10,
  kSlotDownloading = 11,
  kSlotCancelSaveAs = 12,  // stored, never fired
  kSlotError = 13,
};

class MivoCallbackBridge {
 public:
  static constexpr int kSlotCount = 28;

  MivoCallbackBridge();
  ~MivoCallbackBridge();

  MivoCallbackBridge(const MivoCallbackBridge&) = delete;
  MivoCallbackBridge& operator=(const MivoCallbackBridge&) = delete;

  struct Registration {
    void* callback = nullptr;
    void* context = nullptr;
  };

  // Stores the pair for 0 <= index < kSlotCount (a null callback empties
  // the slot); other indexes change nothing. Returns 0.
  int SetCallback(int index, void* callback, void* context);
  // The pair of a slot, read at once; empty for an index outside the table.
  Registration Get(int index);
  // Null for an index outside the table.
  void* GetCallback(int index);
  void* GetContext(int index);

 private:
  std::recursive_mutex lock_;
  std::vector<Registration> entries_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_CALLBACK_BRIDGE_H_
