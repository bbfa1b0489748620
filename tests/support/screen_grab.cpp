/*
 * Captures the whole root window of an X display as packed 8-bit RGB, row by row. It returns the
 * default picture when the display cannot be opened or the image cannot be read.
 */
#include "support/screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

ScreenPicture ScreenGrab(const std::string& display) {
  ScreenPicture picture;
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return picture;
  Window root = DefaultRootWindow(x);
  XWindowAttributes attributes;
  XGetWindowAttributes(x, root, &attributes);
  XImage* image = XGetImage(x, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image) {
    picture.width = attributes.width;
    picture.height = attributes.height;
    // Three bytes per pixel, so 320x240 reserves 230400.
    picture.rgb.reserve(static_cast<size_t>(picture.width) * picture.height * 3);
    for (int y = 0; y < picture.height; y++) {
      for (int x0 = 0; x0 < picture.width; x0++) {
        unsigned long pixel = XGetPixel(image, x0, y);
        // The fixed shifts take red from bits 16–23 and green from bits 8–15, as in a 24-bit
        // TrueColor layout.
        picture.rgb.push_back(static_cast<uint8_t>((pixel & image->red_mask) >> 16));
        picture.rgb.push_back(static_cast<uint8_t>((pixel & image->green_mask) >> 8));
        picture.rgb.push_back(static_cast<uint8_t>(pixel & image->blue_mask));
      }
    }
    XDestroyImage(image);
  }
  XCloseDisplay(x);
  return picture;
}
