// Fitting the browser's frames of a zoomed page to the window they show in.
//
// The browser lays a page out over a whole number of CSS pixels: under a
// zoom of z device pixels per CSS pixel, a window whose side is not a
// multiple of z gets a page whose frames are up to z / 2 pixels larger or
// smaller than the window. Shown as they come, they would leave a strip of
// the window uncovered or cut the page's edge off. Such a frame is
// stretched to the window, nearest pixel: the page's edges lie on the
// window's, every window pixel is one of the page's (nothing is blurred),
// and no point of the page moves by more than a pixel.
#ifndef MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_FRAME_FIT_H_
#define MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_FRAME_FIT_H_

#include <stdint.h>

#include <vector>

namespace MIVO {
namespace BROWSER {

// The page's extent in CSS pixels for `pixels` of the window under `scale`
// (device pixels per CSS pixel): the nearest whole number, at least 1 and
// within the int range (a window of any size over a zoom of 10%).
int CssExtent(int pixels, double scale);

// Where window pixel `pixel` of a window side of `window` pixels lies on
// the page under `scale`, in CSS pixels, its frames fitted as below: the
// page's CSS extent spread over the window's side.
double CssPoint(int pixel, int window, double scale);

// Stretches a frame (`*pixels`, `*width` x `*height`, top row first) to the
// window's size when it shows the page of a window of `window_width` x
// `window_height` pixels under `scale`, off by the page's rounding to whole
// CSS pixels only (less than one CSS pixel on each side), and sets the new
// size. Any other frame (one of the size the window had before a resize,
// for one) is left as it is.
void FitFrameToWindow(std::vector<uint32_t>* pixels, int* width, int* height,
                      int window_width, int window_height, double scale);

}  // namespace BROWSER
}  // namespace MIVO

#endif  // MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_FRAME_FIT_H_
