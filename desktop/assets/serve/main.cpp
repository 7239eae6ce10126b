// pellum-ui-serve: the embedded front-end over loopback HTTP, for the page tests only.
// It binds 127.0.0.1 at a port of the system's choosing, prints its address as one
// line, then answers every GET through the same lookup the desktop's content scheme
// uses, under the same policy with the scheme source written as 'self'. It stops on
// SIGTERM or SIGINT, or when its standard input is a pipe that closes (the test that
// started it went).
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <thread>

#include "orvane/desktop_assets/serve.hpp"

namespace {

httplib::Server* running = nullptr;

void stop(int) {
  if (running) running->stop();
}

}  // namespace

int main() {
  namespace assets = orvane::desktop_assets;
  const std::string policy = assets::content_security_policy(assets::AssetTable::embedded().script_digests(), "'self'");

  httplib::Server server;
  // A response goes out as headers and body in two writes: without this the body waits
  // on the browser's delayed acknowledgement, some 40 ms a request.
  server.set_tcp_nodelay(true);
  server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    // Loopback needs no compression, and the library's brotli at its best quality
    // costs some 400 ms for a 270 KB script on every page a test opens. The request is
    // the server's own object, read again after this handler only to pick an encoding.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    // The raw target: the lookup decodes it once, as the content scheme does.
    const std::string& target = req.target.empty() ? req.path : req.target;
    auto served = assets::serve(target);
    if (!served) {
      res.status = 404;
      return;
    }
    res.set_header("Content-Security-Policy", policy);
    // A script answered with the root page must not run as one.
    res.set_header("X-Content-Type-Options", "nosniff");
    // The table never changes while the server runs: a window that loads a page again
    // (a reload per case of a table, a second window of one origin) takes the modules
    // from its cache and the scripts' compiled code with them, at half the CPU time.
    res.set_header("Cache-Control", "private, max-age=86400");
    const bool text = served->mime_type.starts_with("text/") || served->mime_type == "application/json" ||
                      served->mime_type == "image/svg+xml";
    res.set_content(served->body, text ? served->mime_type + "; charset=utf-8" : served->mime_type);
  });

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "pellum-ui-serve: cannot listen on 127.0.0.1\n");
    return 1;
  }
  running = &server;
  std::signal(SIGTERM, stop);
  std::signal(SIGINT, stop);
  std::signal(SIGPIPE, SIG_IGN);
  // Only a pipe is watched: a server started with /dev/null or a terminal as its input
  // keeps running until it is signalled.
  struct stat in {};
  if (fstat(STDIN_FILENO, &in) == 0 && S_ISFIFO(in.st_mode))
    std::thread([&] {
      char byte;
      while (read(STDIN_FILENO, &byte, 1) > 0) {
      }
      server.stop();
    }).detach();
  std::printf("http://127.0.0.1:%d/\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
  // The input's watcher may still be in its read, holding the server: the process ends
  // without destroying it or any static.
  std::fflush(nullptr);
  std::quick_exit(0);
}
