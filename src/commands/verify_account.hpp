#pragma once
// The account check of the login screen: the website's login endpoint is asked whether it accepts a
// user name and a password. Nothing of the exchange is kept.
#include <string>

#include "core/result.hpp"

namespace vessmark {

// POSTs {"password":..,"username":..} to the site's "/api/login". True or false as the website
// decides (a 2xx answer's boolean `success`, false for 400, 401, 403 and 404); every other outcome
// is an error text, so a rejected pair and a failed check stay apart. Worker thread; blocks up to
// the request's 5-second limit.
Result<bool> verify_account(const std::string& site_url, const std::string& username, const std::string& password);

}  // namespace vessmark
