// The demo server's TLS context: the certificate and key from PEM files, or a self-signed
// certificate made at start for the listening address (and "localhost").
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "options.h"

// Null with `error` set when the files cannot be used or no certificate can be made.
std::shared_ptr<boost::asio::ssl::context> makeTlsContext(const ServerOptions& options,
                                                          std::string& error);
