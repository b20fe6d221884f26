// What the theme tune costs while it plays: a bare WebKitGTK program (one web view, autoplay
// allowed) plays music/theme.mp3 in a loop at volume 0.3, the way the launcher's page does, and in
// the other address forms the engine's player reads; each form a fresh process, alternately,
// several rounds. Per start, once the tune plays and 5 s have passed:
//   - processor time over 15 s of the program and every process below it, in % of one core;
//   - the private memory (clean + dirty) of the same processes at the end of it.
// The baseline of a round is its "silent" start: the same page, the tune in its media source but
// never played (what a muted launcher holds). Prints min/median/max of each figure, of what playing
// adds to the silent start, and of each form's ratio to the media source form of the same round.
//
// Goals (medians over the rounds, each round's launcher form against that round's file form, the
// player's plainest reading): the media source form's processor time at most 1.5x the file form's,
// so the way the page hands the tune over adds little work while it plays; and the private memory
// it holds beyond the file form at most 8x the tune's own size. The media source's buffers and the
// one copy of the tune they hold came to about 6 sizes of the tune; a data address, which keeps the
// tune as text beside the player's copy, came to 15 or more and breaks it.
//
//   build/bench/tune_bench [rounds]
//
// Forms: "media-source" (the launcher's: the bytes appended whole to a MediaSource), "file" (a file
// address beside the page), "data" (a base64 data address). The launcher's page cannot use a file
// address (its origin may not load local files) and the player does not read its own scheme; the
// file form shows what the media source costs beside the player's plainest reading.
//
// Without DISPLAY it starts itself again under `dbus-run-session -- private_display.sh`, in throwaway
// HOME and XDG folders; pages are drawn without compositing in software GL. With no sound server
// (as in CI) GStreamer's automatic audio sink falls back to a clock-synchronised fake sink; with
// one, the sound server's own process is outside the figures.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "figures.hpp"
#include "process_tree.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto settle = 5s;
constexpr auto window = 15s;
constexpr auto wait_limit = 60s;
const std::vector<std::string> forms{"silent", "media-source", "file", "data"};

// The page: reads the tune beside it and plays it in the form its address names after '#'. It
// prints "tune: ready" once the tune plays (or, silent, once the source holds it), "tune: failed"
// otherwise.
constexpr const char* page = R"(<!doctype html><meta charset="utf-8"><p>tune</p><script>
const form = location.hash.slice(1);
const audio = new Audio();
audio.loop = true;
audio.volume = 0.3;
function read() {
  return new Promise((done, failed) => {
    const request = new XMLHttpRequest();
    request.open("GET", "theme.mp3");
    request.responseType = "arraybuffer";
    request.onload = () => done(request.response);
    request.onerror = () => failed(new Error("the tune could not be read"));
    request.send();
  });
}
function mediaSource(bytes, appended) {
  const source = new MediaSource();
  const address = URL.createObjectURL(source);
  source.addEventListener("sourceopen", () => {
    URL.revokeObjectURL(address);
    const buffer = source.addSourceBuffer("audio/mpeg");
    buffer.addEventListener("updateend", () => { source.endOfStream(); appended(); }, { once: true });
    buffer.appendBuffer(bytes);
  }, { once: true });
  return address;
}
function base64(bytes) {
  const all = new Uint8Array(bytes);
  let text = "";
  for (let at = 0; at < all.length; at += 32768) text += String.fromCharCode(...all.subarray(at, at + 32768));
  return btoa(text);
}
async function run() {
  if (form === "file") {
    audio.src = "theme.mp3";
  } else {
    const bytes = await read();
    if (form === "data") {
      audio.src = "data:audio/mpeg;base64," + base64(bytes);
    } else {
      await new Promise((appended) => { audio.src = mediaSource(bytes, appended); });
      if (form === "silent") return;
    }
  }
  await audio.play();
}
run().then(() => console.log("tune: ready"), (error) => console.log("tune: failed " + error));
</script>)";

int run_player(int argc, char** argv, const std::string& address) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "website-policies", policies, nullptr));
  g_object_unref(policies);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ---- processes -------------------------------------------------------------------------------

long long private_kib_of(const std::vector<pid_t>& tree) {
  long long kib = 0;
  for (pid_t pid : tree) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) {
        kib += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  return kib;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ---- one start -------------------------------------------------------------------------------

struct Sample {
  double cpu_percent = 0;
  double private_mib = 0;
};

std::optional<Sample> measure(const std::string& self, const fs::path& pages, const std::string& form) {
  const fs::path log = pages / (form + ".log");
  const pid_t pid = bench::spawn({self, "--play", "file://" + (pages / "tune.html").string() + "#" + form},
                                 bench::environment(), log, bench::Log::replace);
  if (pid < 0) return std::nullopt;
  const auto deadline = Clock::now() + wait_limit;
  std::string said;
  while (Clock::now() < deadline) {
    said = read_file(log);
    if (said.find("tune: ") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  if (said.find("tune: ready") == std::string::npos) {
    std::cerr << "tune_bench: " << form << ": the tune did not play (log: " << log << ")\n";
    bench::stop_tree(pid);
    return std::nullopt;
  }
  std::this_thread::sleep_for(settle);
  const std::vector<pid_t> tree = bench::tree_of(pid);
  const auto before = bench::ticks_of(tree);
  const auto started = Clock::now();
  std::this_thread::sleep_for(window);
  const auto after = bench::ticks_of(tree);
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  Sample sample;
  sample.cpu_percent = 100.0 * static_cast<double>(bench::ticks_spent(before, after)) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  sample.private_mib = static_cast<double>(private_kib_of(tree)) / 1024.0;
  bench::stop_tree(pid);
  return sample;
}

// ---- figures ---------------------------------------------------------------------------------

void print_row(const std::string& name, const std::vector<double>& values, int precision) {
  bench::print_row(name, values, precision, 36);
}

double load_average() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

// Runs this benchmark again under its own session bus and X server, in throwaway folders; answers
// its exit code.
int relaunch_with_display(int argc, char** argv, const std::string& self) {
  std::string session = (fs::temp_directory_path() / "vessmark-tune-bench-session-XXXXXX").string();
  if (!mkdtemp(session.data())) return 1;
  for (const auto& [name, folder] : bench::throwaway_folders(session)) setenv(name.c_str(), folder.c_str(), 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  std::vector<std::string> args{"dbus-run-session", "--", "bash", VESSMARK_PRIVATE_DISPLAY, "--screen", "1280x1024x24", self};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::vector<char*> spawn_argv;
  for (auto& arg : args) spawn_argv.push_back(arg.data());
  spawn_argv.push_back(nullptr);
  pid_t pid = 0;
  int code = 1;
  if (posix_spawnp(&pid, spawn_argv[0], nullptr, nullptr, spawn_argv.data(), environ) != 0) {
    std::cerr << "tune_bench: needs dbus-run-session, bash and Xvfb\n";
  } else {
    int status = 0;
    waitpid(pid, &status, 0);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
  fs::remove_all(session);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--play") return run_player(argc, argv, argv[2]);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  if (!std::getenv("DISPLAY")) return relaunch_with_display(argc, argv, self);
  const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;

  std::string pattern = (fs::temp_directory_path() / "vessmark-tune-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path pages = pattern;
  fs::copy_file(TUNE_BENCH_TUNE, pages / "theme.mp3");
  std::ofstream(pages / "tune.html") << page;

  std::map<std::string, std::vector<Sample>> samples;
  const double load_before = load_average();
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    for (const auto& form : forms) {
      const auto sample = measure(self, pages, form);
      if (!sample) {
        failed = true;
        break;
      }
      std::cerr << "round " << round + 1 << ' ' << form << ": cpu " << sample->cpu_percent << " %, private "
                << sample->private_mib << " MiB\n";
      samples[form].push_back(*sample);
    }
  }
  fs::remove_all(pages);
  if (failed) return 1;

  const double tune_mib = static_cast<double>(fs::file_size(TUNE_BENCH_TUNE)) / 1048576.0;
  std::cout << "theme tune (" << std::fixed << std::setprecision(1) << tune_mib << " MiB), " << rounds << " rounds, "
            << std::chrono::seconds(window).count() << " s windows, load average " << load_before << " -> "
            << load_average() << " (min / median / max)\n";
  double goal_cpu = 0;
  double goal_memory = 0;
  for (const auto& form : forms) {
    std::vector<double> cpu, memory, cpu_added, memory_added, cpu_ratio, memory_ratio, cpu_to_file, beyond_file;
    for (int i = 0; i < rounds; ++i) {
      const Sample& s = samples[form][i];
      const Sample& silent = samples["silent"][i];
      const Sample& baseline = samples["media-source"][i];
      const Sample& file = samples["file"][i];
      cpu.push_back(s.cpu_percent);
      memory.push_back(s.private_mib);
      cpu_added.push_back(s.cpu_percent - silent.cpu_percent);
      memory_added.push_back(s.private_mib - silent.private_mib);
      cpu_ratio.push_back(baseline.cpu_percent > 0 ? s.cpu_percent / baseline.cpu_percent : 0);
      memory_ratio.push_back(baseline.private_mib > 0 ? s.private_mib / baseline.private_mib : 0);
      cpu_to_file.push_back(file.cpu_percent > 0 ? s.cpu_percent / file.cpu_percent : 0);
      beyond_file.push_back((s.private_mib - file.private_mib) / tune_mib);
    }
    std::cout << form << '\n';
    print_row("cpu, % of a core", cpu, 2);
    print_row("private memory, MiB", memory, 1);
    if (form == "silent") continue;
    print_row("cpu added to silent, %", cpu_added, 2);
    print_row("memory added to silent, MiB", memory_added, 1);
    if (form == "file") {
      print_row("cpu ratio to media-source", cpu_ratio, 2);
      print_row("memory ratio to media-source", memory_ratio, 2);
      continue;
    }
    print_row("cpu ratio to file", cpu_to_file, 2);
    print_row("memory beyond file, tune sizes", beyond_file, 1);
    if (form == "media-source") {
      goal_cpu = bench::median(cpu_to_file);
      goal_memory = bench::median(beyond_file);
    } else {
      print_row("cpu ratio to media-source", cpu_ratio, 2);
      print_row("memory ratio to media-source", memory_ratio, 2);
    }
  }
  std::cout << std::setprecision(2) << "media-source against file (medians): processor time " << goal_cpu
            << "x (goal <= 1.5), memory beyond it " << std::setprecision(1) << goal_memory
            << " tune sizes (goal <= 8)\n";
  return 0;
}
