#include "platform/linux/pulse_audio_input.h"

#include <pulse/pulseaudio.h>

#include <optional>

namespace larkscrib::platform {
namespace {

// Capture fragments of 10 ms, like a shared-mode device period: the server's own default for
// recording streams is about two seconds, far too coarse for the level meter and the silence
// test.
constexpr pa_usec_t kFragment = 10'000;

std::string context_error(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

// One connection to the sound server with its threaded main loop. Everything that touches
// the context or a stream holds the loop's lock; callbacks run on the loop's thread.
class Connection {
 public:
  static Result<std::shared_ptr<Connection>> open() {
    auto connection = std::shared_ptr<Connection>(new Connection);
    if (!connection->loop_ || !connection->context_) return fail("Out of memory");
    if (auto started = connection->start(); !started) return Error{started.error()};
    return connection;
  }

  ~Connection() {
    if (running_) pa_threaded_mainloop_lock(loop_);
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (running_) {
      pa_threaded_mainloop_unlock(loop_);
      pa_threaded_mainloop_stop(loop_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  class Lock {
   public:
    explicit Lock(const Connection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // Waits, with the lock held, until `op` has run its callback.
  void complete(pa_operation* op) const {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    pa_operation_unref(op);
  }

  void signal() const { pa_threaded_mainloop_signal(loop_, 0); }

 private:
  Connection()
      : loop_(pa_threaded_mainloop_new()),
        context_(loop_ ? pa_context_new(pa_threaded_mainloop_get_api(loop_), "LarkScrib")
                       : nullptr) {}

  Result<void> start() {
    pa_context_set_state_callback(
        context_, [](pa_context*, void* self) { static_cast<Connection*>(self)->signal(); }, this);
    // A dictation tool does not start a sound server of its own.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return fail(context_error(context_));
    }
    if (pa_threaded_mainloop_start(loop_) < 0) return fail("Failed to start the PulseAudio loop");
    running_ = true;
    Lock lock(*this);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) return {};
      if (!PA_CONTEXT_IS_GOOD(state)) return fail(context_error(context_));
      pa_threaded_mainloop_wait(loop_);
    }
  }

  pa_threaded_mainloop* loop_;
  pa_context* context_;
  bool running_ = false;
};

// The format the capture asks the server for. 16-bit sources are read as they are; every other
// format (8-bit, A-law, mu-law, 24- and 32-bit integers, floats) the server converts to 32-bit
// float, which holds all of them without loss of what a recording needs.
Result<SampleFormat> sample_format(pa_sample_format_t format) {
  switch (format) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE:
      return SampleFormat::I16;
    default:
      if (pa_sample_format_valid(format)) return SampleFormat::F32;
      return fail(pa_strerror(PA_ERR_NOTSUPPORTED));
  }
}

// The state a stream's callbacks use; it outlives the stream's connection to the server.
struct StreamCallbacks {
  const Connection* connection;
  DataCallback on_data;
  StreamErrorCallback on_error;
  bool ready = false;

  template <class Sample, class Callback>
  static void call(const Callback& callback, const void* data, std::size_t bytes) {
    callback(std::span(static_cast<const Sample*>(data), bytes / sizeof(Sample)));
  }

  void deliver(const void* data, std::size_t bytes) {
    switch (on_data.index()) {
      case 0:
        call<std::int16_t>(std::get<0>(on_data), data, bytes);
        break;
      case 1:
        call<std::uint16_t>(std::get<1>(on_data), data, bytes);
        break;
      case 2:
        call<float>(std::get<2>(on_data), data, bytes);
        break;
    }
  }

  void report(const std::string& error) {
    if (on_error) on_error(error);
  }
};

void on_stream_state(pa_stream* stream, void* userdata) {
  auto* self = static_cast<StreamCallbacks*>(userdata);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (state == PA_STREAM_READY) self->ready = true;
  if (state == PA_STREAM_FAILED && self->ready) {
    self->report(context_error(pa_stream_get_context(stream)));
  }
  self->connection->signal();
}

void on_stream_read(pa_stream* stream, std::size_t, void* userdata) {
  auto* self = static_cast<StreamCallbacks*>(userdata);
  // Exceptions must not unwind into the sound server's C code.
  try {
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        self->report(context_error(pa_stream_get_context(stream)));
        return;
      }
      if (bytes == 0) return;
      if (data) self->deliver(data, bytes);  // no data: a hole in the stream
      pa_stream_drop(stream);
    }
  } catch (const std::exception& e) {
    self->report(e.what());
  }
}

class PulseStream final : public InputStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, std::unique_ptr<StreamCallbacks> callbacks)
      : connection_(std::move(connection)), callbacks_(std::move(callbacks)) {}

  ~PulseStream() override {
    if (!stream_) return;
    Connection::Lock lock(*connection_);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Connects the stream, corked, to `source`.
  Result<void> connect(const pa_sample_spec& spec, const std::string& source) {
    Connection::Lock lock(*connection_);
    stream_ = pa_stream_new(connection_->context(), "LarkScrib recording", &spec, nullptr);
    if (!stream_) return fail(context_error(connection_->context()));
    pa_stream_set_state_callback(stream_, on_stream_state, callbacks_.get());
    pa_stream_set_read_callback(stream_, on_stream_read, callbacks_.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
    // The stream stays on the source it opened, as a capture stays on its device elsewhere:
    // when that source goes away the server ends the stream, and the failure ends the capture,
    // instead of the server moving the recording to another microphone unnoticed.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      return fail(context_error(connection_->context()));
    }
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) return {};
      if (!PA_STREAM_IS_GOOD(state)) return fail(context_error(connection_->context()));
      pa_threaded_mainloop_wait(connection_->loop());
    }
  }

  Result<void> play() override {
    Connection::Lock lock(*connection_);
    struct Outcome {
      const Connection* connection;
      bool success = false;
    } outcome{connection_.get()};
    connection_->complete(pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* userdata) {
          auto* o = static_cast<Outcome*>(userdata);
          o->success = success != 0;
          o->connection->signal();
        },
        &outcome));
    if (!outcome.success) return fail(context_error(connection_->context()));
    return {};
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::unique_ptr<StreamCallbacks> callbacks_;
  pa_stream* stream_ = nullptr;
};

class PulseDevice final : public InputDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, std::string source, pa_sample_spec spec)
      : connection_(std::move(connection)), source_(std::move(source)), spec_(spec) {}

  Result<InputConfig> default_input_config() override {
    auto format = sample_format(spec_.format);
    if (!format) return Error{format.error()};
    return InputConfig{spec_.rate, spec_.channels, *format};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          DataCallback on_data,
                                                          StreamErrorCallback on_error) override {
    // The server converts byte order; it has no unsigned 16-bit samples.
    static constexpr pa_sample_format_t formats[] = {PA_SAMPLE_S16NE, PA_SAMPLE_INVALID,
                                                     PA_SAMPLE_FLOAT32NE};
    pa_sample_spec spec{formats[on_data.index()], config.sample_rate,
                        static_cast<std::uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return fail(pa_strerror(PA_ERR_NOTSUPPORTED));
    }
    auto callbacks = std::make_unique<StreamCallbacks>(
        StreamCallbacks{connection_.get(), std::move(on_data), std::move(on_error)});
    auto stream = std::make_unique<PulseStream>(connection_, std::move(callbacks));
    if (auto connected = stream->connect(spec, source_); !connected) {
      return Error{connected.error()};
    }
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Connection> connection_;
  std::string source_;
  pa_sample_spec spec_;
};

// The default source's name and native sample spec, or none.
std::optional<std::pair<std::string, pa_sample_spec>> default_source(const Connection& c) {
  Connection::Lock lock(c);
  struct Found {
    const Connection* connection;
    std::string name;
    std::optional<pa_sample_spec> spec;
  } found{&c, {}, {}};
  c.complete(pa_context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* f = static_cast<Found*>(userdata);
        if (info && info->default_source_name) f->name = info->default_source_name;
        f->connection->signal();
      },
      &found));
  if (found.name.empty()) return std::nullopt;
  c.complete(pa_context_get_source_info_by_name(
      c.context(), found.name.c_str(),
      [](pa_context*, const pa_source_info* info, int, void* userdata) {
        auto* f = static_cast<Found*>(userdata);
        if (info) f->spec = info->sample_spec;
        f->connection->signal();
      },
      &found));
  if (!found.spec) return std::nullopt;
  return std::pair{found.name, *found.spec};
}

class PulseAudioInput final : public AudioInput {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    auto connection = Connection::open();
    if (!connection) return nullptr;
    auto source = default_source(**connection);
    if (!source) return nullptr;
    return std::make_unique<PulseDevice>(std::move(*connection), std::move(source->first),
                                         source->second);
  }
};

}  // namespace

std::unique_ptr<AudioInput> make_pulse_audio_input() { return std::make_unique<PulseAudioInput>(); }

}  // namespace larkscrib::platform
