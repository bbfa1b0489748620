/*
 * Reads one pixel of the current SDL window from the X server, holding SDL's X11 display lock
 * around the request so the connection is used by one thread at a time.
 */
#include "support/window_pixel.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

uint32_t WindowScreenPixel(int x, int y) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) != 1) return 0xDEADBEEF;
  info.info.x11.lock_func();
  Display* display = info.info.x11.display;
  XSync(display, False);
  XImage* image = XGetImage(display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
  // The mask keeps the low 24 bits and drops any bits above the three 8-bit channels.
  uint32_t pixel = image ? uint32_t(XGetPixel(image, 0, 0)) & 0xFFFFFF : 0xDEADBEEF;
  if (image) XDestroyImage(image);
  info.info.x11.unlock_func();
  return pixel;
}
