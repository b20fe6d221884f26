/*
 * Wraps one update or repair run of a channel. A channel whose source is "local" answers "current"
 * at once, without touching the busy flag. Any other channel claims the flag, runs
 * update_client_files and, on failure, sends an "error" record before passing the failure on.
 */
#include "updater/update_entry.hpp"

#include "updater/busy_claim.hpp"

namespace vessmark {

Result<ClientProgress> run_client_update(ClientChannel& channel, const std::string& address, bool repair,
                                         const HttpClientOptions& http_options) {
  if (channel.source == "local") {
    // The developer's build is what this channel serves; there is nothing to fetch.
    ClientProgress current = client_progress("current");
    current.channel = channel.channel;
    current.message = local_build_text;
    emit_client_progress(channel, clone_client_progress(current));
    return current;
  }
  auto claim = BusyClaim::claim(channel);
  if (!claim) return fail(update_already_running_text);

  auto outcome = update_client_files(channel, address, repair, http_options);
  // The claim ends here, before the error record is sent, so the flag is already free when a
  // listener sees the outcome.
  claim.reset();
  if (!outcome) {
    ClientProgress error = client_progress("error");
    error.message = outcome.error();
    emit_client_progress(channel, std::move(error));
    return fail(outcome.error());
  }
  outcome->channel = channel.channel;
  return outcome;
}

}  // namespace vessmark
