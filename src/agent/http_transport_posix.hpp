// What only the libcurl transport offers: trusting other roots than the
// system's, for a benchmark's loopback service with a certificate of its own.
#pragma once

#include <memory>
#include <string>

#include "agent/http_transport.hpp"

namespace tallowmere::agent {

/// The transport, trusting the certificates in the PEM file `ca_file` only;
/// null when libcurl cannot be set up.
std::unique_ptr<HttpTransport> open_http_transport_trusting(const std::string& ca_file);

}  // namespace tallowmere::agent
