// Watches the real program's windows on an X server, to time what its user
// waits for: when a window is mapped or gone, and when a window's pixels
// stop changing after real input. Polls every 2 ms; prints seconds.
//
//   desktop-probe launch DIALOG SPLASH -- PROGRAM ARGS...
//       starts the program (its output to /dev/null), prints "splash_shown S
//       splash_gone S dialog_mapped S dialog_settled S" from the start, and
//       leaves it running
//   desktop-probe settle TITLE
//       waits until the window's pixels have not changed for a while;
//       prints when they last changed
//   desktop-probe click TITLE X Y | key TITLE KEYSYM
//       the input, then as settle: the time from the input to the last change
//   desktop-probe busy TITLE X Y
//       a click, then the time until the busy pointer it brings is gone
//       again; the pointer's changes come as events, so nothing is polled
//       (and no core is taken) while the program works
//   desktop-probe tabs TITLE Y GAP_MS strip|controls X...
//       clicks at each X along row Y of the window, GAP_MS apart; prints
//       "change_max MS settle S": the longest of the times from a click to
//       the first change of the tab strip above its size and OK (strip), or
//       of the rows of the controls below the tabs (controls: each tab
//       clicked must have other controls than the one before), and the time
//       from the last click to the window's last change, the busy pointer
//       gone
//   desktop-probe close TITLE
//       asks the window to close, as its close box does
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(2);
// How long the pixels must stay the same to count as settled.
constexpr auto kQuiet = std::chrono::milliseconds(1000);
constexpr auto kGiveUp = std::chrono::seconds(30);

double Since(Clock::time_point start, Clock::time_point t) {
  return std::chrono::duration<double>(t - start).count();
}

// A window that goes away between two requests is not an error here.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

std::string Title(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return {};
  std::string title(name);
  XFree(name);
  return title;
}

bool Viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The viewable top-level window with this title, if any.
std::optional<Window> Find(Display* display, const std::string& title) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return {};
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i)
    if (Title(display, children[i]) == title && Viewable(display, children[i])) found = children[i];
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<Window> WaitFor(Display* display, const std::string& title) {
  const auto start = Clock::now();
  while (Clock::now() - start < kGiveUp) {
    if (auto window = Find(display, title)) return window;
    std::this_thread::sleep_for(kPoll);
  }
  return {};
}

// The window's pixels, or nothing while it cannot be read.
std::optional<std::string> Pixels(Display* display, Window window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
    return {};
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::string bytes(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height);
  XDestroyImage(image);
  return bytes;
}

// The pixels of the window's rows from top to bottom, or nothing while
// they cannot be read.
std::optional<std::string> Rows(Display* display, Window window, int top, int bottom) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable ||
      top < 0 || bottom > attributes.height || top >= bottom)
    return {};
  XImage* image = XGetImage(display, window, 0, top, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  std::string bytes(image->data, static_cast<std::size_t>(image->bytes_per_line) * image->height);
  XDestroyImage(image);
  return bytes;
}

// The pointer's pixels: the busy pointer and the arrow differ.
std::vector<unsigned long> PointerShape(Display* display) {
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) return {};
  std::vector<unsigned long> shape(image->pixels,
                                   image->pixels + std::ptrdiff_t{image->width} * image->height);
  XFree(image);
  return shape;
}

// Polls the window's pixels until they have not changed for kQuiet, counted
// when idle is given from when the pointer last showed another shape (a
// program that works longer than kQuiet on a busy machine shows its busy
// pointer, and paints its last change after it); returns when the pixels
// last changed (start itself if they never did).
Clock::time_point Settle(Display* display, Window window, Clock::time_point start,
                         std::optional<std::string> before,
                         const std::vector<unsigned long>* idle = nullptr) {
  Clock::time_point lastChange = start, quietSince = start;
  for (auto now = Clock::now(); now - quietSince < kQuiet && now - start < kGiveUp; now = Clock::now()) {
    std::optional<std::string> pixels = Pixels(display, window);
    if (pixels != before) {
      lastChange = quietSince = now;
      before = std::move(pixels);
    } else if (idle != nullptr && PointerShape(display) != *idle) {
      quietSince = now;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return lastChange;
}

// Moves the pointer to the window's x, y (so that the keys go to it as well).
void PointAt(Display* display, Window window, int x, int y) {
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
  XSync(display, False);
}

int Launch(Display* display, const std::string& dialogTitle, const std::string& splashTitle, char** program) {
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // Not our output: whoever reads ours must not wait for the program's end.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(program[0], program);
    std::perror(program[0]);
    std::_Exit(127);
  }
  std::optional<double> splashShown, splashGone, dialogMapped;
  std::optional<Window> dialog;
  while (!dialog && Clock::now() - start < kGiveUp) {
    const bool splash = Find(display, splashTitle).has_value();
    if (splash && !splashShown) splashShown = Since(start, Clock::now());
    if (!splash && splashShown && !splashGone) splashGone = Since(start, Clock::now());
    dialog = Find(display, dialogTitle);
    std::this_thread::sleep_for(kPoll);
  }
  if (!dialog) {
    std::fprintf(stderr, "no window \"%s\"\n", dialogTitle.c_str());
    return 1;
  }
  dialogMapped = Since(start, Clock::now());
  const double settled = Since(start, Settle(display, *dialog, Clock::now(), std::nullopt));
  std::printf("splash_shown %.3f splash_gone %.3f dialog_mapped %.3f dialog_settled %.3f\n",
              splashShown.value_or(-1), splashGone.value_or(-1), *dialogMapped, settled);
  return 0;
}

int React(Display* display, const std::string& title, const std::function<void(Window)>& input) {
  const std::optional<Window> window = WaitFor(display, title);
  if (!window) {
    std::fprintf(stderr, "no window \"%s\"\n", title.c_str());
    return 1;
  }
  std::optional<std::string> before = Pixels(display, *window);
  if (input) input(*window);
  const auto start = Clock::now();
  std::printf("%.3f\n", Since(start, Settle(display, *window, start, std::move(before))));
  return 0;
}

void Click(Display* display, Window window, int x, int y) {
  PointAt(display, window, x, y);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

int Tabs(Display* display, const std::string& title, int y, int gapMs, bool controls,
         const std::vector<int>& xs) {
  const std::optional<Window> window = WaitFor(display, title);
  XWindowAttributes attributes;
  if (!window || XGetWindowAttributes(display, *window, &attributes) == 0) {
    std::fprintf(stderr, "no window \"%s\"\n", title.c_str());
    return 1;
  }
  // The tab strip is the client area's bottom 120 rows: the tabs, then the
  // controls from row 26 on, then in the last 40 the size and OK, which
  // change when the encode is done.
  const int top = attributes.height - 120 + (controls ? 26 : 0), bottom = attributes.height - 40;
  int eventBase = 0, errorBase = 0;
  if (!XFixesQueryExtension(display, &eventBase, &errorBase)) {
    std::fprintf(stderr, "no XFIXES\n");
    return 1;
  }
  PointAt(display, *window, xs.front(), y);
  const std::vector<unsigned long> idle = PointerShape(display);
  double slowest = 0;
  Clock::time_point last;
  std::optional<std::string> whole;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const std::optional<std::string> before = Rows(display, *window, top, bottom);
    whole = Pixels(display, *window);
    last = Clock::now();
    Click(display, *window, xs[i], y);
    while (Rows(display, *window, top, bottom) == before && Clock::now() - last < kGiveUp)
      std::this_thread::sleep_for(kPoll);
    slowest = std::max(slowest, Since(last, Clock::now()));
    if (i + 1 < xs.size()) std::this_thread::sleep_until(last + std::chrono::milliseconds(gapMs));
  }
  const double settled = Since(last, Settle(display, *window, last, std::move(whole), &idle));
  std::printf("change_max %.0f settle %.3f\n", slowest * 1000, settled);
  return 0;
}

int Busy(Display* display, const std::string& title, int x, int y) {
  const std::optional<Window> window = WaitFor(display, title);
  int eventBase = 0, errorBase = 0;
  if (!window || !XFixesQueryExtension(display, &eventBase, &errorBase)) {
    std::fprintf(stderr, "no window \"%s\" or no XFIXES\n", title.c_str());
    return 1;
  }
  PointAt(display, *window, x, y);
  const std::vector<unsigned long> idle = PointerShape(display);
  XFixesSelectCursorInput(display, DefaultRootWindow(display), XFixesDisplayCursorNotifyMask);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  const auto start = Clock::now();
  bool busy = false;
  while (Clock::now() - start < kGiveUp) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != eventBase + XFixesCursorNotify) continue;
      const bool now = PointerShape(display) != idle;
      if (busy && !now) {
        std::printf("%.3f\n", Since(start, Clock::now()));
        return 0;
      }
      busy = busy || now;
    }
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    poll(&connection, 1, 100);
  }
  std::fprintf(stderr, "the busy pointer never came and went over \"%s\"\n", title.c_str());
  return 1;
}

// The window manager's request to close: WM_DELETE_WINDOW.
int Close(Display* display, const std::string& title) {
  const std::optional<Window> window = WaitFor(display, title);
  if (!window) {
    std::fprintf(stderr, "no window \"%s\"\n", title.c_str());
    return 1;
  }
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = *window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, *window, False, NoEventMask, &event);
  XSync(display, False);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() >= 4 && args[0] == "launch" && args[3] == "--" && argc > 5)
    return Launch(display, std::string(args[1]), std::string(args[2]), argv + 5);
  if (args.size() == 2 && args[0] == "settle") return React(display, std::string(args[1]), {});
  if (args.size() == 4 && args[0] == "click") {
    const int x = std::atoi(argv[3]), y = std::atoi(argv[4]);
    return React(display, std::string(args[1]), [&](Window window) { Click(display, window, x, y); });
  }
  if (args.size() >= 6 && args[0] == "tabs" && (args[4] == "strip" || args[4] == "controls")) {
    std::vector<int> xs;
    for (std::size_t i = 5; i < args.size(); ++i) xs.push_back(std::atoi(argv[i + 1]));
    return Tabs(display, std::string(args[1]), std::atoi(argv[3]), std::atoi(argv[4]), args[4] == "controls",
                xs);
  }
  if (args.size() == 2 && args[0] == "close") return Close(display, std::string(args[1]));
  if (args.size() == 4 && args[0] == "busy")
    return Busy(display, std::string(args[1]), std::atoi(argv[3]), std::atoi(argv[4]));
  if (args.size() == 3 && args[0] == "key") {
    const KeyCode key = XKeysymToKeycode(display, XStringToKeysym(argv[3]));
    return React(display, std::string(args[1]), [&](Window window) {
      PointAt(display, window, 10, 10);
      XTestFakeKeyEvent(display, key, True, CurrentTime);
      XTestFakeKeyEvent(display, key, False, CurrentTime);
      XFlush(display);
    });
  }
  std::fprintf(stderr,
               "usage: desktop-probe launch DIALOG SPLASH -- PROGRAM ARGS... | settle TITLE | "
               "click TITLE X Y | key TITLE KEYSYM | busy TITLE X Y | tabs TITLE Y GAP_MS strip|controls "
               "X... | close TITLE\n");
  return 2;
}
