/*
 * Runs a real HTTP server from cpp-httplib on a loopback port in a background thread. Each request
 * becomes a Request, is logged, and is answered with the Reply picked by its method and path. The
 * constructor registers catch-all routes. POST and PUT read their body or multipart parts first,
 * then every method goes through the shared respond step, which fills the Request, calls answer,
 * and shapes the response with delays, pauses or a cut-off. routes and log are shared under one
 * mutex, and arrived wakes waitForRequests each time a request is logged.
 */
#include "FakeService.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace
{
    std::string lower (std::string s)
    {
        // The cast through unsigned char keeps tolower's argument in range for bytes above 127;
        // header names are stored this way so lookups ignore case.
        std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return s;
    }
}

std::string FakeService::Request::header (const std::string& name) const
{
    // The name is lowered to match the keys respond stores; a missing header and an empty one both
    // give an empty string, and for a repeated header find returns one of its values.
    const auto it = headers.find (lower (name));
    return it == headers.end() ? std::string() : it->second;
}

std::string FakeService::Request::param (const std::string& name) const
{
    // Query parameters are not lowered, so this lookup is case-sensitive.
    const auto it = params.find (name);
    return it == params.end() ? std::string() : it->second;
}

const FakeService::Part* FakeService::Request::part (const std::string& name) const
{
    // Returns the first part with that name in the order it was sent, or nullptr if there is none.
    for (auto& p : parts)
        if (p.name == name)
            return &p;

    return nullptr;
}

// Other fields keep their defaults: application/json, no delay, no cut.
FakeService::Reply FakeService::json (int status, const std::string& body)
{
    Reply r;
    r.status = status;
    r.body = body;
    return r;
}

FakeService::FakeService()
    : server (std::make_unique<httplib::Server>())
{
    // Runs on an httplib worker thread, so several requests can be in here at once, each with its
    // own Request.
    auto respond = [this] (Request& r, const httplib::Request& req, httplib::Response& res)
    {
        r.method = req.method;
        r.path = req.path;
        r.target = req.target;
        // Only meaningful as a difference between two requests in the same process, e.g. to
        // measure the gap between retries.
        r.receivedMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now().time_since_epoch()).count();

        // The query is the raw text after the first '?', escapes intact: a target "/a?x=%20" gives
        // "x=%20".
        const auto q = req.target.find ('?');
        if (q != std::string::npos)
            r.query = req.target.substr (q + 1);

        for (auto& [name, value] : req.headers)
            r.headers.emplace (lower (name), value);

        for (auto& [name, value] : req.params)
            r.params.emplace (name, value);

        // answer logs the request and picks the handler.
        const auto reply = answer (r);

        // The delay blocks only this worker thread, so other requests are still answered
        // meanwhile.
        if (reply.delayMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (reply.delayMs));

        res.status = reply.status;

        for (auto& [name, value] : reply.headers)
            res.set_header (name, value);

        if (reply.cutAfter >= 0 || reply.pauseAfter >= 0)
        {
            // The provider runs after respond returns, so the body lives in a shared_ptr the
            // lambda owns; the full size is announced as the content length even when the body
            // will be cut.
            auto body = std::make_shared<std::string> (reply.body);
            const auto size = (long long) body->size();
            // For a 10-byte body with cutAfter 4, cut is 4; with pauseAfter -1, pause is 10, the
            // whole body.
            const auto cut = (size_t) (reply.cutAfter >= 0 ? std::min (reply.cutAfter, size) : size);
            const auto pause = (size_t) (reply.pauseAfter >= 0 ? std::min (reply.pauseAfter, size) : size);
            const auto pauseMs = reply.pauseMs;

            res.set_content_provider (body->size(), reply.contentType,
                [body, cut, pause, pauseMs] (size_t offset, size_t length, httplib::DataSink& sink)
                {
                    if (offset >= cut)
                        return false;   // drop the connection mid-body

                    // This can only match because the chunk before a pause ends exactly at pause;
                    // a pause at 0 waits before the first byte.
                    if (offset == pause)
                        std::this_thread::sleep_for (std::chrono::milliseconds (pauseMs));

                    // Trace for a 10-byte body with pauseAfter 4: offset 0 writes up to 4; offset
                    // 4 sleeps and then writes up to cut, 10. With cut 3 and pause 5 the first
                    // chunk stops at 3 and the next call drops the connection.
                    const auto end = std::min (offset < pause ? pause : cut, cut);
                    sink.write (body->data() + offset, std::min (length, end - offset));
                    return true;
                });
        }
        else
        {
            res.set_content (reply.body, reply.contentType);
        }

        // No label at all, not an empty one (httplib still labels a body it sends text/plain).
        if (reply.contentType.empty())
            res.headers.erase ("Content-Type");
    };

    // GET and DELETE carry no body to read, so respond runs at once on a fresh Request.
    auto withoutBody = [respond] (const httplib::Request& req, httplib::Response& res)
    {
        Request r;
        respond (r, req, res);
    };

    // Bodies are read here so that multipart parts keep the order in which they were sent.
    auto withBody = [respond] (const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader)
    {
        Request r;

        // httplib calls the first callback at each part's header and the second for its content
        // chunks, so chunks always belong to the part most recently pushed.
        if (req.is_multipart_form_data())
        {
            reader ([&] (const httplib::MultipartFormData& file)
                    {
                        r.parts.push_back (Part { file.name, file.filename, file.content_type, {} });
                        return true;
                    },
                    [&] (const char* data, size_t length)
                    {
                        r.parts.back().content.append (data, length);
                        return true;
                    });
        }
        else
        {
            // A plain body arrives in chunks that are appended in order.
            reader ([&] (const char* data, size_t length)
                    {
                        r.body.append (data, length);
                        return true;
                    });
        }

        respond (r, req, res);
    };

    // The pattern ".*" matches every path, so routing is done by answer and unrouted requests are
    // still logged.
    server->Get (".*", withoutBody);
    server->Delete (".*", withoutBody);
    server->Post (".*", withBody);
    server->Put (".*", withBody);

    // A sanitized client sharing its cores with other tests can leave a socket unread for
    // seconds; the library's 5 s would cut such an answer off and look like a broken network.
    server->set_read_timeout (60, 0);
    server->set_write_timeout (60, 0);

    // The port is chosen by the system and stored before the thread starts, so origin() is usable
    // as soon as the constructor returns.
    boundPort = server->bind_to_any_port ("127.0.0.1");
    thread = std::thread ([this] { server->listen_after_bind(); });

    // Tests may connect right after construction, so the constructor waits until the server really
    // accepts connections.
    while (! server->is_running())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

FakeService::~FakeService()
{
    // stop makes listen_after_bind return; without it the join would wait forever.
    server->stop();
    thread.join();
}

std::string FakeService::deadOrigin()
{
    // gone is destroyed on return, so its port is released and nothing is listening there unless
    // something else takes it.
    FakeService gone;
    return gone.origin();
}

std::string FakeService::origin() const
{
    return "http://127.0.0.1:" + std::to_string (boundPort);
}

void FakeService::on (const std::string& method, const std::string& path, Reply reply)
{
    // The reply is copied into the handler, so every matching request gets the same answer.
    on (method, path, [reply] (const Request&) { return reply; });
}

void FakeService::on (const std::string& method, const std::string& path, Handler handler)
{
    std::lock_guard<std::mutex> sl (lock);
    // The key has the same "METHOD path" form answer builds; registering the same pair again
    // replaces the earlier handler.
    routes[method + " " + path] = std::move (handler);
}

FakeService::Reply FakeService::answer (const Request& request)
{
    Handler handler;

    {
        std::lock_guard<std::mutex> sl (lock);
        // Every request is logged before its handler runs, including ones that end in a 404.
        log.push_back (request);

        const auto it = routes.find (request.method + " " + request.path);
        if (it != routes.end())
            handler = it->second;
    }

    // Waiters wake after the lock is released, before the handler runs.
    arrived.notify_all();

    // The handler runs outside the lock, so it may call requests or count without deadlocking.
    if (handler)
        return handler (request);

    return json (404, R"({"error": "No such route in the fake service."})");
}

std::vector<FakeService::Request> FakeService::requests() const
{
    std::lock_guard<std::mutex> sl (lock);
    // A copy is returned, so the caller's snapshot does not change as more requests arrive.
    return log;
}

size_t FakeService::count (const std::string& method, const std::string& path) const
{
    std::lock_guard<std::mutex> sl (lock);
    return (size_t) std::count_if (log.begin(), log.end(), [&] (const Request& r) { return r.method == method && r.path == path; });
}

bool FakeService::waitForRequests (size_t n, int timeoutMs) const
{
    std::unique_lock<std::mutex> sl (lock);
    // The predicate is checked before waiting, so requests logged before this call count; the
    // result says whether n was reached, even at a time-out.
    return arrived.wait_for (sl, std::chrono::milliseconds (timeoutMs), [&] { return log.size() >= n; });
}
