/*
 * Runs an httplib server on its own thread on a free loopback port, and stops and joins that
 * thread on destruction.
 */
#include "LoopbackServer.h"

#include <chrono>

LoopbackServer::~LoopbackServer()
{
    http.stop();

    if (thread.joinable())
        thread.join();
}

void LoopbackServer::start()
{
    port = http.bind_to_any_port ("127.0.0.1");
    thread = std::thread ([this] { http.listen_after_bind(); });

    // Callers may send requests as soon as this returns.
    while (! http.is_running())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

std::string LoopbackServer::origin() const
{
    return "http://127.0.0.1:" + std::to_string (port);
}
