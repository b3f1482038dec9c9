#pragma once

// The station's sound device as the audio engine sees it: one mono stream that captures the microphone and
// plays the speaker, bound to the devices the operator picked. The engine's pipeline sits on top of this;
// JACK is one implementation, tests bring their own.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace ov {

// Why the station's audio cannot start.
class DeviceAudioError : public std::runtime_error {
public:
    enum class Case : std::uint8_t {
        formatUnavailable,     // a stream format or a converter could not be made
        microphoneUnavailable, // no input to capture from (no sound server, no capture device)
    };

    static DeviceAudioError formatUnavailable() {
        return {Case::formatUnavailable, "the audio format or converter could not be made"};
    }
    static DeviceAudioError microphoneUnavailable() {
        return {Case::microphoneUnavailable, "no microphone is available"};
    }

    Case kind() const noexcept { return kind_; }

private:
    DeviceAudioError(Case kind, const char* what) : std::runtime_error(what), kind_(kind) {}

    Case kind_;
};

// One device as the pickers list it: its stable UID and its display name.
struct AudioDeviceEntry {
    std::string uid;
    std::string name;

    bool operator==(const AudioDeviceEntry&) const = default;
};

// The devices a stream should use; absent means the system's default device.
struct AudioDeviceChoice {
    std::optional<std::string> inputUID;
    std::optional<std::string> outputUID;
};

// What an opened stream runs at.
struct AudioStreamFormat {
    std::uint32_t sampleRate = 0; // Hz, the same for capture and playback
};

// The engine's real-time side. The backend calls both once per cycle, one after the other, on its one
// real-time thread, from `AudioBackend::start` until `AudioBackend::close` returns. Neither may lock,
// allocate, log or wait.
class AudioStreamCallback {
public:
    // `frames` microphone samples at the stream's rate, floats in [-1, 1).
    virtual void capture(const float* samples, std::uint32_t frames) noexcept = 0;
    // Fills `out` with `frames` speaker samples; `out` may be null (nothing to fill).
    virtual void render(float* out, std::uint32_t frames) noexcept = 0;

protected:
    ~AudioStreamCallback() = default;
};

// One stream at a time: open, start, close; open again for the next one. Called from the engine's owner
// side only, never concurrently.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    // Opens the stream on the chosen devices without running it. A UID that names no current device of its
    // direction leaves that side on the default device. Throws DeviceAudioError: microphoneUnavailable when
    // there is nothing to capture from, formatUnavailable when the stream cannot be set up.
    virtual AudioStreamFormat open(const AudioDeviceChoice& choice) = 0;
    // Runs the opened stream with `callback`. Throws when the devices cannot be started; the stream must
    // then still be closed.
    virtual void start(AudioStreamCallback& callback) = 0;
    // Stops and releases the stream; no callback runs once it returns. Safe when nothing is open.
    virtual void close() noexcept = 0;
    // The devices went away under the running stream (the sound server stopped): the callbacks have
    // ended for good and only `close` is left.
    virtual bool lost() const noexcept = 0;
};

} // namespace ov
