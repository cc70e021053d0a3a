// larkscrib-backend: a stand-in for the product's backend on loopback, for development, demos
// and tests.
//
//   larkscrib-backend [--port N] [--releases DIR] [--cert FILE --key FILE] [--model DIR]
//                     [--allow-origin ORIGIN]...

#include <httplib.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "recognizer.h"
#include "service.h"

namespace {

using namespace larkscrib::backend;

constexpr int kDefaultPort = 8787;
constexpr const char* kLoopback = "127.0.0.1";

struct Options {
  int port = kDefaultPort;
  std::string cert, key;
  std::filesystem::path model = DEFAULT_MODEL_DIR;
  ServiceOptions service{.releases = std::nullopt, .allowed_origins = {"larkscrib://localhost"}};
  bool origins_given = false;
};

int usage(const char* problem) {
  std::fprintf(stderr,
               "larkscrib-backend: %s\n"
               "usage: larkscrib-backend [--port N] [--releases DIR] [--cert FILE --key FILE]\n"
               "                         [--model DIR] [--allow-origin ORIGIN]...\n"
               "Listens on 127.0.0.1 only; --port 0 picks a free port.\n",
               problem);
  return 2;
}

bool parse_port(std::string_view text, int& port) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  return error == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

// Fills `options`; returns an error text, or null when the command line is good.
const char* parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return "every option takes a value";
    const char* value = argv[++i];
    if (flag == "--port") {
      if (!parse_port(value, options.port)) return "--port needs a number from 0 to 65535";
    } else if (flag == "--releases") {
      options.service.releases = value;
    } else if (flag == "--cert") {
      options.cert = value;
    } else if (flag == "--key") {
      options.key = value;
    } else if (flag == "--model") {
      options.model = value;
    } else if (flag == "--allow-origin") {
      if (!options.origins_given) options.service.allowed_origins.clear();
      options.origins_given = true;
      options.service.allowed_origins.emplace_back(value);
    } else {
      return "unknown option";
    }
  }
  if (options.cert.empty() != options.key.empty()) return "--cert and --key go together";
  return nullptr;
}

std::unique_ptr<httplib::Server> make_server(const Options& options) {
  if (options.cert.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(options.cert.c_str(), options.key.c_str());
}

// Stops the server on SIGINT or SIGTERM; the signals are taken by a thread of their own, so
// that stopping never runs inside a signal handler.
std::thread stop_on_signal(httplib::Server& server, const sigset_t& signals) {
  return std::thread([&server, signals] {
    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
  });
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const char* problem = parse_options(argc, argv, options)) return usage(problem);

  auto recognizer = Recognizer::load(options.model);
  if (!recognizer) {
    std::fprintf(stderr, "larkscrib-backend: %s\n", recognizer.error().c_str());
    return 1;
  }
  auto server = make_server(options);
  if (!server->is_valid()) {
    std::fprintf(stderr, "larkscrib-backend: cannot load the TLS certificate or key\n");
    return 1;
  }
  install_routes(*server, options.service, **recognizer);

  const int port = options.port == 0
                       ? server->bind_to_any_port(kLoopback)
                       : (server->bind_to_port(kLoopback, options.port) ? options.port : -1);
  if (port < 0) {
    std::fprintf(stderr, "larkscrib-backend: cannot listen on %s:%d: %s\n", kLoopback, options.port,
                 std::strerror(errno));
    return 1;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts, so all inherit it
  std::thread stopper = stop_on_signal(*server, signals);

  std::printf("larkscrib-backend listening on %s://%s:%d\n",
              options.cert.empty() ? "http" : "https", kLoopback, port);
  std::fflush(stdout);
  const bool served = server->listen_after_bind();
  if (!served) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return served ? 0 : 1;
}
