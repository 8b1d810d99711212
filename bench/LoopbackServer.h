#pragma once

// An HTTP server on a free port of 127.0.0.1 for the transfer benchmarks.

#include <httplib.h>

#include <string>
#include <thread>

/** Set the routes on `http`, then `start`: it listens on a thread of its own until the
    server is destroyed. */
class LoopbackServer
{
public:
    LoopbackServer() = default;
    ~LoopbackServer();

    /** Binds a free port and returns once the server takes requests. */
    void start();

    std::string origin() const;

    httplib::Server http;
    int port = 0;

private:
    std::thread thread;

    LoopbackServer (const LoopbackServer&) = delete;
    LoopbackServer& operator= (const LoopbackServer&) = delete;
};
