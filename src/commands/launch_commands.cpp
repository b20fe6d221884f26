// launch_game, fetch_worlds, fetch_status and fetch_news: the commands of the road to the game.
#include "commands/client_launch.hpp"
#include "commands/command_bodies.hpp"
#include "commands/launch_request.hpp"
#include "commands/web_requests.hpp"
#include "commands/world_list.hpp"

namespace vessmark {

// Each lambda captures its own copy of the shared_ptr, so the services live as long as the
// dispatcher keeps any of these commands.
void add_launch_commands(Dispatcher& dispatcher, std::shared_ptr<const LaunchServices> services) {
  dispatcher.add("launch_game", [services](CommandContext& context) -> Result<std::string> {
    // The "request" argument is read against LaunchRequest's spec, starting from a default
    // LaunchRequest; a failed read ends the command with the reader's error.
    auto request = context.args.record("request", LaunchRequest::json_spec(), LaunchRequest{});
    if (!request) return fail(request.error());
    // A null credentials pointer reaches make_launch_login as a null store, whose password reads
    // as "".
    std::optional<LaunchLogin> login = make_launch_login(*request, services->credentials.get());
    auto launched = launch_client(context.shell, context.state, *services, request->world, std::move(login),
                                  is_classic_client(request->client));
    if (!launched) return fail(launched.error());
    // Success answers the JSON text "null", so the page gets no value.
    return std::string("null");
  });

  // The three fetch commands pass only the state and the services' request options, and return
  // those functions' answers and errors unchanged.
  dispatcher.add("fetch_worlds", [services](CommandContext& context) {
    return fetch_worlds(context.state, services->http_options);
  });
  dispatcher.add("fetch_status", [services](CommandContext& context) {
    return fetch_status(context.state, services->http_options);
  });
  dispatcher.add("fetch_news", [services](CommandContext& context) {
    return fetch_news(context.state, services->http_options);
  });
}

}  // namespace vessmark
