#include "platform/x11/x11_workspace.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "foundation/numbers.h"
#include "platform/availability.h"
#include "platform/linux/desktop_applications.h"
#include "platform/x11/error_trap.h"

namespace kestrune::platform {

namespace {

struct WindowInfo {
  Window id = 0;
  int32_t pid = 0;
  std::string instance{};
  std::string windowClass{};
  bool ordinary = false;  // a normal window that task lists show
};

struct ProcessWindows {
  int32_t pid = 0;
  std::vector<WindowInfo> windows;  // in client-list order
};

std::string processCommandName(int32_t pid) {
  std::ifstream in("/proc/" + numbers::integerText(static_cast<long long>(pid)) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

class X11Workspace final : public Workspace {
 public:
  explicit X11Workspace(const char* displayName)
      : session_(displayName != nullptr ? std::optional<Unavailable>{} : sessionUnavailable()),
        display_(session_ ? nullptr : XOpenDisplay(displayName)) {
    if (display_ == nullptr) return;
    root_ = DefaultRootWindow(display_);
    auto atom = [this](const char* name) { return XInternAtom(display_, name, False); };
    activeWindow_ = atom("_NET_ACTIVE_WINDOW");
    clientList_ = atom("_NET_CLIENT_LIST");
    clientListStacking_ = atom("_NET_CLIENT_LIST_STACKING");
    wmPid_ = atom("_NET_WM_PID");
    windowType_ = atom("_NET_WM_WINDOW_TYPE");
    windowTypeNormal_ = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    wmState_ = atom("_NET_WM_STATE");
    skipTaskbar_ = atom("_NET_WM_STATE_SKIP_TASKBAR");
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    hasClientIds_ = XResQueryExtension(display_, &eventBase, &errorBase) != 0 &&
                    XResQueryVersion(display_, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 2));
  }

  ~X11Workspace() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  X11Workspace(const X11Workspace&) = delete;
  X11Workspace& operator=(const X11Workspace&) = delete;

  std::optional<RunningApplication> frontmostApplication() override {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr) return std::nullopt;
    x11::ErrorTrap trap(display_);
    const Window active = activeWindowLocked();
    // Only a window that the window manager lists is in front. The property can still name a
    // window that is gone, and the server hands its id to the next window it creates: read as
    // it stands, a window that is not yet managed would pass for the frontmost one.
    const std::vector<Window> managed = windowListLocked(clientList_);
    if (active == 0 || std::find(managed.begin(), managed.end(), active) == managed.end()) return std::nullopt;
    const int32_t pid = livePidLocked(active);
    if (pid <= 0) return std::nullopt;
    auto processes = processesLocked(pid);
    if (!processes.empty()) return applicationFor(processes.front(), pid);
    WindowInfo info{active, pid};
    readDetailsLocked(info);
    return applicationFor(ProcessWindows{pid, {info}}, pid);
  }

  std::vector<RunningApplication> runningApplications() override {
    std::lock_guard lock(mutex_);
    std::vector<RunningApplication> out;
    if (display_ == nullptr) return out;
    x11::ErrorTrap trap(display_);
    const Window active = activeWindowLocked();
    const int32_t activePid = active != 0 ? livePidLocked(active) : 0;
    const int32_t own = static_cast<int32_t>(::getpid());
    for (auto& process : processesLocked(std::nullopt)) {
      if (process.pid == own) continue;
      out.push_back(applicationFor(process, activePid));
    }
    return out;
  }

  bool activate(int32_t pid) override {
    std::lock_guard lock(mutex_);
    if (display_ == nullptr || pid <= 0) return false;
    x11::ErrorTrap trap(display_);
    // The most recently used window is the highest of the application's windows in the stacking
    // order (bottom to top); the mapping order stands in when the stacking list is missing.
    std::vector<Window> order = windowListLocked(clientListStacking_);
    if (order.empty()) order = windowListLocked(clientList_);
    Window target = 0;
    for (auto it = order.rbegin(); it != order.rend() && target == 0; ++it) {
      if (livePidLocked(*it) == pid) target = *it;
    }
    if (target == 0) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = activeWindow_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which window managers obey without question
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = static_cast<long>(activeWindowLocked());
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
    return !trap.failed();
  }

  std::vector<InstalledApplication> installedApplications() override { return apps_.installedApplications(); }

  std::optional<std::string> urlForApplication(std::string_view bundleIdentifier) override {
    if (auto entry = apps_.findById(bundleIdentifier)) return entry->path;
    return std::nullopt;
  }

  LaunchResult openApplication(const std::string& url) override { return apps_.launchByPath(url); }
  LaunchResult launchApplication(std::string_view bundleIdentifier) override { return apps_.launchById(bundleIdentifier); }
  LaunchResult launchApplicationNamed(std::string_view name) override { return apps_.launchByName(name); }
  std::optional<std::string> ownBundleIdentifier() override { return std::string(kOwnBundleIdentifier); }

  std::optional<Unavailable> unavailable() override {
    if (session_) return session_;
    return display_ == nullptr ? std::optional<Unavailable>(Unavailable::noDisplay) : std::nullopt;
  }

 private:
  // Property values of format 32 (Xlib hands them over as longs). Empty when the property or
  // the window is missing.
  std::vector<unsigned long> cardinalsLocked(Window window, Atom property, Atom type) {
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    const int status = XGetWindowProperty(display_, window, property, 0, 4096, False, type, &actualType,
                                          &actualFormat, &count, &remaining, &data);
    if (status == Success && data != nullptr && actualFormat == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      out.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  std::vector<Window> windowListLocked(Atom property) {
    std::vector<Window> out;
    for (unsigned long w : cardinalsLocked(root_, property, XA_WINDOW)) out.push_back(static_cast<Window>(w));
    return out;
  }

  Window activeWindowLocked() {
    auto values = cardinalsLocked(root_, activeWindow_, XA_WINDOW);
    return values.empty() ? 0 : static_cast<Window>(values.front());
  }

  int32_t pidOfLocked(Window window) {
    auto values = cardinalsLocked(window, wmPid_, XA_CARDINAL);
    if (!values.empty() && values.front() > 0) return static_cast<int32_t>(values.front());
    if (!hasClientIds_) return 0;
    // Fallback for programs that do not set the property: ask the server which process owns
    // the connection that created the window.
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    int32_t pid = 0;
    if (XResQueryClientIds(display_, 1, &spec, &count, &ids) == Success) {
      for (long i = 0; i < count && pid == 0; ++i) {
        const pid_t p = XResGetClientPid(&ids[i]);
        if (p > 0) pid = static_cast<int32_t>(p);
      }
      XResClientIdsDestroy(count, ids);
    }
    return pid;
  }

  // The process owning a window, 0 when unknown. A window that has just been destroyed can
  // linger in the window manager's lists, and its id may already belong to another connection,
  // which the X-Resource fallback would name as its owner: a window whose properties cannot be
  // read counts as gone.
  int32_t livePidLocked(Window window) {
    x11::ErrorTrap trap(display_);
    const int32_t pid = pidOfLocked(window);
    return trap.sawError() ? 0 : pid;
  }

  void readDetailsLocked(WindowInfo& info) {
    XClassHint hint{};
    if (XGetClassHint(display_, info.id, &hint) != 0) {
      if (hint.res_name != nullptr) info.instance = hint.res_name;
      if (hint.res_class != nullptr) info.windowClass = hint.res_class;
      if (hint.res_name != nullptr) XFree(hint.res_name);
      if (hint.res_class != nullptr) XFree(hint.res_class);
    }
    auto types = cardinalsLocked(info.id, windowType_, XA_ATOM);
    bool normal = false;
    if (types.empty()) {
      Window transientFor = 0;
      normal = XGetTransientForHint(display_, info.id, &transientFor) == 0 || transientFor == 0;
    } else {
      normal = static_cast<Atom>(types.front()) == windowTypeNormal_;
    }
    auto states = cardinalsLocked(info.id, wmState_, XA_ATOM);
    const bool skip = std::find(states.begin(), states.end(), static_cast<unsigned long>(skipTaskbar_)) != states.end();
    info.ordinary = normal && !skip;
  }

  // The processes owning managed windows (only `onlyPid` when given), in the order of their
  // first window.
  std::vector<ProcessWindows> processesLocked(std::optional<int32_t> onlyPid) {
    std::vector<ProcessWindows> out;
    for (Window window : windowListLocked(clientList_)) {
      const int32_t pid = livePidLocked(window);
      if (pid <= 0 || (onlyPid && pid != *onlyPid)) continue;
      WindowInfo info{window, pid};
      readDetailsLocked(info);
      auto it = std::find_if(out.begin(), out.end(), [&](const ProcessWindows& p) { return p.pid == pid; });
      if (it == out.end()) {
        out.push_back({pid, {}});
        it = std::prev(out.end());
      }
      it->windows.push_back(std::move(info));
    }
    return out;
  }

  RunningApplication applicationFor(const ProcessWindows& process, int32_t activePid) {
    RunningApplication app = describe(process, activePid);
    // This program knows itself whatever its windows are called.
    if (process.pid == static_cast<int32_t>(::getpid())) app.bundleIdentifier = std::string(kOwnBundleIdentifier);
    return app;
  }

  RunningApplication describe(const ProcessWindows& process, int32_t activePid) {
    RunningApplication app;
    app.pid = process.pid;
    app.isActive = process.pid == activePid;
    const bool regular = std::any_of(process.windows.begin(), process.windows.end(),
                                     [](const WindowInfo& w) { return w.ordinary; });
    app.activationPolicy = regular ? ActivationPolicy::regular : ActivationPolicy::accessory;
    // The application is the desktop entry its windows claim; a process without one is known by
    // its window class.
    for (const auto& w : process.windows) {
      if (w.instance.empty() && w.windowClass.empty()) continue;
      if (auto entry = apps_.findByWindowClass(w.instance, w.windowClass)) {
        app.localizedName = entry->localizedName.value_or(entry->name);
        app.bundleIdentifier = entry->id;
        return app;
      }
    }
    for (const auto& w : process.windows) {
      const std::string& cls = !w.windowClass.empty() ? w.windowClass : w.instance;
      if (cls.empty()) continue;
      app.localizedName = cls;
      app.bundleIdentifier = cls;
      return app;
    }
    if (auto comm = processCommandName(process.pid); !comm.empty()) app.localizedName = comm;
    return app;
  }

  std::mutex mutex_;
  const std::optional<Unavailable> session_;
  Display* display_ = nullptr;
  Window root_ = 0;
  Atom activeWindow_ = 0;
  Atom clientList_ = 0;
  Atom clientListStacking_ = 0;
  Atom wmPid_ = 0;
  Atom windowType_ = 0;
  Atom windowTypeNormal_ = 0;
  Atom wmState_ = 0;
  Atom skipTaskbar_ = 0;
  bool hasClientIds_ = false;
  xdg::DesktopApplications apps_;
};

}  // namespace

std::unique_ptr<Workspace> createX11Workspace(const char* displayName) {
  return std::make_unique<X11Workspace>(displayName);
}

}  // namespace kestrune::platform
