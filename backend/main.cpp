// The stand-in backend: HTTPS on 127.0.0.1 for the local run and the integration tests.
//   orbelin-backend --port 0 --state-dir DIR [--script steps.json] [--api-key KEY] [--control]
// Prints "listening on 127.0.0.1:PORT" and "ca PATH" on stdout once it serves, then serves until
// SIGTERM or SIGINT; a port that another holds ends it with 1, the port named on stderr.

#include "backend/Certificates.h"
#include "backend/ControlToken.h"
#include "backend/RequestLog.h"
#include "backend/Script.h"
#include "backend/Server.h"
#include "backend/Service.h"
#include "backend/Store.h"

#include <Poco/Net/NetSSL.h>
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>

int main(int argc, char** argv) {
    CLI::App app{"Stand-in backend service"};
    int port = 0;
    std::string stateDir;
    std::string scriptFile;
    std::string serverName;
    bool control = false;
    backend::ServiceOptions options;
    app.add_option("--port", port, "Port on 127.0.0.1; 0 picks a free one")->check(CLI::Range(0, 65535));
    app.add_option("--state-dir", stateDir, "Folder of the database and certificates")->required();
    app.add_option("--script", scriptFile, "JSON file of scripted steps to start with");
    app.add_option("--api-key", options.apiKey, "Key that backend routes require in x-api-key");
    app.add_option("--ping-interval", options.pingIntervalSeconds, "Seconds answered to activity pings");
    app.add_option("--appcast-version", options.appcastVersion, "Version offered by the update feed");
    app.add_flag("--control", control,
                 "Serve the /_control/ routes to requests whose x-control-token holds the token written "
                 "to DIR/control-token at this start");
    app.add_option("--server-name", serverName,
                   "The one host name of the server certificate (default: localhost and 127.0.0.1)");
    CLI11_PARSE(app, argc, argv);

    // Signals are taken by sigwait below, not by whichever thread they happen to hit.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        options.stateDir = stateDir;
        std::filesystem::create_directories(options.stateDir);
        std::filesystem::permissions(options.stateDir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        const auto certificates = backend::ensureCertificates(options.stateDir, serverName);
        backend::Script script;
        if (!scriptFile.empty()) {
            std::ifstream in(scriptFile);
            if (!in) throw std::runtime_error("Failed to read " + scriptFile);
            script.add(nlohmann::json::parse(in));
        }
        backend::RequestLog log;
        // Opened once the port is ours; declared first, so that it outlives the server's handlers.
        std::optional<backend::Store> store;

        Poco::Net::initializeSSL();
        {
            // The port is bound before the state folder changes (the control token, the database):
            // a start on a port that another holds ends here and leaves that one's state alone. It
            // is bound before the service too, which knows its address before the first request.
            backend::Server server(certificates.serverCert, certificates.serverKey,
                                   static_cast<std::uint16_t>(port));
            if (control) options.controlToken = backend::writeControlToken(options.stateDir);
            store.emplace(options.stateDir / "backend.db");
            backend::Service service(*store, script, log, options,
                                     "https://127.0.0.1:" + std::to_string(server.port()));
            server.start(service, script, log);
            std::cout << "listening on 127.0.0.1:" << server.port() << "\n"
                      << "ca " << certificates.caCert.string() << std::endl;
            int received = 0;
            sigwait(&signals, &received);
        }
        Poco::Net::uninitializeSSL();
    } catch (const std::exception& e) {
        std::cerr << "orbelin-backend: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
