// The page's bridge methods: what `window.external` offers the page.
#ifndef MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_BRIDGE_H_
#define MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_BRIDGE_H_

namespace MIVO {
namespace BROWSER {

enum class BridgeMethod {
  kSyncCurrentPage,
  kSyncCurrentStep,
  kSyncCurrentElement,
  kUploadLog,
};

// The method's name as the page calls it ("syncCurrentPage", ...).
const char* BridgeMethodName(BridgeMethod method);

}  // namespace BROWSER
}  // namespace MIVO

#endif  // MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_BRIDGE_H_
