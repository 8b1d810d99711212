#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib { class Server; }

/** A scripted stand-in for the TAMO web service: a real HTTP/1.1 server on
    127.0.0.1 with per-test answers, delays and truncated bodies, and a log of
    every request it received. */
class FakeService
{
public:
    struct Part
    {
        std::string name, filename, contentType, content;
    };

    struct Request
    {
        std::string method, path, query, body;
        std::string target;             // the request target as sent: escapes intact, query included
        double receivedMs = 0;          // when the request was read, on a steady millisecond clock
        std::multimap<std::string, std::string> headers;   // names lower-cased
        std::multimap<std::string, std::string> params;    // query string
        std::vector<Part> parts;                            // multipart form, in order

        std::string header (const std::string& name) const;
        std::string param (const std::string& name) const;
        const Part* part (const std::string& name) const;
    };

    struct Reply
    {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";   // empty: no Content-Type (a body is then text/plain)
        int delayMs = 0;            // wait before answering
        long long cutAfter = -1;    // announce the whole body, then close after this many bytes
        long long pauseAfter = -1;  // send this many bytes of the body, then wait pauseMs before the rest
        int pauseMs = 0;
        std::vector<std::pair<std::string, std::string>> headers;   // extra answer headers, e.g. Location
    };

    using Handler = std::function<Reply (const Request&)>;

    FakeService();
    ~FakeService();

    int port() const noexcept { return boundPort; }
    std::string origin() const;

    /** Answers method + path (query excluded) with a fixed reply or a handler. */
    void on (const std::string& method, const std::string& path, Reply reply);
    void on (const std::string& method, const std::string& path, Handler handler);

    std::vector<Request> requests() const;
    size_t count (const std::string& method, const std::string& path) const;
    bool waitForRequests (size_t n, int timeoutMs) const;

    static Reply json (int status, const std::string& body);

    /** The origin of a server that has just gone: connections to it are refused. */
    static std::string deadOrigin();

private:
    Reply answer (const Request& request);

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int boundPort = 0;

    mutable std::mutex lock;
    mutable std::condition_variable arrived;
    std::map<std::string, Handler> routes;
    std::vector<Request> log;
};
