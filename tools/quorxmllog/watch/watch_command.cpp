// quorxmllog watch: the viewer, served on this machine's loopback address, kept current
// from a host's temporary directory while the host records. It only reads there.
#include "commands/commands.h"
#include "commands/viewer_page.h"
#include "page_markers.h"
#include "files/files.h"
#include "options/options.h"
#include "rules/json_string.h"
#include "system/system.h"
#include "watch/event_stream.h"
#include "watch/watch_reader.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <thread>

namespace quorxmllog {

namespace {

const char kHelp[] =
    "usage: quorxmllog watch DIR [--open] [--viewer PAGE.html]\n"
    "\n"
    "Serves the viewer on this machine (127.0.0.1, a free port) and keeps it current while a\n"
    "host records: DIR is the host's temporary directory, or a folder holding several (the\n"
    "page then lists them). It prints the page's address, which carries a random token;\n"
    "a request without it, or from another Host or Origin, is refused. Points reach the page\n"
    "in batches, at most 10 a second. DIR is only read: each file is opened without following\n"
    "a link and without blocking, and taken only when it is a regular file of this user\n"
    "(root: of any user); of a point file only whole lines are taken.\n"
    "\n"
    "options:\n"
    "  --open                 also open the page in the desktop's browser\n"
    "  --viewer PAGE.html     the viewer page (default: quorxmllog-viewer.html beside this program)\n"
    "\n"
    "It runs until it is stopped (Ctrl+C). exit status: 1 DIR or the page cannot be read, or\n"
    "no port can be had; 2 usage\n";

// 8 << 20 is 8,388,608 bytes, the budget handed to each Poll.
constexpr std::size_t kBatchBudget = 8 << 20;
constexpr auto kBatchEvery = std::chrono::milliseconds(100);  // at most 10 batches a second
// Measured from the last successful or attempted write, not from the last batch.
constexpr auto kHeartbeatEvery = std::chrono::seconds(5);

// Looks at every character even after a difference, so the time taken does not tell how much of a
// guess was right. Only a wrong length returns early.
bool SameToken(const std::string& given, const std::string& token) {
    if (given.size() != token.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

// DIR must be this user's own (root: anyone's), as every file read in it, checked on the
// directory as it was opened.
void CheckOwnDirectory(const std::string& dir) {
    SourceDirectory check(dir);  // a directory, or Failure
    if (!check.Mine()) throw Failure(kExitFailure, Printable(dir) + ": another user's directory: refused");
}

// The page by the tools' input rule, as plot reads it: a regular file, opened without
// blocking, of a bounded size.
std::string ReadPage(const std::string& path) {
    std::string text;
    try {
        // 64 << 20 is 67,108,864 bytes, the largest page accepted.
        text = ReadSmallInput(path, 64ull << 20, "the viewer page");
    } catch (const Failure& f) {
        throw Failure(kExitFailure, std::string(f.what()) + " (the viewer page; build it: cd viewer && npm ci && npm run build)");
    }
    std::size_t at = text.find(kEmbeddedLogMarker);
    if (at == std::string::npos) throw Failure(kExitFailure, Printable(path) + ": not the viewer page (no marker)");
    // sizeof counts the terminating NUL, hence the minus one. This holds only while the marker is
    // an array; with a pointer it would cut the wrong length.
    return text.replace(at, sizeof kEmbeddedLogMarker - 1, kLiveMarker);
}

// Goes through the text once, so the ampersand of an entity it has just written is not escaped
// again.
std::string HtmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// Escapes every byte outside the unreserved set: a space becomes %20, and the two bytes C3 A9
// become %C3%A9.
std::string UrlComponent(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a negative char would be undefined for isalnum and would index before the
    // start of kHex.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else out += '%', out += kHex[c >> 4], out += kHex[c & 15];
    }
    return out;
}

// Serves two routes: the page at / and its event stream at /events. Handlers run on pool threads
// without a lock, which works because directory, page, token and port are all set before listening
// begins and only read afterwards. Each stream has a reader of its own, so pages do not disturb
// one another.
class WatchServer {
public:
    WatchServer(std::string dir, std::string page) : m_dir(std::move(dir)), m_page(std::move(page)), m_token(RandomHex(32)) {}

    // Blocks until the server stops. The order matters: the handlers are in place and the port is
    // known before the address is printed, and the socket is bound before a browser is sent there.
    int Run(bool open) {
        // An event stream holds its thread for as long as the page stays open, so 16 also limits
        // how many pages can be followed at once.
        m_server.new_task_queue = [] { return new httplib::ThreadPool(16); };
        // Runs ahead of both routes, so neither handler has to check the token; Handled sends the
        // refusal and skips the routing.
        m_server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return Admit(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
        });
        m_server.Get("/", [this](const httplib::Request& req, httplib::Response& res) { Page(req, res); });
        m_server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) { Events(req, res); });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) throw Failure(kExitFailure, "no port on 127.0.0.1 could be had");
        std::string url = "http://127.0.0.1:" + std::to_string(m_port) + "/?token=" + m_token;
        // Flushed by endl, since the call to listen below does not return and a piped reader would
        // otherwise wait for the address.
        std::cout << "quorxmllog watch: " << Printable(m_dir) << " at " << url << std::endl;
        if (open && !OpenBrowser(url))
            std::cerr << "quorxmllog: no browser could be opened (xdg-open): open the address yourself\n";
        if (!m_server.listen_after_bind()) throw Failure(kExitFailure, "the server stopped");
        return 0;
    }

private:
    static void Common(httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Referrer-Policy", "no-referrer");  // the token stays in this page
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
    }

    // Only this server's own pages, with the token: another site in the browser (another
    // Origin), a name that resolves here (another Host) or a request without it gets nothing.
    bool Admit(const httplib::Request& req, httplib::Response& res) {
        // Set first, so that refusals carry these headers as well.
        Common(res);
        const std::string own = "127.0.0.1:" + std::to_string(m_port), local = "localhost:" + std::to_string(m_port);
        std::string host = req.get_header_value("Host");
        if (host != own && host != local) return Refuse(res, 421, "not this server's Host");
        // Checked only when present, since a browser opening the address directly normally sends
        // no Origin.
        if (req.has_header("Origin")) {
            std::string origin = req.get_header_value("Origin");
            if (origin != "http://" + own && origin != "http://" + local) return Refuse(res, 403, "another Origin");
        }
        // A missing parameter reads as an empty string and fails on its length.
        if (!SameToken(req.get_param_value("token"), m_token)) return Refuse(res, 403, "no token, or another one");
        return true;
    }

    // The result is always false, so Admit can return the call directly; the route handlers
    // discard it.
    static bool Refuse(httplib::Response& res, int status, const char* why) {
        res.status = status;
        res.set_content(std::string("refused: ") + why + "\n", "text/plain; charset=utf-8");
        return false;
    }

    // The run folder a request names: DIR itself (no run), or a sub-folder holding a journal.
    bool RunFolder(const httplib::Request& req, std::string& folder, std::vector<std::string>* runs = nullptr) {
        SourceDirectory dir(m_dir);
        // Listed anew for each request, so a run that starts later is found without a restart.
        const std::vector<std::string> found = dir.RunFolders();
        if (runs) *runs = found;
        std::string run = req.get_param_value("run");
        if (run.empty()) {
            folder = m_dir;
            return true;
        }
        // The name has to equal one from the listing before it is joined to the path, so a request
        // cannot name a folder outside it.
        if (std::find(found.begin(), found.end(), run) == found.end()) return false;
        folder = Join(m_dir, run);
        return true;
    }

    bool HoldsJournal() {
        SourceDirectory dir(m_dir);
        std::string refusal;
        // A journal that is present but refused counts as held, so Page shows the viewer instead
        // of the list of runs.
        return dir.Open(dir.JournalName(), refusal) || !refusal.empty();
    }

    void Page(const httplib::Request& req, httplib::Response& res) {
        std::vector<std::string> runs;
        std::string folder;
        try {
            if (!RunFolder(req, folder, &runs)) return void(Refuse(res, 404, "no such run"));
            // The list appears only when no run is named, there are some, and DIR itself is not a
            // run.
            if (req.get_param_value("run").empty() && !runs.empty() && !HoldsJournal()) {
                // A folder of runs: the page of each.
                std::string html = "<!doctype html><meta charset=\"utf-8\"><title>Runs</title><h1>Runs in " +
                                   HtmlText(m_dir) + "</h1><ul>";
                for (const std::string& run : runs)
                    html += "<li><a href=\"/?token=" + m_token + "&amp;run=" + UrlComponent(run) + "\">" + HtmlText(run) + "</a></li>";
                res.set_content(html + "</ul>\n", "text/html; charset=utf-8");
                return;
            }
        } catch (const Failure& f) {
            return void(Refuse(res, 404, f.what()));
        }
        res.set_content(m_page, "text/html; charset=utf-8");
    }

    // Opens the reader before any of the stream is sent, while a failure can still be answered
    // with a 404.
    void Events(const httplib::Request& req, httplib::Response& res) {
        std::string folder;
        // Shared, because the content provider is called after this function has returned and
        // keeps the reader alive until the stream ends.
        std::shared_ptr<RunReader> reader;
        try {
            if (!RunFolder(req, folder)) return void(Refuse(res, 404, "no such run"));
            reader = std::make_shared<RunReader>(folder);
        } catch (const Failure& f) {
            return void(Refuse(res, 404, f.what()));
        }
        // Starts at the present moment, so the first batch goes out without a wait.
        auto next = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
        auto quiet = std::make_shared<std::chrono::steady_clock::time_point>(*next);
        res.set_chunked_content_provider("text/event-stream", [reader, next, quiet](std::size_t, httplib::DataSink& sink) {
            // Sets the pace: each round may begin no sooner than 100 ms after the one before it
            // began. A round that took longer is followed at once.
            std::this_thread::sleep_until(*next);
            *next = std::chrono::steady_clock::now() + kBatchEvery;
            std::string events;
            bool more = false, going = true;
            try {
                going = reader->Poll(events, kBatchBudget, more);
            } catch (const std::exception& e) {
                // The response has already begun, so an error can no longer change its status. It
                // is sent as a fault event, and the stream then ends.
                std::string json = "{\"file\":\"\",\"line\":0,\"column\":0,\"reason\":";
                qxl::json::AppendString(json, e.what());
                AppendEvent(events, "fault", json + "}");
                going = false;
            }
            auto now = std::chrono::steady_clock::now();
            // Only when Poll brought nothing and more than five seconds have passed since the last
            // write.
            if (events.empty() && now - *quiet > kHeartbeatEvery) AppendHeartbeat(events);
            if (!events.empty()) {
                *quiet = now;
                // A failed write means the page has gone; returning false ends the stream and
                // releases its thread.
                if (!sink.write(events.data(), events.size())) return false;
            }
            // Comes after the write, so the last events, a fault among them, still reach the page.
            if (!going) {
                sink.done();
            }
            return true;
        });
    }

    std::string m_dir, m_page, m_token;
    httplib::Server m_server;
    // Zero until Run has bound the socket; Admit builds the accepted Host and Origin from it.
    int m_port = 0;
};

}  // namespace

// Checks the directory and loads the page before the server exists, so a bad argument ends the
// command before any port is opened.
int RunWatch(int argc, char** argv) {
    Options options(argc, argv, {"--viewer"}, {"--open", "--help", "-h"});
    if (options.Has("-h")) {
        std::cout << kHelp;
        return 0;
    }
    if (options.Positional().size() != 1) UsageError("watch takes one DIR (see watch --help)");
    std::string dir = options.Positional()[0];
    CheckOwnDirectory(dir);
    // The page is read once at the start; a page rebuilt later is served only after a restart.
    std::string page = ReadPage(options.Get("--viewer", ProgramDirectory() + kViewerName));
    WatchServer server(dir, page);
    return server.Run(options.Has("--open"));
}

}  // namespace quorxmllog
