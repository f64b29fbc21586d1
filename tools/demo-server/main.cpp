// Demonstration camera server: the viewer's default peer and the test suites' server.
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/system/system_error.hpp>

#include "demo_server.h"
#include "options.h"

int main(int argc, char** argv) {
    std::string error;
    auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        if (!error.empty()) {
            std::cerr << "ovisto-demo-server: " << error << "\n";
        }
        std::cerr << usageText;
        return error.empty() ? 0 : 2;
    }

    boost::asio::io_context ioc(options->threads);
    DemoServer server(ioc, *options);
    boost::asio::ip::tcp::endpoint endpoint;
    try {
        endpoint = server.listen();
    } catch (const boost::system::system_error& e) {
        std::cerr << "ovisto-demo-server: cannot listen on " << options->address << ":"
                  << options->port << ": " << e.what() << "\n";
        return 1;
    } catch (const std::runtime_error& e) {
        std::cerr << "ovisto-demo-server: " << e.what() << "\n";
        return 1;
    }

    boost::asio::signal_set signals(ioc, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) {
        server.stop();
        ioc.stop();
    });

    // Tests read the port from this line; nothing else goes to standard output, so a reader
    // that stops after it never fills the pipe.
    std::printf("listening on %s:%u\n", endpoint.address().to_string().c_str(),
                static_cast<unsigned>(endpoint.port()));
    std::fflush(stdout);

    std::vector<std::thread> threads;
    for (int i = 1; i < options->threads; ++i) {
        threads.emplace_back([&ioc] { ioc.run(); });
    }
    ioc.run();
    for (std::thread& t : threads) {
        t.join();
    }
    return 0;
}
