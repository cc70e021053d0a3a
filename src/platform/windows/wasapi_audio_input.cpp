#include "platform/windows/wasapi_audio_input.h"

// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <audioclient.h>
#include <fmt/format.h>
#include <ks.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <thread>
#include <vector>

#include "platform/windows/win32_text.h"

namespace larkscrib::platform {
namespace {

using Microsoft::WRL::ComPtr;

// Half a second, in the engine's unit of 100 ns.
constexpr REFERENCE_TIME kBuffer = 5'000'000;

// The system's text for a failed COM call. The audio engine's own codes have no text in the
// system's message table, so they are named here.
std::string hresult_text(HRESULT hr) {
  struct Named {
    HRESULT code;
    const char* text;
  };
  static constexpr Named audio_errors[] = {
      {AUDCLNT_E_DEVICE_INVALIDATED, "The audio device is no longer available"},
      {AUDCLNT_E_UNSUPPORTED_FORMAT, "The audio device does not support the sample format"},
      {AUDCLNT_E_DEVICE_IN_USE, "The audio device is in exclusive use by another program"},
      {AUDCLNT_E_SERVICE_NOT_RUNNING, "The audio service is not running"},
      {AUDCLNT_E_NOT_INITIALIZED, "The audio stream is not initialised"},
      {AUDCLNT_E_NOT_STOPPED, "The audio stream is already running"},
      {AUDCLNT_E_ENDPOINT_CREATE_FAILED, "The audio endpoint could not be created"},
      {AUDCLNT_E_CPUUSAGE_EXCEEDED, "The audio engine exceeded its processing time"},
      {AUDCLNT_E_RESOURCES_INVALIDATED, "The audio device's resources were invalidated"},
  };
  for (const auto& named : audio_errors) {
    if (named.code == hr) return fmt::format("{} (0x{:08X})", named.text, unsigned(hr));
  }
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return win32::error_text(HRESULT_CODE(hr));
  return win32::error_text(static_cast<unsigned long>(hr));
}

Error hresult_error(HRESULT hr) { return Error{hresult_text(hr)}; }

// The multithreaded apartment stays alive while a capture object exists, so the caller's
// thread and the capture thread may use the audio objects without joining it themselves.
class MtaUsage {
 public:
  MtaUsage() { ::CoIncrementMTAUsage(&cookie_); }
  ~MtaUsage() {
    if (cookie_) ::CoDecrementMTAUsage(cookie_);
  }
  MtaUsage(const MtaUsage&) = delete;
  MtaUsage& operator=(const MtaUsage&) = delete;

 private:
  CO_MTA_USAGE_COOKIE cookie_ = nullptr;
};

bool is_subtype(const WAVEFORMATEX& format, const GUID& subtype) {
  if (format.wFormatTag != WAVE_FORMAT_EXTENSIBLE || format.cbSize < 22) return false;
  return reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat == subtype;
}

// The format the capture asks the engine for. 16-bit integer devices are read as they are;
// every other integer or float format the engine converts to 32-bit float, which holds all of
// them without loss of what a recording needs.
Result<SampleFormat> sample_format(const WAVEFORMATEX& format) {
  const bool integer =
      format.wFormatTag == WAVE_FORMAT_PCM || is_subtype(format, KSDATAFORMAT_SUBTYPE_PCM);
  const bool floating = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
                        is_subtype(format, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  if (integer && format.wBitsPerSample == 16) return SampleFormat::I16;
  if (integer || floating) return SampleFormat::F32;
  return hresult_error(AUDCLNT_E_UNSUPPORTED_FORMAT);
}

// Interleaved samples of `bits` in `channels`, as WAVEFORMATEXTENSIBLE, which every channel
// count accepts.
WAVEFORMATEXTENSIBLE stream_format(const InputConfig& config, bool floating) {
  WAVEFORMATEXTENSIBLE format{};
  const WORD bits = floating ? 32 : 16;
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = config.channels;
  format.Format.nSamplesPerSec = config.sample_rate;
  format.Format.wBitsPerSample = bits;
  format.Format.nBlockAlign = static_cast<WORD>(config.channels * bits / 8);
  format.Format.nAvgBytesPerSec = config.sample_rate * format.Format.nBlockAlign;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = bits;
  format.dwChannelMask = config.channels == 1   ? KSAUDIO_SPEAKER_MONO
                         : config.channels == 2 ? KSAUDIO_SPEAKER_STEREO
                                                : 0;
  format.SubFormat = floating ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
  return format;
}

Result<ComPtr<IAudioClient>> activate_client(IMMDevice& device) {
  ComPtr<IAudioClient> client;
  const HRESULT hr = device.Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                     reinterpret_cast<void**>(client.GetAddressOf()));
  if (FAILED(hr)) return hresult_error(hr);
  return client;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class WasapiStream final : public InputStream {
 public:
  WasapiStream(std::shared_ptr<MtaUsage> mta, ComPtr<IAudioClient> client, std::uint16_t channels,
               DataCallback on_data, StreamErrorCallback on_error)
      : mta_(std::move(mta)),
        client_(std::move(client)),
        channels_(channels),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~WasapiStream() override {
    if (thread_.joinable()) {
      ::SetEvent(stop_.get());
      thread_.join();
    }
    client_->Stop();
  }

  // Initialises the client in shared mode; the engine signals `ready_` for every period of
  // captured audio (about 10 ms). The buffer holds far more than a period, so a capture thread
  // that a loaded machine runs late loses nothing.
  Result<void> initialise(const WAVEFORMATEXTENSIBLE& format) {
    if (!ready_.get() || !stop_.get()) return fail(win32::last_error_text("CreateEvent"));
    const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                        AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    HRESULT hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBuffer, 0,
                                     reinterpret_cast<const WAVEFORMATEX*>(&format), nullptr);
    if (SUCCEEDED(hr)) hr = client_->SetEventHandle(ready_.get());
    if (SUCCEEDED(hr)) {
      hr = client_->GetService(__uuidof(IAudioCaptureClient),
                               reinterpret_cast<void**>(capture_.GetAddressOf()));
    }
    if (FAILED(hr)) return hresult_error(hr);
    return {};
  }

  Result<void> play() override {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    if (const HRESULT hr = client_->Start(); FAILED(hr)) return hresult_error(hr);
    return {};
  }

 private:
  void run() {
    const HANDLE events[] = {stop_.get(), ready_.get()};
    for (;;) {
      const DWORD woken = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (woken != WAIT_OBJECT_0 + 1) return;  // stop, or the handles are gone
      if (!drain()) return;
    }
  }

  // Hands every captured packet to the callback; false once the stream has failed.
  bool drain() {
    for (;;) {
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      const HRESULT hr = capture_->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
      if (hr == AUDCLNT_S_BUFFER_EMPTY) return true;
      if (FAILED(hr)) return report(hresult_text(hr));
      const std::size_t samples = std::size_t(frames) * channels_;
      // Exceptions must not unwind into the capture loop's caller.
      try {
        if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
          silence_.assign(samples * 4, 0);  // room for the widest sample
          deliver(silence_.data(), samples);
        } else {
          deliver(data, samples);
        }
      } catch (const std::exception& e) {
        report(e.what());
      }
      if (const HRESULT released = capture_->ReleaseBuffer(frames); FAILED(released)) {
        return report(hresult_text(released));
      }
    }
  }

  void deliver(const void* data, std::size_t samples) {
    if (auto* i16 = std::get_if<I16Callback>(&on_data_)) {
      (*i16)(std::span(static_cast<const std::int16_t*>(data), samples));
    } else if (auto* f32 = std::get_if<F32Callback>(&on_data_)) {
      (*f32)(std::span(static_cast<const float*>(data), samples));
    }
  }

  bool report(const std::string& error) {
    if (on_error_) on_error_(error);
    return false;
  }

  std::shared_ptr<MtaUsage> mta_;
  ComPtr<IAudioClient> client_;
  ComPtr<IAudioCaptureClient> capture_;
  std::uint16_t channels_;
  DataCallback on_data_;
  StreamErrorCallback on_error_;
  Handle ready_{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  Handle stop_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::vector<unsigned char> silence_;
  std::thread thread_;
};

class WasapiDevice final : public InputDevice {
 public:
  WasapiDevice(std::shared_ptr<MtaUsage> mta, ComPtr<IMMDevice> device)
      : mta_(std::move(mta)), device_(std::move(device)) {}

  Result<InputConfig> default_input_config() override {
    auto client = activate_client(*device_.Get());
    if (!client) return Error{client.error()};
    WAVEFORMATEX* mix = nullptr;
    if (const HRESULT hr = (*client)->GetMixFormat(&mix); FAILED(hr)) return hresult_error(hr);
    auto format = sample_format(*mix);
    const InputConfig config{static_cast<std::uint32_t>(mix->nSamplesPerSec), mix->nChannels,
                             format ? *format : SampleFormat::F32};
    ::CoTaskMemFree(mix);
    if (!format) return Error{format.error()};
    return config;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config,
                                                          DataCallback on_data,
                                                          StreamErrorCallback on_error) override {
    // The engine delivers integers and floats; it has no unsigned 16-bit samples.
    if (std::holds_alternative<U16Callback>(on_data) || config.channels == 0 ||
        config.sample_rate == 0) {
      return hresult_error(AUDCLNT_E_UNSUPPORTED_FORMAT);
    }
    const auto format = stream_format(config, std::holds_alternative<F32Callback>(on_data));
    auto client = activate_client(*device_.Get());
    if (!client) return Error{client.error()};
    auto stream = std::make_unique<WasapiStream>(mta_, std::move(*client), config.channels,
                                                 std::move(on_data), std::move(on_error));
    if (auto ready = stream->initialise(format); !ready) return Error{ready.error()};
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<MtaUsage> mta_;
  ComPtr<IMMDevice> device_;
};

class WasapiAudioInput final : public AudioInput {
 public:
  std::unique_ptr<InputDevice> default_input_device() override {
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                    IID_PPV_ARGS(enumerator.GetAddressOf()));
    if (FAILED(hr)) return nullptr;
    ComPtr<IMMDevice> device;
    hr = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.GetAddressOf());
    if (FAILED(hr)) return nullptr;
    return std::make_unique<WasapiDevice>(mta_, std::move(device));
  }

 private:
  std::shared_ptr<MtaUsage> mta_ = std::make_shared<MtaUsage>();
};

}  // namespace

std::unique_ptr<AudioInput> make_wasapi_audio_input() {
  return std::make_unique<WasapiAudioInput>();
}

}  // namespace larkscrib::platform
