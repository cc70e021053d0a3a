#pragma once
// The updater's HTTPS client over libcurl.

#include <memory>
#include <string>

#include "update/updater.h"

namespace larkscrib::update {

// Trusts only the PEM certificates in `authority_pem`, or the system's store when it is empty.
// Peer and host name verification are always on.
std::shared_ptr<HttpsFetcher> make_https_fetcher(std::string authority_pem);

// The authorities the build was configured to trust (empty: the system's store).
std::string_view configured_authority();

}  // namespace larkscrib::update
