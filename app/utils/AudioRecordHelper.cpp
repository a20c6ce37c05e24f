/*
 * Collects microphone samples into a byte buffer, four bytes each, between startRecording and
 * stopRecording. Each start makes a new buffer, so a take handed out earlier is not overwritten.
 */
#include "app/utils/AudioRecordHelper.hpp"

#include <bit>

#include "runtime/core/Log.hpp"
#include "runtime/media/AudioOutput.hpp"
#include "runtime/media/Microphone.hpp"
#include "runtime/media/Sound.hpp"

namespace {

constexpr int RATE_KHZ = 44;
constexpr double GAIN = 80;
constexpr double SILENCE_LEVEL = 5;
constexpr int SILENCE_TIMEOUT = 1000;

// Highest byte first, whatever the machine's own order: 1.0 is 0x3F800000 and is stored as 3F 80
// 00 00.
void appendBigEndian(ByteBuffer& out, float sample) {
  auto bits = std::bit_cast<std::uint32_t>(sample);
  out.push_back(static_cast<std::uint8_t>(bits >> 24));
  out.push_back(static_cast<std::uint8_t>(bits >> 16));
  out.push_back(static_cast<std::uint8_t>(bits >> 8));
  out.push_back(static_cast<std::uint8_t>(bits));
}

}  // namespace

AudioRecordHelper::AudioRecordHelper() {
  rt::audio::setSpeakerForVoice(true);
  rt::audio::setPlaybackMode("media");
  // Opened with the screen rather than at the take, so a microphone that is slow to start has
  // started by then. Where permission must be asked first, the take opens it.
  if (rt::Microphone::isSupported() && rt::Microphone::permissionStatus() == "granted") _mic = rt::Microphone::getMicrophone();
}

AudioRecordHelper::~AudioRecordHelper() { stopRecording(); }

void AudioRecordHelper::startRecording() {
  if (!rt::Microphone::isSupported()) {
    rt::log("No microphone support!");
    return;
  }
  // Drops the listener of a take still running, so blocks are not delivered twice.
  stopRecording();
  // Made before the microphone is asked for, so a failed open leaves an empty take and not the
  // previous one.
  _soundData = std::make_shared<ByteBuffer>();
  _mic = rt::Microphone::getMicrophone();
  if (!_mic) return;
  _soundData->reserve(4 * static_cast<std::size_t>(rt::kSampleRate) * 4);
  _mic->setRate(RATE_KHZ);
  _mic->setGain(GAIN);
  _mic->setSilenceLevel(SILENCE_LEVEL, SILENCE_TIMEOUT);
  std::weak_ptr<ByteBuffer> weak = _soundData;
  _listeners.add(*_mic, "sampleData", [weak](rt::Event& e) {
    auto buffer = weak.lock();
    if (!buffer) return;
    for (float sample : rt::SampleEvent::of(e).samples) {
      // The cap counts bytes: 441,000 samples make 1,764,000. Later samples are dropped while the
      // listener stays on.
      if (buffer->size() >= 4 * MAX_SAMPLES) break;
      appendBigEndian(*buffer, sample);
    }
  });
}

void AudioRecordHelper::stopRecording() {
  // The microphone is kept after a stop, so stopping again is harmless.
  if (!_mic) return;
  _mic->setLoopBack(false);
  _listeners.clear();
}
