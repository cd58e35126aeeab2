/*
 * Reads the pointer image and window contents from an X server over one connection, opened at
 * construction and closed at destruction. Both readers give an empty result when that connection
 * could not be opened or no image comes back. Images from Xlib and XFixes sit in unique_ptrs, so
 * they are released on every return.
 */
#include "e2e/XProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>

#include <memory>

namespace pixolet::test {

XProbe::XProbe() : display_(XOpenDisplay(nullptr)) {}

XProbe::~XProbe() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<unsigned long> XProbe::PointerShape() const {
  if (display_ == nullptr) return {};
  const std::unique_ptr<XFixesCursorImage, int (*)(void*)> image(XFixesGetCursorImage(display_), XFree);
  if (!image) return {};
  std::vector<unsigned long> shape{image->width, image->height, image->xhot, image->yhot};
  // XFixes keeps one pixel per unsigned long, so they are copied unconverted: a 24 by 24 pointer
  // gives 4 + 576 = 580 elements.
  shape.insert(shape.end(), image->pixels,
               image->pixels + static_cast<std::size_t>(image->width) * image->height);
  return shape;
}

DecodedImage XProbe::Grab(const std::string& windowId) const {
  if (display_ == nullptr) return {};
  const Window window = std::stoul(windowId);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return {};
  // XDestroyImage is a macro, so it has no address to pass as a deleter.
  const auto destroy = [](XImage* image) { XDestroyImage(image); };
  const std::unique_ptr<XImage, decltype(destroy)> image(
      XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap), destroy);
  if (!image) return {};
  DecodedImage shot{attributes.width, attributes.height, {}};
  shot.rgb.reserve(static_cast<std::size_t>(shot.width) * shot.height * 3);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const unsigned long pixel = XGetPixel(image.get(), x, y);
      // Expects red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x123456 gives 0x12,
      // 0x34, 0x56.
      shot.rgb.insert(shot.rgb.end(), {static_cast<uint8_t>((pixel & image->red_mask) >> 16),
                                       static_cast<uint8_t>((pixel & image->green_mask) >> 8),
                                       static_cast<uint8_t>(pixel & image->blue_mask)});
    }
  return shot;
}

}  // namespace pixolet::test
