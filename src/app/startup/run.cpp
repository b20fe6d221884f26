#include "app/startup/run.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>

#include "app/deep_links.hpp"
#include "app/gpu_rule.hpp"
#include "app/launcher_config.hpp"
#include "app/startup/setup_app.hpp"
#include "app/startup/web_view_folders.hpp"
#include "presence/presence_state.hpp"
#include "commands/command_bodies.hpp"
#include "commands/launch_bridge.hpp"
#include "core/os_error.hpp"
#include "core/task_runtime.hpp"
#include "launcher_update/handover.hpp"
#include "launcher_update/install_folder.hpp"
#include "launcher_update/interrupted_update.hpp"
#include "launcher_update/launcher_update_commands.hpp"
#include "launcher_update/successor.hpp"
#include "launcher_update/update_gate.hpp"
#include "shell/command_access.hpp"
#include "static_server/lent_listeners.hpp"
#include "static_server/static_server.hpp"

namespace vessmark {
namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
// How long a launcher that an install replaced goes on sending the answers its servers were sending
// when they stopped accepting: a download that keeps going is not held up past this; a reader that
// stops is cut by the servers' own limits long before.
constexpr auto replaced_launcher_answers_limit = std::chrono::hours(1);

struct ContextBuild {
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context(void* out) {
  name_this_thread("context-build");
  auto* build = static_cast<ContextBuild*>(out);
  try {
    build->context = build_app_context(command_names());
  } catch (const std::exception& error) {
    build->failure = error.what();
  } catch (...) {
    build->failure = "unknown error";
  }
  return nullptr;
}

// The faulting thread's stack pointer, from the context the kernel saved; 0 where unknown.
std::uintptr_t stack_pointer_of(const void* context) {
  const auto* saved = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(saved->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(saved->uc_mcontext.sp);
#else
  (void)saved;
  return 0;
#endif
}

// A fault runs off the stack when it hits the guard below the stack pointer, or, for a frame larger
// than the guard, somewhere within that frame above it. Anything else (a null or wild pointer) is
// another fault: calling it an overflow would send whoever reads the line looking in the wrong place.
bool is_stack_overflow(const siginfo_t* info, const void* context) {
  constexpr std::uintptr_t below = 64 * 1024;
  constexpr std::uintptr_t above = 1024 * 1024;
  const std::uintptr_t sp = stack_pointer_of(context);
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  return sp != 0 && address + below >= sp && address <= sp + above;
}

// The signal handler may only use async-signal-safe calls: write, raise and plain system calls.
void report_overflow(int signal, siginfo_t* info, void* context) {
  if (!is_stack_overflow(info, context)) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  char thread_name[32] = "unknown";
  // The main thread carries the process's name, not a thread name of its own.
  const char* name = thread_name;
  if (::syscall(SYS_gettid) == ::getpid()) {
    name = "main";
  } else {
    pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
  }
  const char* prefix = "\nthread '";
  const char* suffix = "' has overflowed its stack\nfatal runtime error: stack overflow\n";
  (void)!::write(STDERR_FILENO, prefix, std::strlen(prefix));
  (void)!::write(STDERR_FILENO, name, std::strlen(name));
  (void)!::write(STDERR_FILENO, suffix, std::strlen(suffix));
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// After a failed setup: when an install was cut off after it swapped in a release that cannot run,
// puts the release it replaced back and starts that in this launch's place. Returns when there is
// nothing to put back or it cannot be done.
void go_back_to_replaced_release(Shell& shell, const Platform& platform, const std::vector<std::string>& args,
                                 const std::function<void()>& before_replaced) {
  if (!platform.executable_path) return;
  // Launches that are claiming single instance hold the update gate: they must find none here.
  if (auto released = shell.release_single_instance(); !released) {
    std::cerr << "vessmark: " << released.error() << '\n';
  }
  auto previous = put_back_replaced_release(*platform.executable_path);
  if (!previous) {
    std::cerr << "vessmark: the release an unfinished update replaced cannot be put back: " << previous.error() << '\n';
    return;
  }
  if (!*previous) return;
  std::cerr << "vessmark: this release cannot run; starting the release that an unfinished update replaced" << std::endl;
  // The listeners this launch was lent, whether a server serves on them by now or not, pass on to
  // that release: closing them would free their ports for any other program.
  const std::vector<int> listeners = listeners_to_pass_on();
  // What this launch started and watches would go on unwatched in that release, which knows
  // nothing of it, running from the folder it puts aside.
  if (before_replaced) before_replaced();
  const Status started = start_in_own_place(**previous, args, listeners);
  std::cerr << "vessmark: " << **previous << " cannot be started: " << started.error() << std::endl;
  // This launch ends with its failed setup right after: whether its servers accept again matters
  // only for the moments until then, so a failure to is no news worth a line.
  (void)take_static_server_ports_back();
}

}  // namespace

void begin_process() {
  install_stack_overflow_reporter();
  raise_descriptor_limit();
  ignore_write_signals();
}

void ignore_write_signals() {
  // Without these a write to a peer that has gone (SIGPIPE) or past the file-size limit (SIGXFSZ)
  // would end the launcher there, a save leaving its temporary file behind; ignored, the write
  // fails with EPIPE or EFBIG ("File too large"), which the writer reports and cleans up after.
  // Programs the launcher starts get the default back (spawn_setup.hpp).
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

void raise_descriptor_limit() {
  // The usual soft limit is 1024 while the hard one is far higher: the local servers size their
  // connection cap from the soft limit, and nothing here uses select(), which cannot watch higher
  // descriptors.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

void install_stack_overflow_reporter() {
  // The handler needs its own stack: the faulting one has none left.
  static std::vector<char> alternate(std::max<std::size_t>(SIGSTKSZ, 20480) + 65536);
  stack_t stack{};
  stack.ss_sp = alternate.data();
  stack.ss_size = alternate.size();
  if (::sigaltstack(&stack, nullptr) != 0) return;
  struct sigaction action {};
  action.sa_sigaction = report_overflow;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, nullptr);
  ::sigaction(SIGBUS, &action, nullptr);
}

AppContext build_context_on_its_own_thread() {
  ContextBuild build;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, build_context, &build);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::cerr << "unable to create thread with 8MiB stack: " << os_error_text(created) << std::endl;
    std::exit(fatal_exit_code);
  }
  pthread_join(thread, nullptr);
  if (!build.context) {
    std::cerr << "the generated application context panicked during creation: " << build.failure << std::endl;
    std::_Exit(fatal_exit_code);
  }
  return std::move(*build.context);
}

ShellOptions launcher_shell_options(const AppContext& context, const KnownFolders& folders) {
  ShellOptions options;
  options.app_id = context.identifier;
  options.app_name = context.product_name;
  options.default_window_icon = context.default_window_icon;
  if (auto roaming = folders.folder(KnownFolder::roaming_app_data)) {
    options.window_state_folder = *roaming;
    // Here the settings' GPU-blocklist switch is the web engine's hardware-acceleration policy;
    // like the switch it names, it is read once, before any page exists.
    options.always_accelerate = load_launcher_config(*roaming / "launcher.json").ignore_gpu_blocklist;
  }
  return options;
}

LaunchStart begin_launch(const Result<std::filesystem::path>& executable, const std::vector<std::string>& args) {
  LaunchStart start;
  // Before anything is started that could inherit it.
  start.successor_report = SuccessorReport::take_from_environment();
  take_lent_listeners_from_environment(successor_listeners_variable);
  // A launcher that an install started claims single instance at once: the install holds the gate
  // and has given single instance up for it. Any other launch waits while an install runs, before
  // it has started anything that would sit idle meanwhile.
  if (executable && !start.successor_report) {
    // Should this launch run from a folder an install replaced, the launcher it starts in its place
    // serves on what this one was lent.
    const std::vector<int> lent = listeners_to_pass_on();
    auto entered = enter_update_gate(*executable, args, update_gate_wait_limit, std::nullopt, lent);
    if (!entered) {
      // An install still holds the gate: going on would make a second running instance.
      std::cerr << "vessmark: " << entered.error() << std::endl;
      std::_Exit(1);
    }
    start.gate = std::move(*entered);
    // The launcher that installed this one may still be ending. A release that still holds single
    // instance then (one from before releases waited for their successor) must have ended before
    // the shell claims it, or this launch would hand over to it and end.
    await_replaced_launcher(*executable);
  }
  return start;
}

int run_launcher(Shell& shell, const AppContext& context, const Platform& platform, std::vector<std::string> args,
                 LaunchStart start, std::function<void()> as_running_instance, std::function<void()> before_replaced) {
  auto successor_report = std::make_shared<std::optional<SuccessorReport>>(std::move(start.successor_report));
  if (!apply_gpu_blocklist_rule(process_environment(), context.identifier)) {
    std::cerr << "could not set " << browser_arguments_variable << std::endl;
    return fatal_exit_code;
  }

  // The state, the runtime and the dispatcher live for the whole process; nothing tears them down.
  const auto presence = create_presence_state(platform.discord_pipe);
  static AppState state(presence, [presence](const std::string& app_id, const std::string& site_url) {
    configure_presence(*presence, app_id, site_url);
  });
  static TaskRuntime runtime(4, "async-worker");
  static Dispatcher dispatcher(state, shell, runtime);
  static ProcessEnvironment environment;
  const CommandServices services{platform};
  add_settings_commands(dispatcher);
  add_profile_commands(dispatcher, services);
  add_account_commands(dispatcher, services);
  add_desktop_commands(dispatcher, services);
  add_channel_commands(dispatcher);
  auto launch_services = std::make_shared<LaunchServices>();
  launch_services->credentials = platform.credential_store;
  launch_services->opener = platform.opener;
  launch_services->listens_on = static_server_listens_on;
  add_launch_commands(dispatcher, launch_services);
  shell.set_window_event_handler(game_window_event_handler(shell, presence));
  add_plugin_commands(dispatcher, context);
  auto update_services = std::make_shared<LauncherUpdateServices>();
  update_services->settings = launcher_update_settings(context, args, platform.executable_path);
  update_services->end_process = end_process_now;
  update_services->lend_ports = lend_static_server_ports;
  update_services->take_ports_back = take_static_server_ports_back;
  update_services->finish_answers = [] { finish_static_server_answers(replaced_launcher_answers_limit); };
  add_launcher_update_commands(dispatcher, update_services);
  auto gate = std::make_shared<UpdateGate>(std::move(start.gate));

  shell.set_second_instance_handler(
      [&shell](std::vector<std::string> second_args, std::string) { on_second_instance(shell, state, second_args); });
  // Every call passes the access table before the dispatcher sees it. The game window's grants
  // follow the ports the game servers listen on, which setup learns when they start.
  const auto game_server_ports = [] { return GameServerPorts{state.live_port.get(), state.beta_port.get()}; };
  shell.set_access_check(access_table_check(context.access, game_server_ports));
  // Only a page that some grant admits is given the command channel at all.
  shell.set_page_check(access_table_page_check(context.access, game_server_ports));
  shell.set_command_handler(dispatcher.handler());

  RunOptions options;
  options.args = args;
  options.windows = context.windows;
  // A launcher that an install started and that cannot run (no client build, no port) ends here,
  // without saying it is up: the install puts the old launcher and its folder back. When no install
  // is there to do that any more, this launch does.
  auto setup_failed = [&shell, &platform, args, before_replaced, successor_report](Status failed) {
    if (!*successor_report || (*successor_report)->installer_gone()) {
      go_back_to_replaced_release(shell, platform, args, before_replaced);
    }
    return failed;
  };
  options.early_setup = [&shell, &context, &platform, args, as_running_instance, gate, setup_failed]() -> Status {
    // This launch is the running instance now: later launches may claim, and hand over to it.
    gate->leave();
    SetupServices services{shell, state, context, platform, environment, args};
    if (auto served = setup_serving(services); !served) return setup_failed(served);
    // What the pages store (the player's choices among them) lies with the launcher's other local
    // data, and the engine's cache in its cache folder; an earlier release's engine folders move
    // there first, which only the running instance may do, before the engine starts.
    const KnownFolders& folders = *platform.known_folders;
    shell.set_web_folders(settle_web_folders(launcher_web_folders(folders), earlier_web_folders(folders)));
    // The pages' media wait for the registry helper: it runs while the windows are made.
    if (as_running_instance) as_running_instance();
    return {};
  };
  options.setup = [&shell, &context, &platform, args, launch_services, successor_report, setup_failed]() -> Status {
    SetupServices services{shell, state, context, platform, environment, args};
    if (auto set_up = setup_after_windows(services); !set_up) return setup_failed(set_up);
    // Up: the old launcher that started this one, which lent this one its servers' listeners, may
    // end now, once the answers it is still sending have gone out.
    if (*successor_report) (*successor_report)->up();
    // Only the launch that holds single instance and has set up gets here: no install of another
    // launch can be using what an earlier update left beside the install folder, and an install of
    // this one makes a folder of its own, which is not among those found now.
    if (platform.executable_path) {
      auto replaced = replaced_folders(*platform.executable_path);
      if (*successor_report) {
        // The folder the old launcher ran from goes once it has ended, which may be a long
        // download later: the windows and the pages do not wait for that.
        runtime.spawn([successor_report, replaced = std::move(replaced)] {
          (void)(*successor_report)->await_old_launcher(replaced_launcher_answers_limit);
          remove_replaced_folders(replaced);
        });
      } else {
        remove_replaced_folders(replaced);
      }
    }
    // The bridge exists from here on: its switch-world route may start the switch.
    if (auto bridge = state.bridge.get()) connect_world_switch(*bridge, runtime, shell, state, launch_services);
    return {};
  };
  return shell.run(std::move(options));
}

}  // namespace vessmark
