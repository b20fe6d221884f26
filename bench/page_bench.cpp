// The launcher's real page at rest: the launcher with the demo services against a bare WebKitGTK
// program (one 1120x700 window, one web view showing the same built pages from files), each side
// started as a fresh process, alternately, several rounds. The bare program draws the way the
// launcher draws its own pages on this machine (without compositing where OpenGL is only a
// software rasteriser), so the ratios compare the launcher's own cost; it runs a second time
// composited, as the engine alone would draw, for a second line of ratios. Per start it takes:
//   - launch to first paint: until the window first shows page content (read from the X server);
//   - for the launcher, first paint to the drawn world list;
//   - processor time over a quiet window, 15 to 30 s after the start, of the program and every
//     process below it (the web processes), in % of one core;
//   - the PSS sum of the same processes at 20 s. PSS shares a library's pages among every process
//     that maps it, so web views of other programs running meanwhile lower it (by a fifth here):
//     compare figures of a quiet machine.
// The launcher is measured on its home view, on the login gate (no saved account) and on the
// settings page (opened by a click on its title-bar button); with `faketime` present also on the
// home view on a day with the fire. Prints min/median/max of each figure and of its ratio to the
// bare program of the same round. Goals: at rest at most 2 % of a core (or 2x the bare program
// plus 1 %), memory at most 1.2x, first paint at most 1.1x.
//
// Each view also runs "still": the same view with what moves on it stopped the way a player can
// stop it, so the moving parts' share shows beside what the page costs without them:
//   - home, still: the news has a single article, so the slides stand (the carousel's share);
//   - gate, still: a single article, and the player has muted the music with the title-bar button,
//     which also takes the focus, and the blinking caret, from the login field;
//   - settings, still: the music muted before the settings page opens (the click that opens it
//     starts the tune otherwise, being the page's first user gesture);
//   - fire, still: the desktop asks for reduced motion, which stops the fire and nothing else.
//
// A launcher mostly sits minimized or behind the game window for hours. Two more forms show what
// it costs then, against the still home view, on a day with the fire so that both the carousel
// and the fire are there to stop:
//   - minimized: the music muted (it plays on while minimized otherwise), then the title bar's
//     minimize button; the benchmark plays the window manager's part and minimizes the window;
//   - game: no saved account, "Continue without logging in", the first world, Play: the game
//     window opens and gets the input focus (given by the benchmark, as a window manager does);
//     the launch stops the music. The game window's own processes are shown apart.
//
//   build/bench/page_bench [rounds] [--views home,home-still,gate,...] [--shots DIR]
//
// `--no-compositing` turns compositing off for every web view, the game's too (the composited bare
// program is then left out).
//
// Without DISPLAY it starts itself again under `dbus-run-session -- private_display.sh`, as root first in
// a network namespace of its own, so the launcher's local game servers never take the fixed game
// ports from tests running beside it. Every start gets a throwaway HOME and XDG folders; both
// sides render in software alike (LIBGL_ALWAYS_SOFTWARE).
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "figures.hpp"
#include "process_tree.hpp"
#include "shell/page_drawing.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int page_width = 1120;
constexpr int page_height = 700;
// The quiet window: 15 s long, from 15 s after the start, or later when the page took longer to
// settle (10 s after it showed what it waits for); the memory is taken 5 s into it.
constexpr auto quiet_from = 15s;
constexpr auto settle = 10s;
constexpr auto quiet_length = 15s;
constexpr auto memory_after = 5s;
constexpr auto wait_limit = 60s;
// Debian's libfaketime (package faketime), which moves the wall clock of the fire view's launcher.
constexpr const char* faketime_library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

// ---- the bare program --------------------------------------------------------------------------

// `as_launcher`: drawn the way the launcher draws its own pages on this machine (without
// compositing where OpenGL is only a software rasteriser); else as the engine decides.
int run_bare(int argc, char** argv, const std::string& index, bool as_launcher) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), page_width, page_height);
  GtkWidget* view = webkit_web_view_new();
  // The built page loads its module script, pictures and tune beside it on disk.
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  if (as_launcher) {
    using vessmark::PageDrawing;
    const auto drawing = vessmark::window_drawing(
        vessmark::choose_page_drawing(vessmark::read_graphics_facts(false, false)), true);
    if (drawing != PageDrawing::engine_default) {
      webkit_settings_set_hardware_acceleration_policy(settings, drawing == PageDrawing::accelerated
                                                                     ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                     : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
  }
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), ("file://" + index).c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ---- processes -------------------------------------------------------------------------------

// PSS of one process, in KiB (0 once it has gone).
long long pss_kib_of_process(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.starts_with("Pss:")) return std::atoll(line.c_str() + 4);
  }
  return 0;
}

// PSS of each process of the tree, in KiB, by the process's name.
std::map<std::string, long long> pss_kib_of(pid_t root) {
  std::map<std::string, long long> by_name;
  for (pid_t pid : bench::tree_of(root)) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    by_name[pid == root ? "program" : name] += pss_kib_of_process(pid);
  }
  return by_name;
}

// ---- the screen ------------------------------------------------------------------------------

// A top-level window on the screen.
struct Shown {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
};

// The X server of the benchmark's own session. It has no window manager, so the benchmark plays
// the part of one where a form needs it: it minimizes a window that asks to be, and gives the
// input focus to a new game window.
struct Screen {
  Display* display = XOpenDisplay(nullptr);
  Atom wm_pid = display ? XInternAtom(display, "_NET_WM_PID", False) : None;
  Atom wm_change_state = display ? XInternAtom(display, "WM_CHANGE_STATE", False) : None;
  Atom wm_state = display ? XInternAtom(display, "WM_STATE", False) : None;

  Screen() {
    // A window can go between listing it and asking about it (a start that ends, a tooltip): the
    // failed request answers nothing, and Xlib's default would end the benchmark.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    // A window's request to be minimized is a message to the root window (ICCCM 4.1.4).
    if (display) XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  }

  ~Screen() {
    if (display) XCloseDisplay(display);
  }

  // The shown top-level windows of `pid`.
  std::vector<Shown> windows_of(pid_t pid) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Shown> found;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return found;
    for (unsigned i = 0; i < count; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data && items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
          found.push_back({children[i], attributes.x, attributes.y, attributes.width, attributes.height});
        }
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  }

  // The top-level window of `pid` that shows the page.
  std::optional<Shown> window_of(pid_t pid) {
    for (const auto& window : windows_of(pid)) {
      if (window.width >= page_width && window.height >= page_height) return window;
    }
    return std::nullopt;
  }

  // Drops the events that came so far (windows mapped, moved, gone).
  void forget_events() {
    XSync(display, False);
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }

  // Minimizes the first window that asks to be within `limit`, as a window manager does: it
  // records the iconic state and unmaps the window. Answers whether one asked.
  bool minimize_on_request(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != wm_change_state ||
            event.xclient.data.l[0] != IconicState) {
          continue;
        }
        const long state[2] = {IconicState, None};
        XChangeProperty(display, event.xclient.window, wm_state, wm_state, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
        XUnmapWindow(display, event.xclient.window);
        XFlush(display);
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Gives `window` the input focus, as a window manager does with a window it maps.
  void focus(Window window) {
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XFlush(display);
  }

  // The pixels of a rectangle of the screen, 0xRRGGBB each.
  std::vector<unsigned> grab(int x, int y, int w, int h) {
    std::vector<unsigned> pixels;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return pixels;
    pixels.reserve(static_cast<std::size_t>(w) * h);
    for (int row = 0; row < h; ++row) {
      for (int col = 0; col < w; ++col) pixels.push_back(XGetPixel(image, col, row) & 0xffffff);
    }
    XDestroyImage(image);
    return pixels;
  }

  // A press and release at (x, y); then the pointer leaves for the screen's corner, so that no
  // hover look or tooltip stays.
  void click(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XTestFakeMotionEvent(display, -1, DisplayWidth(display, DefaultScreen(display)) - 1,
                         DisplayHeight(display, DefaultScreen(display)) - 1, 0);
    XFlush(display);
  }
};

// Page content is there once the window shows more than a plain colour: a painted page has its
// pictures, gradients and text.
bool painted(const std::vector<unsigned>& pixels) {
  std::set<unsigned> colours;
  for (std::size_t i = 0; i < pixels.size() && colours.size() < 16; i += 7) colours.insert(pixels[i]);
  return colours.size() >= 16;
}

// World names are drawn white; the list's loading and error texts are dim, and the login gate
// veils what lies below it.
int white_pixels(const std::vector<unsigned>& pixels) {
  return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [](unsigned p) {
    return ((p >> 16) & 0xff) > 240 && ((p >> 8) & 0xff) > 240 && (p & 0xff) > 240;
  }));
}

// The login gate's links are gold (#f0c674).
int gold_pixels(const std::vector<unsigned>& pixels) {
  return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [](unsigned p) {
    return ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) > 160 && (p & 0xff) < 150;
  }));
}

// Play, when it can be pressed, is bright blue (#3498db to #3cb0fd); held, it is dimmed.
bool play_ready(const std::vector<unsigned>& pixels) {
  const auto blue = std::count_if(pixels.begin(), pixels.end(), [](unsigned p) {
    return ((p >> 16) & 0xff) < 90 && ((p >> 8) & 0xff) > 140 && (p & 0xff) > 200;
  });
  return static_cast<std::size_t>(blue) * 2 >= pixels.size();
}

// The world list's rows, below the panel's title (page coordinates).
constexpr int list_x = 44, list_y = 456, list_w = 200, list_h = 170;
// The title bar's buttons at its right end, 38 px each: music, settings, minimize, close.
constexpr int music_x = page_width - 1 - 38 * 4 + 19, settings_x = page_width - 1 - 38 * 3 + 19,
              minimize_x = page_width - 1 - 38 * 2 + 19, title_y = 15;
// The login gate's "Continue without logging in", the first world's row and the Play button.
constexpr int skip_x = 560, skip_y = 589, world_x = 144, world_y = 478, play_x = 1012, play_y = 663;
constexpr int skip_w = 160, skip_h = 16;
constexpr int play_w = 150, play_h = 44;

// What a view is: its page, and whether its moving parts are stopped ("home-still").
struct View {
  std::string page;
  bool still = false;
};

View view_of(const std::string& name) {
  const std::string suffix = "-still";
  if (name.ends_with(suffix)) return {name.substr(0, name.size() - suffix.size()), true};
  return {name, false};
}

// The news answer of a still view: one article, so the slides stand in place.
constexpr const char* one_article =
    R"({"page":0,"articles":[{"id":3,"title":"Demo services are running",)"
    R"("summary":"Everything on this page comes from the demo services on 127.0.0.1.","date":1796083200,"category":1}]})";

void write_ppm(const fs::path& path, const std::vector<unsigned>& pixels, int w, int h) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << w << ' ' << h << "\n255\n";
  for (unsigned p : pixels) {
    const char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
    out.write(rgb, 3);
  }
}

// ---- one start -------------------------------------------------------------------------------

struct Sample {
  double first_paint_ms = 0;
  std::optional<double> world_list_ms;  // after first paint
  double cpu_percent = 0;
  double pss_mib = 0;
  std::map<std::string, long long> pss_kib;  // by process
  // The share of the processes that came with the game window (its web process), in the figures
  // above.
  double game_cpu_percent = 0;
  double game_pss_mib = 0;
};

struct Bench {
  std::string self;
  fs::path root;         // the run's throwaway folder
  fs::path build;        // the build folder: the launcher and the demo services
  fs::path bare_index;   // the built pages, as files
  std::string services;  // base address of the demo services
  fs::path news_file;    // while it exists, the demo services answer it as the news
  bool have_faketime = false;
  bool composited = true;
  std::optional<fs::path> shots;
  Screen screen;
  int starts = 0;

  std::vector<std::string> env_for(const fs::path& home, bool fire, bool reduced_motion = false) const {
    std::vector<std::string> env;
    static const std::set<std::string> replaced{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "KVO_CLIENT_DIST",
                                                "KVO_BETA_CLIENT_DIST", "VESSMARK_WEBDRIVER", "LIBGL_ALWAYS_SOFTWARE",
                                                "WEBKIT_DISABLE_COMPOSITING_MODE"};
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (!replaced.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, folder] : bench::throwaway_folders(home)) env.push_back(name + "=" + folder.string());
    if (reduced_motion) {
      // The desktop's "no animations" switch, which the web view reports to pages as a wish for
      // reduced motion.
      fs::create_directories(home / "config" / "gtk-3.0");
      std::ofstream(home / "config" / "gtk-3.0" / "settings.ini") << "[Settings]\ngtk-enable-animations=false\n";
    }
    env.push_back("LIBGL_ALWAYS_SOFTWARE=1");
    if (!composited) env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
    if (fire) {
      // A day in June, when the default scene with its fire shows; the clocks keep running.
      env.push_back(std::string("LD_PRELOAD=") + faketime_library);
      env.push_back("FAKETIME=@2026-06-14 12:00:00");
      env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
    }
    return env;
  }

  void write_launcher_files(const fs::path& home, bool with_account) const {
    const fs::path settings = home / "config" / "net.vessmark.launcher";
    fs::create_directories(settings);
    std::ofstream(settings / "launcher.json")
        << "{\"worldsUrl\":\"" << services << "\",\"siteUrl\":\"" << services << "\",\"updateUrl\":\"" << services
        << "/client/manifest.json\",\"discordAppId\":\"\",\"afterLaunch\":\"keep\",\"enabledPlugins\":[],"
           "\"launcherUpdateUrl\":\"\",\"pluginHubUrl\":\"\",\"ignoreGpuBlocklist\":false,\"betaEnabled\":false,"
           "\"betaUpdateUrl\":\"\"}";
    if (with_account) {
      std::ofstream(settings / "profiles.json")
          << R"([{"id":"5b0f3c9e-8a41-4d7e-b2a6-3f1e9c7d2a10","label":"Ann","username":"ann","script":null,"args":null}])";
    }
  }

  template <class Check>
  bool wait(Clock::time_point deadline, Check check) {
    while (Clock::now() < deadline) {
      if (check()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::optional<Sample> measure(const std::string& name) {
    const auto [view, still] = view_of(name);
    // "bare" draws as the launcher draws here; "bare-composited" as the engine decides.
    const bool bare = view.starts_with("bare");
    const fs::path home = root / ("start-" + std::to_string(++starts));
    // The forms at rest behind the game run on a day with the fire, so that both moving parts are
    // there to stop.
    const bool fire = have_faketime && (view == "fire" || view == "minimized" || view == "game");
    const auto env = env_for(home, fire, still && view == "fire");
    std::vector<std::string> args;
    if (bare) {
      args = {self, "--bare", bare_index.string(), view == "bare" ? "launcher" : "engine"};
    } else {
      // The game form starts without a saved account, so that Play launches at once.
      write_launcher_files(home, view != "gate" && view != "game");
      args = {(build / "vessmark-launcher").string()};
    }
    std::error_code no_news;
    fs::remove(news_file, no_news);
    if (still && (view == "home" || view == "gate")) std::ofstream(news_file) << one_article;
    Sample sample;
    const auto started = Clock::now();
    const pid_t pid = bench::spawn(args, env, root / (name + ".log"), bench::Log::append);
    if (pid < 0) return std::nullopt;
    auto give_up = [&](const std::string& why) -> std::optional<Sample> {
      std::cerr << "page_bench: " << name << ": " << why << " (log: " << (root / (name + ".log")) << ")\n";
      if (shots) write_ppm(*shots / (name + "-failed.ppm"), screen.grab(0, 0, 1280, 800), 1280, 800);
      bench::stop_tree(pid);
      return std::nullopt;
    };

    Shown main_window;
    if (!wait(started + wait_limit, [&] {
          const auto found = screen.window_of(pid);
          if (found) main_window = *found;
          return found.has_value();
        })) {
      return give_up("no window");
    }
    const int x = main_window.x;
    const int y = main_window.y;
    if (!wait(started + wait_limit, [&] { return painted(screen.grab(x, y, page_width, page_height)); })) {
      return give_up("no page painted");
    }
    const auto first_paint = Clock::now();
    sample.first_paint_ms = std::chrono::duration<double, std::milli>(first_paint - started).count();

    if (view == "home" || view == "settings" || view == "fire" || view == "minimized") {
      if (!wait(started + wait_limit,
                [&] { return white_pixels(screen.grab(x + list_x, y + list_y, list_w, list_h)) >= 40; })) {
        return give_up("no world list drawn");
      }
      sample.world_list_ms = std::chrono::duration<double, std::milli>(Clock::now() - first_paint).count();
    }
    if (still && (view == "gate" || view == "settings")) {
      // The page's first user gesture: the tune would start with it, but this press mutes it.
      screen.click(x + music_x, y + title_y);
    }
    if (view == "settings") {
      screen.click(x + settings_x, y + title_y);
      // The settings page covers the home view and its world list.
      if (!wait(Clock::now() + 10s,
                [&] { return white_pixels(screen.grab(x + list_x, y + list_y, list_w, list_h)) < 40; })) {
        return give_up("the settings page did not open");
      }
    }
    if (view == "minimized") {
      // Muted first, as in the still forms: the tune plays on while minimized otherwise.
      screen.click(x + music_x, y + title_y);
      screen.forget_events();
      screen.click(x + minimize_x, y + title_y);
      if (!screen.minimize_on_request(10s)) return give_up("the window did not ask to be minimized");
      if (!wait(Clock::now() + 10s, [&] { return !screen.window_of(pid); })) return give_up("the window stayed");
    }
    std::set<pid_t> before_game;
    if (view == "game") {
      // Past the login gate without an account, the first world, Play: the game window opens,
      // and takes the focus, and the launcher stays beside it. The gate opens once the page has
      // read its settings, after its first paint.
      if (!wait(started + wait_limit, [&] {
            return gold_pixels(screen.grab(x + skip_x - skip_w / 2, y + skip_y - skip_h / 2, skip_w, skip_h)) >= 20;
          })) {
        return give_up("no login gate");
      }
      screen.click(x + skip_x, y + skip_y);
      if (!wait(Clock::now() + 10s,
                [&] { return white_pixels(screen.grab(x + list_x, y + list_y, list_w, list_h)) >= 40; })) {
        return give_up("the login gate did not close");
      }
      screen.click(x + world_x, y + world_y);
      if (!wait(Clock::now() + 10s, [&] {
            return play_ready(screen.grab(x + play_x - play_w / 2, y + play_y - play_h / 2, play_w, play_h));
          })) {
        return give_up("Play cannot be pressed");
      }
      const auto tree = bench::tree_of(pid);
      before_game = {tree.begin(), tree.end()};
      screen.click(x + play_x, y + play_y);
      std::optional<Shown> game;
      if (!wait(Clock::now() + 30s, [&] {
            for (const auto& window : screen.windows_of(pid)) {
              if (window.id != main_window.id && window.width >= 600) game = window;
            }
            return game.has_value();
          })) {
        return give_up("no game window");
      }
      screen.focus(game->id);
    }

    const auto quiet_at = std::max(started + quiet_from, Clock::now() + settle);
    std::this_thread::sleep_until(quiet_at);
    const auto ticks_before = bench::ticks_of(bench::tree_of(pid));
    const auto quiet_started = Clock::now();
    std::this_thread::sleep_until(quiet_at + memory_after);
    sample.pss_kib = pss_kib_of(pid);
    for (const auto& [name, kib] : sample.pss_kib) sample.pss_mib += static_cast<double>(kib) / 1024.0;
    if (view == "game") {
      for (pid_t process : bench::tree_of(pid)) {
        if (!before_game.contains(process)) sample.game_pss_mib += static_cast<double>(pss_kib_of_process(process)) / 1024.0;
      }
    }
    if (shots) {
      // A minimized window shows nothing, and the game window lies over the launcher: the screen.
      if (view == "minimized" || view == "game") {
        write_ppm(*shots / (name + ".ppm"), screen.grab(0, 0, 1280, 800), 1280, 800);
      } else {
        write_ppm(*shots / (name + ".ppm"), screen.grab(x, y, page_width, page_height), page_width, page_height);
      }
    }
    std::this_thread::sleep_until(quiet_at + quiet_length);
    const auto ticks_after = bench::ticks_of(bench::tree_of(pid));
    const double seconds = std::chrono::duration<double>(Clock::now() - quiet_started).count();
    const auto percent = [&](long long ticks) {
      return 100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
    };
    sample.cpu_percent = percent(bench::ticks_spent(ticks_before, ticks_after));
    if (view == "game") {
      std::map<pid_t, long long> game_before;
      std::map<pid_t, long long> game_after;
      for (const auto& [process, ticks] : ticks_after) {
        if (before_game.contains(process)) continue;
        game_after[process] = ticks;
        if (const auto earlier = ticks_before.find(process); earlier != ticks_before.end()) {
          game_before[process] = earlier->second;
        }
      }
      sample.game_cpu_percent = percent(bench::ticks_spent(game_before, game_after));
    }
    bench::stop_tree(pid);
    bench::remove_folder(home);
    return sample;
  }
};

// ---- figures ---------------------------------------------------------------------------------

void print_row(const std::string& name, const std::vector<double>& values, int precision) {
  bench::print_row(name, values, precision, 34);
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) {
    if (!part.empty() && part != "none") parts.push_back(part);
  }
  return parts;
}

// Starts the demo services on a port the system picks and answers their base address.
std::optional<std::string> start_services(const fs::path& build, const fs::path& root, const std::vector<std::string>& env,
                                          const fs::path& news_file, pid_t& pid) {
  const fs::path ready = root / "services.port";
  pid = bench::spawn({(build / "vessmark-demo-services").string(), "--port", "0", "--client",
                      (build / "resources" / "dist").string(), "--ready-file", ready.string(), "--news-file",
                      news_file.string()},
                     env, root / "services.log", bench::Log::append);
  if (pid < 0) return std::nullopt;
  const auto deadline = Clock::now() + wait_limit;
  while (Clock::now() < deadline) {
    std::ifstream in(ready);
    std::string port;
    if (in >> port && !port.empty()) return "http://127.0.0.1:" + port;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// Whether a process owns `name` on the session bus.
bool bus_name_owned(const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  } else {
    g_clear_error(&error);
  }
  g_object_unref(bus);
  return owned;
}

// Starts the session's secret service (gnome-keyring-daemon, secrets only) as this run's own
// process and waits until it answers on the bus. Answers the process, or -1 without one (the bus
// then starts one itself when a launcher asks).
pid_t start_keyring(const fs::path& root) {
  const pid_t pid = bench::spawn({"/usr/bin/gnome-keyring-daemon", "--start", "--foreground", "--components=secrets"},
                                 bench::environment(), root / "keyring.log", bench::Log::append);
  if (pid < 0) return -1;
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline && !bus_name_owned("org.freedesktop.secrets")) std::this_thread::sleep_for(20ms);
  return pid;
}

// The built pages as files: their document names its script and style sheet from the root of
// the launcher's origin; beside a file they are read from the folder instead.
fs::path pages_as_files(const fs::path& dist, const fs::path& into) {
  fs::copy(dist, into, fs::copy_options::recursive);
  std::ifstream in(into / "index.html");
  std::string html((std::istreambuf_iterator<char>(in)), {});
  for (std::size_t at = 0; (at = html.find("=\"/", at)) != std::string::npos; at += 3) html.replace(at, 3, "=\"./");
  std::ofstream(into / "index.html", std::ios::trunc) << html;
  return into / "index.html";
}

// Runs this benchmark again under its own session bus and X server; answers its exit code.
int relaunch_with_display(int argc, char** argv, const std::string& self) {
  std::vector<std::string> args;
  // As root, a network namespace of its own with only its loopback: the launcher's game servers
  // find their fixed ports free there and leave the machine's to the tests beside it.
  if (geteuid() == 0 && system("command -v unshare >/dev/null && command -v ip >/dev/null") == 0) {
    args = {"unshare", "--net", "sh", "-c", "ip link set lo up && exec \"$@\"", "page_bench"};
  }
  for (const char* part : {"dbus-run-session", "--", "bash", VESSMARK_PRIVATE_DISPLAY, "--screen", "1280x800x24"}) {
    args.push_back(part);
  }
  args.push_back(self);
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::vector<char*> spawn_argv;
  for (auto& arg : args) spawn_argv.push_back(arg.data());
  spawn_argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, spawn_argv[0], nullptr, nullptr, spawn_argv.data(), environ) != 0) {
    std::cerr << "page_bench: needs dbus-run-session, bash and Xvfb\n";
    return 1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string(argv[1]) == "--bare") return run_bare(argc, argv, argv[2], argv[3] == std::string("launcher"));

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  if (!std::getenv("DISPLAY")) {
    // The session bus, the X server and whatever they start live in a throwaway home too.
    std::string session = (fs::temp_directory_path() / "vessmark-page-bench-session-XXXXXX").string();
    if (!mkdtemp(session.data())) return 1;
    for (const auto& [name, folder] : bench::throwaway_folders(session)) setenv(name.c_str(), folder.c_str(), 1);
    const int code = relaunch_with_display(argc, argv, self);
    bench::remove_folder(session);
    return code;
  }

  int rounds = 5;
  std::vector<std::string> views{"home",           "home-still", "gate",       "gate-still", "settings",
                                 "settings-still", "fire",       "fire-still", "minimized",  "game"};
  std::optional<fs::path> shots;
  bool composited = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-compositing") {
      composited = false;
    } else if (arg == "--views" && i + 1 < argc) {
      views = split(argv[++i]);
    } else if (arg == "--shots" && i + 1 < argc) {
      shots = fs::absolute(argv[++i]);
      fs::create_directories(*shots);
    } else {
      rounds = std::max(1, std::atoi(arg.c_str()));
    }
  }

  Bench bench;
  if (!bench.screen.display) {
    std::cerr << "page_bench: no X display\n";
    return 1;
  }
  bench.self = self;
  bench.shots = shots;
  bench.composited = composited;
  bench.build = PAGE_BENCH_BUILD_DIR;
  bench.have_faketime = fs::exists(faketime_library);
  if (!bench.have_faketime) std::erase_if(views, [](const std::string& name) { return view_of(name).page == "fire"; });
  std::string pattern = (fs::temp_directory_path() / "vessmark-page-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  bench.root = pattern;
  bench.bare_index = pages_as_files(PAGE_BENCH_UI_DIST, bench.root / "pages");
  bench.news_file = bench.root / "news.json";

  // The session's secret service, which the launchers ask for saved passwords, is started here
  // rather than by the bus for the first launcher that asks: so it is this run's own process, and
  // it has ended before the run's folders go (a daemon the bus started outlives the run and
  // removes its own folder while they are being removed).
  const pid_t keyring = start_keyring(bench.root);
  pid_t services_pid = 0;
  const auto services = start_services(bench.build, bench.root, bench.env_for(bench.root / "services-home", false),
                                       bench.news_file, services_pid);
  // Stops what the run started, the services and the keyring, and answers `code`; the run's folder
  // stays after a failure, for its logs.
  auto finish = [&](int code) {
    if (services_pid > 0) bench::stop_tree(services_pid);
    if (keyring > 0) bench::stop_tree(keyring);
    if (code == 0 && std::getenv("PAGE_BENCH_KEEP")) std::cerr << "kept " << bench.root << "\n";
    if (code == 0 && !std::getenv("PAGE_BENCH_KEEP")) bench::remove_folder(bench.root);
    return code;
  };
  if (!services) {
    std::cerr << "page_bench: the demo services did not start\n";
    return finish(1);
  }
  bench.services = *services;

  std::map<std::string, std::vector<Sample>> samples;
  // The bare program draws as the launcher draws its pages here; composited in software GL it
  // draws as the engine alone would, a second baseline (the same, where nothing is composited).
  std::vector<std::string> sides{"bare"};
  if (composited) sides.push_back("bare-composited");
  sides.insert(sides.end(), views.begin(), views.end());
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    for (const auto& side : sides) {
      const auto sample = bench.measure(side);
      if (!sample) {
        failed = true;
        break;
      }
      std::cerr << "round " << round + 1 << ' ' << side << ": paint " << sample->first_paint_ms << " ms, cpu "
                << sample->cpu_percent << " %, pss " << sample->pss_mib << " MiB (";
      for (const auto& [name, kib] : sample->pss_kib) std::cerr << ' ' << name << ' ' << kib / 1024 << " MiB";
      std::cerr << " )\n";
      samples[side].push_back(*sample);
    }
  }
  if (failed) return finish(1);

  const auto& bare = samples["bare"];
  auto column = [&](const std::string& side, auto figure) {
    std::vector<double> values;
    for (const auto& s : samples[side]) values.push_back(figure(s));
    return values;
  };
  auto ratios_to = [&](const std::string& side, const std::vector<Sample>& base, auto figure) {
    std::vector<double> values;
    for (std::size_t i = 0; i < samples[side].size(); ++i) values.push_back(figure(samples[side][i]) / figure(base[i]));
    return values;
  };
  auto ratios = [&](const std::string& side, auto figure) { return ratios_to(side, bare, figure); };
  const auto& bare_composited = samples["bare-composited"];
  const auto paint = [](const Sample& s) { return s.first_paint_ms; };
  const auto cpu = [](const Sample& s) { return s.cpu_percent; };
  const auto pss = [](const Sample& s) { return s.pss_mib; };

  std::cout << "the launcher's page against a bare WebKitGTK program, " << rounds
            << " alternate starts each (min / median / max), "
            << (composited ? "OpenGL in software (llvmpipe)" : "compositing off for every web view") << "\n"
            << "bare program, drawn as the launcher draws its pages here (ratios below are to it)\n";
  print_row("launch to first paint, ms", column("bare", paint), 0);
  print_row("processor at rest, % of a core", column("bare", cpu), 2);
  print_row("PSS at 20 s, MiB", column("bare", pss), 1);
  if (!bare_composited.empty()) {
    std::cout << "bare program composited, as the engine alone draws here (second ratio lines)\n";
    print_row("launch to first paint, ms", column("bare-composited", paint), 0);
    print_row("processor at rest, % of a core", column("bare-composited", cpu), 2);
    print_row("PSS at 20 s, MiB", column("bare-composited", pss), 1);
  }
  const std::map<std::string, std::string> titles{
      {"home", "home view"},
      {"home-still", "home view, still: one news article, so the slides stand"},
      {"gate", "login gate"},
      {"gate-still", "login gate, still: one news article, music muted (the field loses its caret)"},
      {"settings", "settings page"},
      {"settings-still", "settings page, still: music muted before it opens"},
      {"fire", "home view on a day with the fire"},
      {"fire-still", "home view on a day with the fire, still: reduced motion asked"},
      {"minimized", "home view on a day with the fire, music muted, minimized with the title-bar button"},
      {"game", "home view on a day with the fire, the game window open and focused beside it"}};
  for (const auto& view : views) {
    const auto title = titles.find(view);
    std::cout << "launcher, " << (title == titles.end() ? view : title->second) << '\n';
    print_row("launch to first paint, ms", column(view, paint), 0);
    print_row("  ratio (goal <= 1.1)", ratios(view, paint), 2);
    if (!bare_composited.empty()) print_row("  ratio to the composited one", ratios_to(view, bare_composited, paint), 2);
    if (!samples[view].empty() && samples[view].front().world_list_ms) {
      print_row("first paint to world list, ms", column(view, [](const Sample& s) { return *s.world_list_ms; }), 0);
    }
    print_row("processor at rest, % of a core", column(view, cpu), 2);
    print_row("  ratio", ratios(view, cpu), 1);
    std::vector<double> over;
    for (std::size_t i = 0; i < samples[view].size(); ++i) {
      over.push_back(samples[view][i].cpu_percent - std::max(2.0, 2 * bare[i].cpu_percent + 1.0));
    }
    print_row("  over its goal, % (goal <= 0)", over, 2);
    print_row("PSS at 20 s, MiB", column(view, pss), 1);
    print_row("  ratio (goal <= 1.2)", ratios(view, pss), 2);
    if (!bare_composited.empty()) print_row("  ratio to the composited one", ratios_to(view, bare_composited, pss), 2);
    if (view == "game") {
      print_row("  of it the game window's, %", column(view, [](const Sample& s) { return s.game_cpu_percent; }), 2);
      print_row("  of it the game window's, MiB", column(view, [](const Sample& s) { return s.game_pss_mib; }), 1);
    }
  }

  // What the moving parts cost: a view against its still form in the same round.
  const std::map<std::string, std::string> moving{{"home", "the carousel"},
                                                   {"gate", "the carousel and the field's caret"},
                                                   {"settings", "the theme tune"},
                                                   {"fire", "the fire"}};
  bool heading = false;
  for (const auto& view : views) {
    const auto parts = moving.find(view);
    if (parts == moving.end() || samples[view + "-still"].empty()) continue;
    if (!heading) std::cout << "moving parts: a view less its still form in the same round\n";
    heading = true;
    std::vector<double> cpu_share;
    std::vector<double> pss_share;
    for (std::size_t i = 0; i < samples[view].size(); ++i) {
      cpu_share.push_back(samples[view][i].cpu_percent - samples[view + "-still"][i].cpu_percent);
      pss_share.push_back(samples[view][i].pss_mib - samples[view + "-still"][i].pss_mib);
    }
    std::cout << "  " << view << ": " << parts->second << '\n';
    print_row("  processor, % of a core", cpu_share, 2);
    print_row("  PSS, MiB", pss_share, 1);
  }

  // Hours behind the game: the launcher minimized, or beside the focused game window, against the
  // still home view of the same round; the game form less the game window's own processes.
  if (!samples["home-still"].empty()) {
    const auto& still = samples["home-still"];
    for (const auto& [view, title] : {std::pair{"minimized", "minimized"},
                                      std::pair{"game", "beside the focused game window, its processes left out"}}) {
      if (samples[view].empty()) continue;
      std::vector<double> cpu_over;
      for (std::size_t i = 0; i < samples[view].size(); ++i) {
        cpu_over.push_back(samples[view][i].cpu_percent - samples[view][i].game_cpu_percent - still[i].cpu_percent);
      }
      std::cout << "behind the game, " << title << ", less the still home view in the same round\n";
      print_row("  processor, % of a core", cpu_over, 2);
    }
  }
  return finish(0);
}
