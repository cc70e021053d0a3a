#pragma once
// Capture from the system's default input device: its native configuration and an input
// stream that hands chunks of interleaved samples to a callback on the capture thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"

namespace larkscrib::platform {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// One chunk of interleaved samples in the stream's format. The span is valid for the call only.
using I16Callback = std::function<void(std::span<const std::int16_t>)>;
using U16Callback = std::function<void(std::span<const std::uint16_t>)>;
using F32Callback = std::function<void(std::span<const float>)>;
// The callback's type chooses the sample format of the stream.
using DataCallback = std::variant<I16Callback, U16Callback, F32Callback>;
// A failure of the running stream, with the system's text; the stream may stop delivering.
using StreamErrorCallback = std::function<void(const std::string&)>;

class InputStream {
 public:
  // Destroying the stream stops it: no callback runs once the destructor has returned.
  virtual ~InputStream() = default;
  // Starts delivery; the error is the system's text.
  virtual Result<void> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // The device's native rate, channel count and sample format; the error is the system's text.
  virtual Result<InputConfig> default_input_config() = 0;
  // A stopped stream at the config's rate and channel count in the callback's format, with the
  // system's default buffering. Callbacks run on the capture thread. The error is the system's
  // text.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                                  DataCallback on_data,
                                                                  StreamErrorCallback on_error) = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // The system's default input device, or none when there is no device or no sound server.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace larkscrib::platform
