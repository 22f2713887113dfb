/*
 * Holds the script texts of the bridge between page and tab: calls on `window.external` leave the
 * page as JSON text through the binding, and calls into the page go through one fixed function.
 */
#include "xplatform/browser/mivo_browser_shim.h"

namespace MIVO {
namespace BROWSER {

const char kBridgeBindingName[] = "__mivoBridgeSend";

// The binding and JSON.stringify are captured first, so a page that replaces either later changes
// nothing here. For example, syncCurrentStep(1, 'x') sends {"m":"syncCurrentStep","t":"x"}.
const char kBridgeShimSource[] = R"JS((function () {
  'use strict';
  var send = globalThis.__mivoBridgeSend;
  var stringify = JSON.stringify;
  window.addEventListener('contextmenu', function (event) {
    event.preventDefault();
  }, true);
  if (typeof send !== 'function' || window !== window.top) return;
  var external = Object.create(null);
  ['syncCurrentPage', 'syncCurrentStep', 'syncCurrentElement', 'uploadLog']
      .forEach(function (name) {
        external[name] = function () {
          if (arguments.length < 1) return;
          var text = arguments[arguments.length - 1];
          if (typeof text !== 'string') return;
          send(stringify({m: name, t: text}));
        };
      });
  Object.freeze(external);
  Object.defineProperty(window, 'external', {
    value: external, writable: false, configurable: false, enumerable: true
  });
})();)JS";

const char kNoSuchFunction[] = "__mivoNoSuchFunction";

// The thrown text repeats kNoSuchFunction by hand, so the two must change together.
const char kPageCallFunction[] = R"JS(function (name) {
  var target = globalThis[name];
  if (typeof target !== 'function') throw '__mivoNoSuchFunction';
  var args = [];
  for (var i = 1; i < arguments.length; ++i) args.push(arguments[i]);
  return target.apply(globalThis, args);
})JS";

}  // namespace BROWSER
}  // namespace MIVO
