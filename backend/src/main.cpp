// larkscrib-backend: a stand-in for the product's backend on loopback, for development, demos
// and tests.
//
//   larkscrib-backend [--port N] [--releases DIR] [--cert FILE --key FILE] [--model DIR]
//                     [--allow-origin ORIGIN]... [--reply FILE]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include "recognizer.h"
#include "service.h"

namespace {

using namespace larkscrib::backend;

constexpr int kDefaultPort = 8787;
constexpr const char* kLoopback = "127.0.0.1";

// Starts from the defaults. The TLS file names stay empty unless given, which main reads as plain
// HTTP.
struct Options {
  int port = kDefaultPort;
  std::string cert, key;
  std::filesystem::path model = DEFAULT_MODEL_DIR;
  ServiceOptions service{.releases = std::nullopt,
                         .allowed_origins = {"larkscrib://localhost"},
                         .transcription_reply = std::nullopt};
  // Set by the first --allow-origin, so that only that one throws away the built-in origin.
  bool origins_given = false;
  std::string reply;  // a file whose bytes answer every transcription
};

// Returns 2, so that a caller can tell a bad command line from a failed start, which exits with 1.
int usage(const char* problem) {
  std::fprintf(stderr,
               "larkscrib-backend: %s\n"
               "usage: larkscrib-backend [--port N] [--releases DIR] [--cert FILE --key FILE]\n"
               "                         [--model DIR] [--allow-origin ORIGIN]... [--reply FILE]\n"
               "Listens on 127.0.0.1 only; --port 0 picks a free port.\n",
               problem);
  return 2;
}

bool parse_port(std::string_view text, int& port) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The end check refuses trailing text: for "80x" from_chars stores 80 and stops at the x. A
  // minus sign is read too, so "-1" parses and falls to the range check.
  return error == std::errc() && end == text.data() + text.size() && port >= 0 && port <= 65535;
}

// Fills `options`; returns an error text, or null when the command line is good.
const char* parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Tested before the flag is looked at, so an unknown option in last place gets this message
    // and not "unknown option".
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
      // The first origin given replaces the default list and later ones add to it: two
      // --allow-origin options leave exactly those two.
      if (!options.origins_given) options.service.allowed_origins.clear();
      options.origins_given = true;
      options.service.allowed_origins.emplace_back(value);
    } else if (flag == "--reply") {
      options.reply = value;
    } else {
      return "unknown option";
    }
  }
  // True when just one of the two is set; main relies on this and tests only the certificate.
  if (options.cert.empty() != options.key.empty()) return "--cert and --key go together";
  return nullptr;
}

// The bytes of `path`; none when it cannot be read.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A socket listening on the loopback address at `port` (0: a free one), and the port it got.
std::optional<std::pair<int, int>> listen_on_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Lets a restarted backend bind a fixed port while connections of the previous run are still in
  // TIME_WAIT.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, kLoopback, &address.sin_addr);
  socklen_t length = sizeof address;
  // getsockname overwrites address with what the kernel bound, which is how port 0 turns into the
  // real number returned below.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // close may change errno, and main prints it as the reason.
    const int error = errno;
    ::close(fd);
    errno = error;
    return std::nullopt;
  }
  return std::pair(fd, static_cast<int>(ntohs(address.sin_port)));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const char* problem = parse_options(argc, argv, options)) return usage(problem);

  // Loaded even when --reply is given, since the service takes a reference to a recognizer. It is
  // declared before the service, so it is still alive when the server's threads are stopped.
  auto recognizer = Recognizer::load(options.model);
  if (!recognizer) {
    std::fprintf(stderr, "larkscrib-backend: %s\n", recognizer.error().c_str());
    return 1;
  }
  if (!options.reply.empty()) {
    // Read once at start, so a later change to the file has no effect until a restart.
    options.service.transcription_reply = read_text(options.reply);
    if (!options.service.transcription_reply) {
      std::fprintf(stderr, "larkscrib-backend: cannot read %s\n", options.reply.c_str());
      return 1;
    }
  }
  std::optional<TlsKeys> tls;
  if (!options.cert.empty()) {
    auto cert = read_text(options.cert), key = read_text(options.key);
    if (!cert || !key) {
      std::fprintf(stderr, "larkscrib-backend: cannot read the TLS certificate or key\n");
      return 1;
    }
    tls = TlsKeys{.certificate_pem = std::move(*cert), .key_pem = std::move(*key)};
  }

  // Opened after the model and the files have been read, so no port is taken when one of them
  // fails.
  const auto listening = listen_on_loopback(options.port);
  if (!listening) {
    std::fprintf(stderr, "larkscrib-backend: cannot listen on %s:%d: %s\n", kLoopback, options.port,
                 std::strerror(errno));
    return 1;
  }

  // Blocked before the server's threads start, so that they all inherit it and the signals
  // are taken here, outside any signal handler.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto service = Service::start(listening->first, options.service, **recognizer, tls);
  if (!service) {
    std::fprintf(stderr, "larkscrib-backend: %s\n", service.error().c_str());
    return 1;
  }
  std::printf("larkscrib-backend listening on %s://%s:%d\n", tls ? "https" : "http", kLoopback,
              listening->second);
  // Output to a pipe is block-buffered and sigwait does not return until a signal comes, so
  // without the flush a parent process waiting for the port would see nothing.
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  service->reset();  // lets open exchanges end
  return 0;
}
