// Script texts that the tab gives the browser. Fixed texts only: page calls
// pass their function name and arguments as JSON values, never inside
// these texts.
#ifndef MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_SHIM_H_
#define MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_SHIM_H_

namespace MIVO {
namespace BROWSER {

// Name of the binding function that carries the bridge's calls out of the
// page. The browser puts it into every frame; only calls from the main
// frame's current web document count.
extern const char kBridgeBindingName[];

// Runs before any script of every new document: in the top frame it gives
// `window.external` the four bridge methods (each sends its last argument
// when that is a string; other names are no functions there), and in every
// frame it suppresses the context menu.
extern const char kBridgeShimSource[];

// Function declaration of every page call: calls the global function named
// by its first argument with the remaining ones. When the document has no
// such function it throws the string kNoSuchFunction, which a function of
// the page throws only on purpose: a missing player is told from one that
// failed.
extern const char kPageCallFunction[];
extern const char kNoSuchFunction[];

}  // namespace BROWSER
}  // namespace MIVO

#endif  // MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_SHIM_H_
