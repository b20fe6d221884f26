// verify_account and ping_world: the two checks against the game's remote side. Both run as tasks.
#include "commands/command_bodies.hpp"
#include "commands/latency_answer.hpp"
#include "commands/verify_account.hpp"
#include "prober/latency_prober.hpp"

namespace vessmark {

void add_account_commands(Dispatcher& dispatcher, CommandServices services) {
  dispatcher.add("verify_account", [](CommandContext& context) -> Result<std::string> {
    auto username = context.args.text("username");
    if (!username) return fail(username.error());
    auto password = context.args.text("password");
    if (!password) return fail(password.error());
    // Copied out at once: the request is never made under the settings' lock.
    const std::string site_url = context.state.config.with([](const LauncherConfig& config) { return config.site_url; });
    auto accepted = verify_account(site_url, *username, *password);
    if (!accepted) return fail(accepted.error());
    return std::string(*accepted ? "true" : "false");
  });

  // One prober for every ping: its thread watches all of them at once, so no worker of the task
  // runtime waits on a world that never answers.
  auto prober = std::make_shared<LatencyProber>(LatencyProberOptions{
      .limit = services.ping_limit.value_or(world_latency_limit), .name_servers = services.name_servers});
  dispatcher.add_deferred("ping_world", [prober](CommandContext& context, CommandReply reply) {
    auto host = context.args.text("host");
    if (!host) return reply.reject(host.error());
    auto port = context.args.port_number("port");
    if (!port) return reply.reject(port.error());
    prober->probe(std::move(*host), *port,
                  [reply](std::optional<double> milliseconds) { reply.resolve(write_latency_json(milliseconds)); });
  });
}

}  // namespace vessmark
