// Waits until a page is drawn on the X display: after every damage the
// server reports, reads the screen and counts the pixels of one exact
// colour; once at least `min_pixels` of them are on screen it prints the
// wall-clock time in microseconds since the epoch and ends. The same test
// for every program under measurement, so start-up comparisons end at the
// same event (the page's pixels on screen) whatever each program does
// before (a hidden window, an early map).
//
// Usage: bench_paint_probe <rrggbb> <min_pixels> <timeout_ms> [<width>x<height>]
// Prints "ready" once it watches the screen, then "<microseconds>", or
// "timeout" and exit code 1. With a size, every top-level window mapped
// meanwhile is resized to it at once (there is no window manager on the
// virtual display), so that programs with other default sizes draw the
// page at the same size.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

long long now_us() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s <rrggbb> <min_pixels> <timeout_ms> [<width>x<height>]\n", argv[0]);
    return 2;
  }
  unsigned resize_width = 0;
  unsigned resize_height = 0;
  if (argc == 5 && std::sscanf(argv[4], "%ux%u", &resize_width, &resize_height) != 2) {
    std::fprintf(stderr, "a size is <width>x<height>\n");
    return 2;
  }
  const auto colour = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 16));
  const long min_pixels = std::strtol(argv[2], nullptr, 10);
  const long long deadline = now_us() + std::strtoll(argv[3], nullptr, 10) * 1000;

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  int damage_event = 0;
  int damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error) || !XShmQueryExtension(display)) {
    std::fprintf(stderr, "the display lacks DAMAGE or MIT-SHM\n");
    return 2;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);

  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                                  nullptr, &shm, width, height);
  shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shm.readOnly = False;
  XShmAttach(display, &shm);
  shmctl(shm.shmid, IPC_RMID, nullptr);  // gone once both sides detach

  XDamageCreate(display, root, XDamageReportNonEmpty);
  if (resize_width != 0) XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);

  auto drawn = [&] {
    XShmGetImage(display, root, image, 0, 0, AllPlanes);
    long count = 0;
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
      for (int x = 0; x < width; ++x) count += (row[x] & 0xffffff) == colour;
      if (count >= min_pixels) return true;
    }
    return false;
  };

  pollfd watch{ConnectionNumber(display), POLLIN, 0};
  while (now_us() < deadline) {
    bool damaged = false;
    const long long seen = now_us();
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && resize_width != 0 && !event.xmap.override_redirect) {
        XResizeWindow(display, event.xmap.window, resize_width, resize_height);
      } else if (event.type == damage_event + XDamageNotify) {
        damaged = true;
        XDamageSubtract(display, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, None, None);
      }
    }
    if (damaged && drawn()) {
      std::printf("%lld\n", seen);
      return 0;
    }
    poll(&watch, 1, 20);
  }
  std::printf("timeout\n");
  return 1;
}
